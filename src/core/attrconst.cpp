// AttrConstClass: the namespace of the solver's attribute names, each bound
// to its own text so that ZMR.Attr.NumVars can stand wherever "NumVars" is
// expected and a misspelt name fails at once.
#include "constant_guard.h"
#include "docs/attr_help_text.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

#include <zemlor_tables.h>

#include <string>

namespace zemlorpy {

ZEMLORPY_TOPIC(attrconst) {
  const std::string doc = docs::attr_help_text();
  ClassBuilder cls("AttrConstClass", {}, doc.c_str());
  cls.method(constant_write_guard("Modifying Zemlor attribute constant not allowed"));
  // The names come from the library's own attribute tables (the model and
  // element attributes, then the batch attributes), in the library's order,
  // so the namespace and the library can never disagree on a name.
  for (int i = 0; i < ZMRtables_numattrs(); ++i) {
    const char* name = ZMRtables_attrname(i);
    Ref text = str(name);
    cls.data(name, text.get());
  }
  cls.build();
}

}  // namespace zemlorpy
