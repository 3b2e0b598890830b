// The module namespace and the start-up driver's view of the topic files.
#pragma once

#include "runtime/py.h"

#include <source_location>
#include <string>

namespace zemlorpy {

// The module being initialised or ready (borrowed); NULL before start-up.
PyObject* module_object();
// Its namespace dict (borrowed); functions use it as their globals.
PyObject* module_dict();

// Records the statement of a topic file being run, so that a failing
// start-up can name its file and line.
void note_statement(std::source_location where);

// Binds a module-level name, replacing any earlier binding.
void bind(const char* name, PyObject* value, std::source_location where = std::source_location::current());

// Imports a standard module and binds it under its own name (or alias).
Ref import_and_bind(const char* module, const char* as = nullptr,
                    std::source_location where = std::source_location::current());

// A module-level name as running code sees it: the module namespace, then
// the builtins. Unwinds with NameError when neither has it.
Ref global(PyObject* name);
inline Ref global(const char* name) { return global(intern_forever(name)); }

// A module global that a hot path consults: looked up again only once the
// module's namespace changed (anything bound, rebound or deleted there), so
// that a rebinding reaches the next call as a lookup at call time would,
// while a loop over a million elements does not search the namespace a
// million times. Keep one per use site: `static KeptGlobal kept;`.
struct KeptGlobal {
  PyObject* value = nullptr;  // held (never released at exit)
  PyObject* dict = nullptr;   // the namespace it was found in; only compared
  unsigned long long stamp = 0;
};
// global(name), answered from kept while the namespace is unchanged.
Ref kept_global(KeptGlobal& kept, PyObject* name);

// isinstance(obj, C) for the class C bound in the module namespace under
// class_name, read when the test runs. A name not bound (yet) has no
// instances: false. A failed lookup raises, and so does isinstance itself
// when the name is bound to something that is not a class.
bool is_instance_of_global(PyObject* obj, PyObject* class_name);
// The same with the class kept between calls (see KeptGlobal), for the
// type tests of the arithmetic and the builders that run per operand.
bool is_instance_of_global(PyObject* obj, KeptGlobal& kept, PyObject* class_name);

// The builtin captured at start-up under this name (one of the fixed set
// the module binds once; later replacements in builtins don't reach us).
PyObject* builtin(const char* name);

// Topic files register their top-level statements here. The include order
// is fixed in one place, the enum below: adding a topic file needs only
// its registration.
enum class Topic : int {
  extern_ = 1,
  env,
  var,
  constr,
  sos,
  qconstr,
  genconstr,
  tempconstr,
  linexpr,
  quadexpr,
  mvar,
  mlinexpr,
  mquadexpr,
  mconstr,
  mqconstr,
  mgenconstr,
  mfunctions,
  util,
  column,
  model,
  batch,
  genexpr,
  multidict,
  attrconst,
  attrutil,
  param,
  paramconst,
  exception,
  callback,
  errorconst,
  statusconst,
  tupledict,
  tuplelist,
  zmr,
  zemlor,
};

using TopicBody = void (*)();

struct TopicRegistration {
  TopicRegistration(Topic order, const char* file, TopicBody body);
};

#define ZEMLORPY_CONCAT_INNER(a, b) a##b
#define ZEMLORPY_CONCAT(a, b) ZEMLORPY_CONCAT_INNER(a, b)

// ZEMLORPY_TOPIC(model) { ...top-level statements... }
#define ZEMLORPY_TOPIC(topic)                                                       \
  static void ZEMLORPY_CONCAT(topic_body_, topic)();                                \
  static ::zemlorpy::TopicRegistration ZEMLORPY_CONCAT(topic_registration_, topic)( \
      ::zemlorpy::Topic::topic, __FILE__, &ZEMLORPY_CONCAT(topic_body_, topic));    \
  static void ZEMLORPY_CONCAT(topic_body_, topic)()

// Start-up internals: the module root drives these.
void run_topics();
void set_module_object(PyObject* module);
void capture_builtin(const char* name);
const std::string& statement_file();
int statement_line();

}  // namespace zemlorpy
