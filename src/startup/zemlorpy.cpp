// The module root: the single exported entry, the create and execute steps
// of multi-phase initialisation, and the start-up sequence that runs the
// topic files in their fixed order.
#include "records.h"
#include "runtime/classbuilder.h"
#include "runtime/function.h"
#include "runtime/compat.h"
#include "runtime/module.h"
#include "trampolines.h"
#include "version_check.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace zemlorpy {

namespace {

// The interpreter that first created the module; the module's classes and
// globals are process-wide, so no second interpreter may load it.
std::int64_t g_interpreter_id = -1;

// Runs before module_exec and settles which module object the import gets: an error for a second
// interpreter, the existing module on a repeated load, or a new one filled from the spec.
PyObject* module_create(PyObject* spec, PyModuleDef*) {
  std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) return nullptr;
  // -1 doubles as the "not yet claimed" mark, which works because a failed ID lookup has already
  // returned above. If interpreter 0 loads first, a later load from interpreter 1 gets the
  // ImportError. The claim outlasts a failed start-up.
  if (g_interpreter_id == -1) {
    g_interpreter_id = current;
  } else if (g_interpreter_id != current) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return nullptr;
  }
  // A repeated load gets a new reference to the same object; module_exec then recognises it and
  // returns 0 without running the start-up again.
  if (module_object() != nullptr) return Py_NewRef(module_object());

  return guard([&]() -> Ref {
    Ref name = getattr(spec, "name");
    Ref module = check(PyModule_NewObject(name.get()));
    PyObject* dict = PyModule_GetDict(module.get());
    const char* copies[][2] = {{"loader", "__loader__"},
                               {"origin", "__file__"},
                               {"parent", "__package__"},
                               {"submodule_search_locations", "__path__"}};
    for (auto& [from, to] : copies) {
      Ref value = getattr_opt(spec, intern_forever(from));
      if (!value) continue;
      // The spec of a plain module has None here, and the mere presence of __path__ would make the
      // import system treat the module as a package. For the other three names None is copied as
      // it is.
      if (value.get() == Py_None && std::string(to) == "__path__") continue;
      check_rc(PyDict_SetItemString(dict, to, value.get()));
    }
    return module;
  });
}

// The builtins bound once at start-up, in this order.
const char* const fixed_builtins[] = {"object",
                                      "property",
                                      "staticmethod",
                                      "ImportError",
                                      "super",
                                      "range",
                                      "print",
                                      "MemoryError",
                                      "enumerate",
                                      "DeprecationWarning",
                                      "NotImplemented",
                                      "reversed",
                                      "min",
                                      "NotImplementedError",
                                      "ValueError",
                                      "IndexError",
                                      "AttributeError",
                                      "AssertionError",
                                      "Ellipsis",
                                      "max",
                                      "RuntimeWarning",
                                      "all",
                                      "zip",
                                      "TypeError",
                                      "map",
                                      "sum",
                                      "OverflowError",
                                      "KeyError",
                                      "chr",
                                      "__import__",
                                      "id"};

void export_trampolines(PyObject* dict) {
  PyObject* table = PyDict_GetItemWithError(dict, ZSTR("__pyx_capi__"));
  Ref owned;
  if (table == nullptr) {
    // A null result means either a missing key or a failed lookup; only the pending exception
    // tells them apart.
    if (PyErr_Occurred()) throw PyErrorSet{};
    owned = check(PyDict_New());
    check_rc(PyDict_SetItem(dict, ZSTR("__pyx_capi__"), owned.get()));
    table = owned.get();
  }
  // The capsule name is the C signature, and PyCapsule_GetPointer fails unless the caller passes
  // the same text, so changing it breaks importers. The capsule stores the pointer to the name
  // without copying it, hence a string literal.
  Ref cb = check(PyCapsule_New(reinterpret_cast<void*>(&callbackstub),
                               "int (__stdcall )(void *, void *, int, void *)", nullptr));
  check_rc(PyDict_SetItemString(table, "callbackstub", cb.get()));
  Ref log = check(
      PyCapsule_New(reinterpret_cast<void*>(&logcallbackstub), "int (__stdcall )(char *, void *)", nullptr));
  check_rc(PyDict_SetItemString(table, "logcallbackstub", log.get()));
}

// Readies a record type, binds it and installs its pickling pair unless the
// type brings its own.
void ready_record(PyTypeObject* type, const char* name, PyMethodDef* pickling) {
  check_rc(PyType_Ready(type));
  bind(name, reinterpret_cast<PyObject*>(type));
  PyObject* dict = compat::type_dict(type);
  // The lookup covers the type's own dictionary, not its bases, so the __reduce__ inherited from
  // object does not count as a hook.
  bool own = false;
  for (const char* hook : {"__getstate__", "__reduce_ex__", "__reduce__"}) {
    if (PyDict_GetItemString(dict, hook) != nullptr) own = true;
  }
  if (own) return;
  try {
    // Exactly two entries are read and no end marker is looked for, so the pickling array must
    // hold at least two methods.
    for (int i = 0; i < 2; ++i) {
      Ref descr = check(PyDescr_NewMethod(type, &pickling[i]));
      check_rc(PyDict_SetItemString(dict, pickling[i].ml_name, descr.get()));
    }
    // Writing straight into the type's dictionary bypasses attribute assignment, so cached lookups
    // must be invalidated by hand.
    PyType_Modified(type);
  } catch (const PyErrorSet&) {
    PyErr_Clear();
    raise_format(PyExc_RuntimeError, "Unable to initialize pickling for %.200s", type->tp_name);
  }
}

int module_exec(PyObject* module) {
  if (module_object() != nullptr) {
    if (module_object() == module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'zemlorpy' has already been imported. Re-initialisation is not "
                    "supported.");
    return -1;
  }
  // Recorded before the steps below and cleared again in the catch block, so that after a failed
  // start module_create builds a new module instead of returning this half-filled one.
  set_module_object(module);
  bool constants_ready = false;
  try {
    PyObject* dict = module_dict();
    // PyImport_AddModule returns a borrowed reference, so it is not put in a Ref.
    PyObject* builtins_module = PyImport_AddModule("builtins");
    if (builtins_module == nullptr) throw PyErrorSet{};
    check_rc(PyDict_SetItemString(dict, "__builtins__", builtins_module));

    char built[8];
    std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    char message[200];
    // A version mismatch alone does not stop the import; it does so only when the warning filters
    // turn the warning into an exception.
    if (version_check_message(built, Py_GetVersion(), "zemlorpy", message, sizeof message) &&
        PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0)
      throw PyErrorSet{};

    ready_function_type();
    // From here on a failure also gets an "init zemlorpy" traceback entry; earlier ones are
    // reported without it.
    constants_ready = true;

    PyObject* modules = PyImport_GetModuleDict();
    // An entry already present under this name is kept, even if it is a different object.
    PyObject* entry = PyDict_GetItemWithError(modules, ZSTR("zemlorpy"));
    if (entry == nullptr) {
      if (PyErr_Occurred()) throw PyErrorSet{};
      check_rc(PyDict_SetItem(modules, ZSTR("zemlorpy"), module));
    }

    for (const char* name : fixed_builtins) capture_builtin(name);

    export_trampolines(dict);
    ready_record(&LinExprType, "LinExpr", LinExpr_pickling);
    ready_record(&QuadExprType, "QuadExpr", QuadExpr_pickling);

    // The topics run with the captured builtins, the capsules and both record types already in
    // place.
    run_topics();

    for (auto [name, make] : {std::pair{"__pyx_unpickle_LinExpr", &make_unpickle_LinExpr},
                              std::pair{"__pyx_unpickle_QuadExpr", &make_unpickle_QuadExpr}}) {
      Ref f = make();
      // An empty result is skipped, leaving that name unbound without failing the import.
      if (f) bind(name, f.get());
    }
    Ref test = check(PyDict_New());
    bind("__test__", test.get());
    return 0;
  } catch (...) {
    // Catching everything keeps C++ exceptions from unwinding into the interpreter's C code, which
    // expects -1 with a Python exception set.
    set_from_current_exception();
    if (constants_ready) compat::traceback_add("init zemlorpy", statement_file().c_str(), statement_line());
    set_module_object(nullptr);
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {{Py_mod_create, reinterpret_cast<void*>(&module_create)},
                                   {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
                                   {0, nullptr}};

// Multi-phase initialisation rejects a negative state size, so the 0 matters. The interpreter
// keeps a pointer to this structure, which therefore has static storage.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zemlorpy",
    nullptr,  // no docstring
    0,        // no per-module state
    nullptr,  // every function is made by the start-up
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace zemlorpy

// Returns the definition, not a module: the import system then runs the create and execute slots
// itself. It finds this function by name, PyInit_ followed by the module name.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_zemlorpy() {
  return PyModuleDef_Init(&zemlorpy::module_def);
}
