// Reading and writing attribute values of a model (model level and elements).
#pragma once

#include <string>
#include <string_view>

#include "attr_table.h"
#include "model.h"

namespace libzemlor {

// Applies one queued operation at update; true when it changed model data
// (which discards the results of the last solve).
bool apply_op(Model& model, Op& op);

// Queued attribute writes; true when they changed model data.
bool apply_elem_write(Model& model, OpElemWrite& op);
bool apply_model_write(Model& model, OpModelWrite& op);

// The default of a stored element attribute that has no dedicated storage.
double attr_default(const AttrInfo& info);

// Reads element `idx` (updated numbering, already range-checked) of a
// numeric attribute or a string one (a C string of the store, valid until
// the model next changes); 0 or an error code with the text filed.
int read_element_num(Model& model, const AttrInfo& info, int idx, double& out);
int read_element_str(Model& model, const AttrInfo& info, int idx, const char*& out);

// Stores a validated element value at pre-update number `idx`.
void store_element_num(Model& model, const AttrInfo& info, int selector, int idx, double v);
void store_element_str(Model& model, const AttrInfo& info, int idx, std::string_view v);

}  // namespace libzemlor
