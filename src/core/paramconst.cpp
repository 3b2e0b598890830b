// ParamConstClass: the namespace of the solver's parameter names, each bound
// to its own text (ZMR.Param.TimeLimit is "TimeLimit"). Its docstring is the
// parameter help text that paramHelp() prints without an argument.
#include "constant_guard.h"
#include "docs/param_help_text.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

#include <zemlor_tables.h>

#include <cstring>
#include <string>
#include <vector>

namespace zemlorpy {

namespace {

// The names come from the library's single parameter table, in the
// namespace order. The library's table keeps Threads just before Method
// (the order in which environments list changed parameters); the namespace
// binds it between StartNumber and UpdateMode. Every other name keeps the
// table's order.
std::vector<const char*> namespace_order() {
  const int count = ZMRtables_numparams();
  std::vector<const char*> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = ZMRtables_paramname(i);
    if (std::strcmp(name, "Threads") == 0) continue;
    if (std::strcmp(name, "UpdateMode") == 0) names.push_back("Threads");
    names.push_back(name);
  }
  return names;
}

}  // namespace

ZEMLORPY_TOPIC(paramconst) {
  const std::string doc = docs::param_help_text(docs::ParamHelpVariant::names);
  ClassBuilder cls("ParamConstClass", {}, doc.c_str());
  cls.method(constant_write_guard("Modifying Zemlor parameter constant not allowed"));
  for (const char* name : namespace_order()) {
    Ref text = str(name);
    cls.data(name, text.get());
  }
  cls.build();
}

}  // namespace zemlorpy
