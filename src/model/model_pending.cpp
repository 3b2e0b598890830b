// The members of Model that this module does not build yet. Each keeps its
// signature here, so introspection shows the full class, and raises
// NotImplementedError when called. Whoever builds one moves its entry next
// to the new body and replaces not_available by it.
#include "model.h"

namespace zemlorpy::model {

namespace {

Ref not_available(Call& c) {
  PyErr_Format(PyExc_NotImplementedError, "Model.%U is not available in this build of zemlorpy",
               c.func->name);
  throw_pending();
}

ZEMLORPY_MODEL_MEMBER("_addNDQConstr", not_available, nullptr, .params = {"ndqe", "sense", "name"});
ZEMLORPY_MODEL_MEMBER("addMQConstr", not_available, nullptr,
                      .params = {"Q", "c", "sense", "rhs", "xQ_L", "xQ_R", "xc", "name"},
                      .defaults = {None, None, None, S("")});
ZEMLORPY_MODEL_MEMBER("_addNDGenConstrIndicator", not_available, nullptr,
                      .params = {"binvar", "binval", "lhs", "sense", "rhs", "name"});

}  // namespace

}  // namespace zemlorpy::model
