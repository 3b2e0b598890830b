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

ZEMLORPY_MODEL_MEMBER("getConcurrentEnv", not_available, nullptr, .params = {"num"});
ZEMLORPY_MODEL_MEMBER("discardConcurrentEnvs", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("getMultiobjEnv", not_available, nullptr, .params = {"num"});
ZEMLORPY_MODEL_MEMBER("discardMultiobjEnvs", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("copy", not_available, nullptr, .params = {"env"}, .defaults = {None});
ZEMLORPY_MODEL_MEMBER("relax", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("fixed", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("convertToFixed", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("presolve", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("dualize", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("feasibility", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("linearize", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("singleScenarioModel", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("__feasrelax", not_available, nullptr,
                      .params = {"relaxobjtype", "minrelax", "vlen", "clen", "vars", "lbpen", "ubpen",
                                 "constrs", "rhspen"});
ZEMLORPY_MODEL_MEMBER("feasRelaxS", not_available, nullptr,
                      .params = {"relaxobjtype", "minrelax", "vrelax", "crelax"});
ZEMLORPY_MODEL_MEMBER("feasRelax", not_available, nullptr,
                      .params = {"relaxobjtype", "minrelax", "vars", "lbpen", "ubpen", "constrs", "rhspen"});
ZEMLORPY_MODEL_MEMBER("_addNDQConstr", not_available, nullptr, .params = {"ndqe", "sense", "name"});
ZEMLORPY_MODEL_MEMBER("addMQConstr", not_available, nullptr,
                      .params = {"Q", "c", "sense", "rhs", "xQ_L", "xQ_R", "xc", "name"},
                      .defaults = {None, None, None, S("")});
ZEMLORPY_MODEL_MEMBER("_addNDGenConstrIndicator", not_available, nullptr,
                      .params = {"binvar", "binval", "lhs", "sense", "rhs", "name"});
ZEMLORPY_MODEL_MEMBER("cbProceed", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("cbStopOneMultiObj", not_available, nullptr, .params = {"objnum"});
ZEMLORPY_MODEL_MEMBER("cbGet", not_available, nullptr, .params = {"what"});
ZEMLORPY_MODEL_MEMBER("_map_coldata_to_vars", not_available, nullptr, .kind = static_method,
                      .params = {"coldata", "v", "dtype"}, .defaults = {None});
ZEMLORPY_MODEL_MEMBER("cbGetNodeRel", not_available, nullptr, .params = {"vars"});
ZEMLORPY_MODEL_MEMBER("cbGetSolution", not_available, nullptr, .params = {"vars"});
ZEMLORPY_MODEL_MEMBER("cbSetSolution", not_available, nullptr, .params = {"vars", "solution"});
ZEMLORPY_MODEL_MEMBER("cbUseSolution", not_available, nullptr);
ZEMLORPY_MODEL_MEMBER("cbCut", not_available, nullptr, .params = {"lhs", "sense", "rhs"},
                      .defaults = {None, None});
ZEMLORPY_MODEL_MEMBER("cbLazy", not_available, nullptr, .params = {"lhs", "sense", "rhs"},
                      .defaults = {None, None});
ZEMLORPY_MODEL_MEMBER("_cbCutOrLazy", not_available, nullptr, .params = {"lhs", "sense", "isCut"});

}  // namespace

}  // namespace zemlorpy::model
