// CallbackClass: the where and what codes of the user-callback interface,
// and the dispatcher between the library's callback and the user's function.
// The constants namespace holds one instance, CallbackClass(None, None), as
// ZMR.Callback, through which user code reads the codes.
#include "codes.h"
#include "docs/constants_docs.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

#include <iterator>

namespace zemlorpy {

namespace {

// The where codes in value order, then the what codes group by group; the
// barrier group stands between the simplex and the MIP groups.
constexpr codes::Code callback_codes[] = {
    {"POLLING", 0},
    {"PRESOLVE", 1},
    {"SIMPLEX", 2},
    {"MIP", 3},
    {"MIPSOL", 4},
    {"MIPNODE", 5},
    {"MESSAGE", 6},
    {"BARRIER", 7},
    {"MULTIOBJ", 8},
    {"IIS", 9},

    {"PRE_COLDEL", 1000},
    {"PRE_ROWDEL", 1001},
    {"PRE_SENCHG", 1002},
    {"PRE_BNDCHG", 1003},
    {"PRE_COECHG", 1004},

    {"SPX_ITRCNT", 2000},
    {"SPX_OBJVAL", 2001},
    {"SPX_PRIMINF", 2002},
    {"SPX_DUALINF", 2003},
    {"SPX_ISPERT", 2004},

    {"BARRIER_ITRCNT", 7001},
    {"BARRIER_PRIMOBJ", 7002},
    {"BARRIER_DUALOBJ", 7003},
    {"BARRIER_PRIMINF", 7004},
    {"BARRIER_DUALINF", 7005},
    {"BARRIER_COMPL", 7006},

    {"MIP_OBJBST", 3000},
    {"MIP_OBJBND", 3001},
    {"MIP_NODCNT", 3002},
    {"MIP_SOLCNT", 3003},
    {"MIP_CUTCNT", 3004},
    {"MIP_NODLFT", 3005},
    {"MIP_ITRCNT", 3006},
    {"MIP_OPENSCENARIOS", 3007},
    {"MIP_PHASE", 3008},

    {"MIPSOL_SOL", 4001},
    {"MIPSOL_OBJ", 4002},
    {"MIPSOL_OBJBST", 4003},
    {"MIPSOL_OBJBND", 4004},
    {"MIPSOL_NODCNT", 4005},
    {"MIPSOL_SOLCNT", 4006},
    {"MIPSOL_OPENSCENARIOS", 4007},
    {"MIPSOL_PHASE", 4008},

    {"MIPNODE_STATUS", 5001},
    {"MIPNODE_REL", 5002},
    {"MIPNODE_OBJBST", 5003},
    {"MIPNODE_OBJBND", 5004},
    {"MIPNODE_NODCNT", 5005},
    {"MIPNODE_SOLCNT", 5006},
    {"MIPNODE_BRVAR", 5007},
    {"MIPNODE_OPENSCENARIOS", 5008},
    {"MIPNODE_PHASE", 5009},

    {"MSG_STRING", 6001},
    {"RUNTIME", 6002},
    {"WORK", 6003},

    {"MULTIOBJ_OBJCNT", 8001},
    {"MULTIOBJ_SOLCNT", 8002},
    {"MULTIOBJ_SOL", 8003},

    {"IIS_CONSTRMIN", 9001},
    {"IIS_CONSTRMAX", 9002},
    {"IIS_CONSTRGUESS", 9003},
    {"IIS_BOUNDMIN", 9004},
    {"IIS_BOUNDMAX", 9005},
    {"IIS_BOUNDGUESS", 9006},
};

static_assert(std::size(callback_codes) == 64, "10 where codes and 54 what codes");

// True when obj is an instance of the module's Model class. Before the model
// topic exists there is no Model, and nothing can be one.
bool is_model(PyObject* obj) {
  PyObject* model_class = PyDict_GetItemWithError(module_dict(), ZSTR("Model"));
  if (model_class == nullptr) {
    if (PyErr_Occurred()) throw PyErrorSet{};
    return false;
  }
  return check_rc(PyObject_IsInstance(obj, model_class)) == 1;
}

// __init__(self, model, function): keeps the user function; for a real
// model also the variable count, the length of every solution vector the
// callback-time methods exchange.
Ref callback_init(Call& c) {
  PyObject* self = c[0];
  PyObject* model = c[1];
  setattr(self, ZSTR("_CallbackClass__cbfunc"), c[2]);
  if (is_model(model)) {
    Ref count = call_method(model, ZSTR("getAttr"), ZSTR("NumVars"));
    setattr(self, ZSTR("_n"), count.get());
  }
  return none();
}

}  // namespace

ZEMLORPY_TOPIC(callback) {
  ClassBuilder cls("CallbackClass", {}, docs::CallbackClass);
  for (const codes::Code& code : callback_codes) {
    Ref value = from_long(code.value);
    cls.data(code.name, value.get());
  }
  cls.method({.name = "__init__", .impl = callback_init, .params = {"self", "model", "function"}});
  cls.build();
}

}  // namespace zemlorpy
