// What the model-building files share: the term arrays handed to the
// library, the ownership test every handle passes before its number may
// reach the library, and the making of new handles.
#pragma once

#include "capsule.h"
#include "codes.h"
#include "expr.h"
#include "runtime/function.h"
#include "runtime/gc_pause.h"
#include "runtime/module.h"

#include <zemlor_c.h>

#include <vector>

struct ZMRmodel;

namespace zemlorpy::build {

// Element kinds as the model core numbers them.
enum ElementKind : int { kVar = 1, kConstr = 2, kSOS = 3, kQConstr = 4, kGenConstr = 5 };

// The linear term arrays of one library call. Each array is owned by the
// call that fills it and released on every path out of it.
struct Terms {
  std::vector<int> ind;
  std::vector<double> val;
  int count() const { return static_cast<int>(ind.size()); }
  int* ind_ptr() { return ind.data(); }
  double* val_ptr() { return val.data(); }
  // ZMRclean2 in place: keeps the first `count` entries the library leaves.
  void clean();
};

struct QuadTerms {
  std::vector<int> row;
  std::vector<int> col;
  std::vector<double> val;
  int count() const { return static_cast<int>(row.size()); }
  void clean();
};

// The model as seen by one building call: its capsule (held for the call)
// and the C model behind it.
struct ModelView {
  PyObject* self;
  Ref capsule;
  ZMRmodel* cmodel;
  explicit ModelView(PyObject* model);
  // True when the handle holds this model's own capsule object.
  bool owns(PyObject* handle) const;
};

// ZemlorError(ZMR.ERROR_NOT_IN_MODEL, text).
[[noreturn]] void not_in_model(const char* text);

// Fills the arrays from terms read off an expression, in stored order and
// unmerged, with the ownership test: a variable of another model or
// without a live number (-1, -2) raises "Variable not in model" and the
// terms after it are not looked at.
void fill_linear(const ModelView& m, const LinearTerms& terms, Terms& out);
// The same straight from a LinExpr (chain folded), with its constant, and
// no copy of the terms on the way. Returns the coefficients to hand to the
// library: out.val, or with `borrow` set and no Python code run on the way
// (every number found from the handle's address or read from a plain Var)
// the record's own array, valid until the record next changes, out.val
// then left empty.
const double* fill_linear_from(const ModelView& m, PyObject* linexpr, Terms& out, double& constant,
                               bool borrow = false);
// The same for quadratic terms, testing both variables of each term.
void fill_quadratic(const ModelView& m, const QuadraticTerms& terms, QuadTerms& out);

// The model check of a handle that is about to reach the library: the
// handle must be of the expected class (TypeError "<h> is not <what>"),
// and hold this model's capsule (ZemlorError(ERROR_NOT_IN_MODEL, text)).
void require_own_handle(const ModelView& m, PyObject* handle, const char* class_name, const char* kind_text,
                        const char* not_in_model_text);

// The number a new Var or Constr gets: the length of its cache before the
// append in update mode 1, else -1 (awaiting update).
long new_handle_index(PyObject* self, PyObject* cache);
// Makes Class(capsule, index) (index stored under index_field) and appends
// it to the cache.
Ref append_new_handle(PyObject* cache, PyObject* handle_class, PyObject* index_field, PyObject* capsule,
                      long index);

// Hands the heap's free pages back to the system (where the C library can)
// once a call that made `count` elements has released its large temporary
// arrays; small calls leave the heap's free pages for reuse.
void return_free_memory_after(std::size_t count);

// The collector pause lives in the runtime, since the matrix classes use it too.
using zemlorpy::GcPause;

// Makes handles as Class(capsule, index) does. When the class keeps the
// module's own constructor (which stores the two fields and nothing else),
// the fields are stored directly and the per-call argument handling is
// saved; any other constructor is called as such.
class HandleMaker {
 public:
  HandleMaker(PyObject* cls, PyObject* index_field);
  Ref operator()(PyObject* capsule, long long index) const;
  // Whether handles are made without running any __init__ or __new__ of Python code.
  bool direct() const { return direct_; }

 private:
  Ref cls_;
  PyObject* index_field_;
  Ref empty_args_;
  bool direct_ = false;
};

// The name conversion of every building call lives with the other text
// conversions (capsule.h), since the matrix handles use it too.
using zemlorpy::NameText;
using zemlorpy::require_no_nul;

// The first character of a sense text, as the library takes it. Reading
// it fails as taking text[0] does (TypeError for None, IndexError for "").
char sense_char(PyObject* sense);

double to_double(PyObject* value);

// Entry points shared between the building files.
Ref add_constr_worker(PyObject* self, PyObject* expr, PyObject* sense, PyObject* lower, PyObject* upper,
                      PyObject* name);
Ref add_range(PyObject* self, PyObject* expr, PyObject* lower, PyObject* upper, PyObject* name);
Ref add_constr(PyObject* self, PyObject* lhs, PyObject* sense, PyObject* rhs, PyObject* name);
Ref set_m_objective(PyObject* self, PyObject* Q, PyObject* c, PyObject* constant, PyObject* xQ_L,
                    PyObject* xQ_R, PyObject* xc, PyObject* sense);
// Model.__indexname(name, index).
Ref index_name(PyObject* name, PyObject* index);

}  // namespace zemlorpy::build
