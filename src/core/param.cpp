// ParamClass: the Params proxy that shows the solver parameters of one
// environment as attributes. Every read and write goes to the environment
// at once; the proxy caches nothing.
#include "env.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

#if __has_include("docs/param_help_text.h")
#include "docs/param_help_text.h"
#define ZEMLORPY_HAVE_PARAM_HELP_TEXT 1
#endif

#include <string>

namespace zemlorpy {

namespace {

// The environment the proxy serves, read from the instance itself: going
// through __getattr__ for it would recurse on a proxy that lacks the field.
Ref proxy_env(PyObject* self) { return check(PyObject_GenericGetAttr(self, ZSTR("_ParamClass__env"))); }

// Python calls __getattr__ only after the normal lookup has failed, so the class's methods and the
// stored _ParamClass__env are found without coming here.
Ref param_getattr(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  Ref env = proxy_env(self);
  Ref info = call_method(env.get(), names::get_param_info(), name);
  if (info.get() == Py_None) {
    Ref text = check(PyUnicode_FromFormat("No parameter named '%S'", name));
    // It has to be an AttributeError: hasattr() and getattr() with a default treat only that one
    // as a missing attribute.
    raise_object(PyExc_AttributeError, text.get());
  }
  return check(PySequence_GetItem(info.get(), 2));
}

Ref param_setattr(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  PyObject* value = c[2];
  // An empty name has no item 0, so it ends here with an IndexError before the environment is
  // asked.
  Ref first = check(PySequence_GetItem(name, 0));
  // Underscore names stay on the proxy itself. __init__ depends on this: it stores
  // _ParamClass__env through this hook, when there is no environment to forward to yet.
  if (check_rc(PyObject_RichCompareBool(first.get(), ZSTR("_"), Py_EQ)) == 1) {
    check_rc(PyObject_GenericSetAttr(self, name, value));
    return none();
  }
  Ref env = proxy_env(self);
  // Nothing is stored on the proxy, so a later read of the name still misses the normal lookup and
  // asks the environment again.
  call_method(env.get(), ZSTR("setParam"), name, value);
  return none();
}

// Merges parameter names, class attributes and instance fields in a set, so a name found in two of
// them is listed once.
Ref param_dir(Call& c) {
  PyObject* self = c[0];
  Ref env = proxy_env(self);
  Ref names = call_method(env.get(), names::paramlist(), ZSTR("*"));
  Ref all = check(PySet_New(nullptr));
  Ref iter = check(PyObject_GetIter(names.get()));
  while (Ref name = Ref::steal(PyIter_Next(iter.get()))) {
    Ref text = check(PyObject_Str(name.get()));
    check_rc(PySet_Add(all.get(), text.get()));
  }
  // PyIter_Next returns null both at the end and on failure; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) throw PyErrorSet{};
  // Asks the type, not self: PyObject_Dir on the instance would call this __dir__ again without
  // end.
  Ref class_names = check(PyObject_Dir(reinterpret_cast<PyObject*>(Py_TYPE(self))));
  Ref class_iter = check(PyObject_GetIter(class_names.get()));
  while (Ref name = Ref::steal(PyIter_Next(class_iter.get()))) check_rc(PySet_Add(all.get(), name.get()));
  if (PyErr_Occurred()) throw PyErrorSet{};
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  Ref dict_iter = check(PyObject_GetIter(dict.get()));
  while (Ref name = Ref::steal(PyIter_Next(dict_iter.get()))) check_rc(PySet_Add(all.get(), name.get()));
  if (PyErr_Occurred()) throw PyErrorSet{};
  Ref result = check(PySequence_List(all.get()));
  check_rc(PyList_Sort(result.get()));
  return result;
}

std::string proxy_doc() {
#ifdef ZEMLORPY_HAVE_PARAM_HELP_TEXT
  return docs::param_help_text(docs::ParamHelpVariant::proxy);
#else
  return {};
#endif
}

}  // namespace

ZEMLORPY_TOPIC(param) {
  // Declared before cls so that the pointer from c_str() stays valid until build() has run.
  const std::string doc = proxy_doc();
  ClassBuilder cls("ParamClass", {}, doc.empty() ? nullptr : doc.c_str());
  cls.method({.name = "__init__",
              .impl =
                  [](Call& c) {
                    setattr(c[0], ZSTR("_ParamClass__env"), c[1]);
                    return none();
                  },
              .params = {"self", "env"}});
  cls.method({.name = "__repr__",
              .impl =
                  [](Call& c) {
                    Ref changes = call_method(c[0], ZSTR("_getChangeList"));
                    return check(PyUnicode_FromFormat("<zemlorpy.ParamClass: %S>", changes.get()));
                  },
              .params = {"self"}});
  cls.method({.name = "__dir__", .impl = param_dir, .params = {"self"}});
  cls.method({.name = "__getattr__", .impl = param_getattr, .params = {"self", "name"}});
  cls.method({.name = "__setattr__", .impl = param_setattr, .params = {"self", "name", "value"}});
  cls.method({.name = "_getChangeList",
              .impl =
                  [](Call& c) {
                    Ref env = proxy_env(c[0]);
                    return env_detail::change_list(env.get());
                  },
              .params = {"self"}});
  cls.build();
}

}  // namespace zemlorpy
