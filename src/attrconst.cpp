// AttrConstClass: the namespace of the solver's attribute names, each bound
// to its own text so that ZMR.Attr.NumVars can stand wherever "NumVars" is
// expected and a misspelt name fails at once.
#include "constant_guard.h"
#include "docs/attr_help_text.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

#include <iterator>
#include <string>

namespace zemlorpy {

namespace {

// The names come from the library's own attribute tables (the model and
// element attributes, then the batch attributes), in the library's order,
// so the namespace and the library can never disagree on a name.
#define ZMR_ATTR(name, ...) #name,
#define ZMR_BATCH_ATTR(name, ...) #name,
constexpr const char* attribute_names[] = {
#include "tables/attributes.def"
#include "tables/batch_attributes.def"
};

static_assert(std::size(attribute_names) == 180, "the attribute-name namespace binds 180 names");

}  // namespace

ZEMLORPY_TOPIC(attrconst) {
  const std::string doc = docs::attr_help_text();
  ClassBuilder cls("AttrConstClass", {}, doc.c_str());
  cls.method(constant_write_guard("Modifying Zemlor attribute constant not allowed"));
  for (const char* name : attribute_names) {
    Ref text = str(name);
    cls.data(name, text.get());
  }
  cls.build();
}

}  // namespace zemlorpy
