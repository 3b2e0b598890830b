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
