// Constr: the handle of one linear constraint.
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {

const HandleKind constr_kind{"Constr", "_rowno", "rowno", 2, "NumConstrs"};

// awaiting_update goes first and takes -1 or an index the library has not counted yet: with 3 rows
// counted, 3 is awaiting and 2 is not. Values below -2 still have their name read, and named_repr
// adds the suffix, so -5 ends in " (Removed)".
Ref c_repr(Call& c) {
  PyObject* self = c[0];
  if (awaiting_update(self, constr_kind)) return str("<zemlor.Constr *Awaiting Model Update*>");
  long long v = stored_index(self, constr_kind);
  if (v == -2) return str("<zemlor.Constr *Removed*>");
  return named_repr(self, v, ZSTR("ConstrName"), "Constr", " (Removed)");
}

}  // namespace

ZEMLORPY_TOPIC(constr) {
  constr_class = build_constraint_handle({.kind = constr_kind,
                                          .doc = docs::Constr,
                                          .repr = c_repr,
                                          .count_method = "__numrows__",
                                          .index = true,
                                          .same_as = true});
}

}  // namespace zemlorpy::expr
