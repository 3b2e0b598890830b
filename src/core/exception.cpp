// ZemlorError: the one exception through which failures of the library and
// many of the module's own are reported.
#include "capsule.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

namespace zemlorpy {

namespace {

Ref error_init(Call& c) {
  PyObject* self = c[0];
  PyObject* argument = c[2];
  setattr(self, ZSTR("errno"), c[1]);
  Ref message;
  if (PyUnicode_Check(argument)) {
    message = Ref::borrow(argument);
  } else if (is_instance_of_global(argument, ZSTR("Env")) || is_instance_of_global(argument, ZSTR("Batch"))) {
    Ref cenv = getattr(argument, names::cenv());
    if (cenv.get() == Py_None) {
      message = str(is_instance_of_global(argument, ZSTR("Env")) ? "Failed to create environment"
                                                                 : "Failed to create batch request");
    } else {
      message = env_error_text(capsule_pointer(cenv.get()));
    }
  } else {
    bool has_model = false;
    for (const char* kind : {"Model", "Var", "Constr", "SOS", "QConstr", "MVar", "MConstr", "MQConstr",
                             "GenConstr", "MGenConstr"}) {
      if (is_instance_of_global(argument, intern_forever(kind))) {
        has_model = true;
        break;
      }
    }
    if (has_model) {
      Ref cmodel = getattr(argument, names::cmodel());
      message = model_error_text(capsule_pointer(cmodel.get()));
    } else {
      message = str("");
    }
  }
  setattr(self, ZSTR("message"), message.get());
  // The arguments kept are the code and the text, never the object the
  // text was read from: a traceback shows the text, and the exception does
  // not keep a model or environment alive.
  Ref args = tuple({c[1], message.get()});
  setattr(self, ZSTR("args"), args.get());
  return none();
}

}  // namespace

ZEMLORPY_TOPIC(exception) {
  ClassBuilder cls("ZemlorError", {PyExc_Exception}, "Zemlor exception class");
  // The property takes its help text from its getter.
  PyObject* getter = cls.method({.name = "_get_message",
                                 .impl = [](Call& c) { return getattr(c[0], ZSTR("_message")); },
                                 .params = {"self"},
                                 .doc = "The text of the error."});
  PyObject* setter = cls.method({.name = "_set_message",
                                 .impl =
                                     [](Call& c) {
                                       setattr(c[0], ZSTR("_message"), c[1]);
                                       return none();
                                     },
                                 .params = {"self", "message"}});
  cls.property_of("message", getter, setter);
  cls.method({.name = "__init__", .impl = error_init, .params = {"self", "errno", "argument"}});
  cls.method({.name = "__str__",
              .impl = [](Call& c) { return getattr(c[0], ZSTR("message")); },
              .params = {"self"}});
  cls.build();
}

}  // namespace zemlorpy
