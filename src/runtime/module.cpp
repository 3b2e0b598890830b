/*
 * Holds the module's namespace and runs the registered topic bodies that fill it. Registrations
 * collect entries first; run_topics then sorts and runs them, and the binding helpers write into
 * the dict that set_module_object stored, which must therefore come earlier. Along the way the
 * current statement's file and line are recorded for error reports. Name lookups read the same
 * dict at run time, some through a cache checked against the dict's stamp.
 */
#include "runtime/module.h"

#include "runtime/compat.h"
#include "runtime/dict_watch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace zemlorpy {

namespace {

struct ModuleState {
  PyObject* module = nullptr;  // owned while initialising/ready
  PyObject* dict = nullptr;    // borrowed from module
  std::string statement_file;
  int statement_line = 0;
  std::unordered_map<std::string, PyObject*> builtins;  // owned, for the process
};

// A function-local static is built at first use, so it does not depend on the initialisation order
// of other source files.
ModuleState& state() {
  static ModuleState s;
  return s;
}

struct TopicEntry {
  Topic order;
  const char* file;
  TopicBody body;
};

// Registrations run during static initialisation, possibly before this file's own globals exist;
// the local static guarantees a constructed list.
std::vector<TopicEntry>& topics() {
  static std::vector<TopicEntry> list;
  return list;
}

}  // namespace

PyObject* module_object() { return state().module; }
PyObject* module_dict() { return state().dict; }

// The new reference is taken before the old one is dropped, so passing the current module again
// works. Null releases the module and resets the dict.
void set_module_object(PyObject* module) {
  ModuleState& s = state();
  Py_XINCREF(module);
  Py_XSETREF(s.module, module);
  s.dict = module != nullptr ? PyModule_GetDict(module) : nullptr;
}

void note_statement(std::source_location where) {
  ModuleState& s = state();
  const char* file = where.file_name();
  // Shortens the path from its first "src/": "/build/src/model.cpp" is stored as "src/model.cpp".
  // A path without it is kept whole.
  const char* src = std::strstr(file, "src/");
  s.statement_file = src != nullptr ? src : file;
  s.statement_line = static_cast<int>(where.line());
}

const std::string& statement_file() { return state().statement_file; }
int statement_line() { return state().statement_line; }

void bind(const char* name, PyObject* value, std::source_location where) {
  note_statement(where);
  check_rc(PyDict_SetItemString(module_dict(), name, value));
}

// The statement is noted before importing, so a failed import is reported at the caller's line.
// Without an alias, a dotted module is bound under its full dotted name.
Ref import_and_bind(const char* module, const char* as, std::source_location where) {
  note_statement(where);
  Ref m = check(PyImport_ImportModule(module));
  bind(as != nullptr ? as : module, m.get(), where);
  return m;
}

// A null result from PyDict_GetItemWithError means either missing or failed, so the pending
// exception is checked before moving on to the builtins.
Ref global(PyObject* name) {
  PyObject* dict = module_dict();
  if (dict != nullptr) {
    PyObject* v = PyDict_GetItemWithError(dict, name);
    if (v != nullptr) return Ref::borrow(v);
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  PyObject* builtins = PyEval_GetBuiltins();
  if (builtins != nullptr) {
    PyObject* v = PyDict_GetItemWithError(builtins, name);
    if (v != nullptr) return Ref::borrow(v);
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  raise_format(PyExc_NameError, "name '%U' is not defined", name);
}

namespace {

// The module namespace's entry for name (borrowed; null when unbound),
// answered from kept while the namespace is unchanged.
PyObject* kept_entry(KeptGlobal& kept, PyObject* name) {
  // Checked for every call: the stamp of a dict already watched costs a
  // load, and a stamp of 0 (none to be had) keeps nothing.
  PyObject* dict = module_dict();
  if (dict == nullptr) return nullptr;
  // The name is not compared, so a KeptGlobal must serve a single name; used with a second one, it
  // would return the first one's value.
  if (dict == kept.dict && kept.value != nullptr && kept.stamp != 0 && dict_stamp_again(dict) == kept.stamp)
    return kept.value;
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (found == nullptr) {
    if (PyErr_Occurred()) throw PyErrorSet{};
    return nullptr;  // an unbound name is never kept
  }
  // The old value is released last, because its destructor may run code that comes back here and
  // needs kept to be consistent.
  PyObject* old = kept.value;
  kept.value = Py_NewRef(found);
  kept.dict = dict;
  kept.stamp = dict_stamp(dict);
  Py_XDECREF(old);
  return found;
}

bool is_instance_of(PyObject* obj, PyObject* cls) {
  if (cls == nullptr) return false;
  // Held across the test: __instancecheck__ may rebind the name.
  Ref held = Ref::borrow(cls);
  return check_rc(PyObject_IsInstance(obj, held.get())) == 1;
}

}  // namespace

Ref kept_global(KeptGlobal& kept, PyObject* name) {
  if (PyObject* found = kept_entry(kept, name)) return Ref::borrow(found);
  return global(name);  // builtins, or the NameError: never kept
}

// Only the module namespace is searched: a class found solely in the builtins counts as unbound
// and gives false.
bool is_instance_of_global(PyObject* obj, PyObject* class_name) {
  PyObject* dict = module_dict();
  PyObject* cls = dict != nullptr ? PyDict_GetItemWithError(dict, class_name) : nullptr;
  if (cls == nullptr && PyErr_Occurred()) throw PyErrorSet{};
  return is_instance_of(obj, cls);
}

bool is_instance_of_global(PyObject* obj, KeptGlobal& kept, PyObject* class_name) {
  return is_instance_of(obj, kept_entry(kept, class_name));
}

// The map entry is created only after the lookup succeeded, so a failure leaves no null entry for
// builtin to return. The slot takes over the reference in v.
void capture_builtin(const char* name) {
  Ref builtins = check(PyImport_ImportModule("builtins"));
  PyObject* v = nullptr;
  if (compat::lookup_attr(builtins.get(), intern_forever(name), &v) < 0) throw PyErrorSet{};
  if (v == nullptr) raise_format(PyExc_NameError, "name '%s' is not defined", name);
  auto& slot = state().builtins[name];
  Py_XSETREF(slot, v);
}

// Returns a pointer owned by the map. A name not captured earlier is captured now, with the value
// builtins holds at this moment.
PyObject* builtin(const char* name) {
  auto& map = state().builtins;
  auto it = map.find(name);
  if (it == map.end()) {
    capture_builtin(name);
    it = map.find(name);
  }
  return it->second;
}

TopicRegistration::TopicRegistration(Topic order, const char* file, TopicBody body) {
  topics().push_back(TopicEntry{order, file, body});
}

void run_topics() {
  auto list = topics();
  // Orders by enum value, not link order: env (2) runs before var (3) even if var registered
  // first. Entries of the same topic keep their registration order.
  std::stable_sort(list.begin(), list.end(), [](const TopicEntry& a, const TopicEntry& b) {
    return static_cast<int>(a.order) < static_cast<int>(b.order);
  });
  for (const TopicEntry& t : list) {
    note_statement(std::source_location::current());
    const char* src = std::strstr(t.file, "src/");
    state().statement_file = src != nullptr ? src : t.file;
    state().statement_line = 1;
    t.body();
  }
}

}  // namespace zemlorpy
