// Multiple objectives: hierarchical by priority with degradation
// tolerances, blended by weight within a priority; and the per-number
// concurrent and multi-objective environments of a model.
#pragma once

#include "model.h"

namespace libzemlor::multiobj {

// True when the model has more than one objective.
bool is_multiobj(const Model& model);

// Solves level by level on the calling thread (busy flag already set).
// 0, or an error code with the text filed.
int optimize(Model& model, ZMRmodel* handle);

}  // namespace libzemlor::multiobj
