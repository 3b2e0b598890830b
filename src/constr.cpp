// Constr: the handle of one linear constraint.
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {

const HandleKind constr_kind{"Constr", "_rowno", "rowno", 2, "NumConstrs"};

Ref c_repr(Call& c) {
  PyObject* self = c[0];
  // The two fixed texts come first and return before ConstrName is read, so a handle awaiting an
  // update or with index -2 is printed without a name look-up.
  if (awaiting_update(self, constr_kind)) return str("<zemlor.Constr *Awaiting Model Update*>");
  long long v = stored_index(self, constr_kind);
  if (v == -2) return str("<zemlor.Constr *Removed*>");
  Ref name = getattr(self, ZSTR("ConstrName"));
  // A null format spec acts as an empty one, and the result is a str, which %U below requires.
  Ref text = check(PyObject_Format(name.get(), nullptr));
  // Indexes below -2 still show the name: for a constraint named c0, -3 gives "<zemlor.Constr c0
  // (Removed)>" and 5 gives "<zemlor.Constr c0>".
  return check(PyUnicode_FromFormat("<zemlor.Constr %U%s>", text.get(), v < -2 ? " (Removed)" : ""));
}

}  // namespace

ZEMLORPY_TOPIC(constr) {
  ClassBuilder cls("Constr", {}, docs::Constr);
  const HandleKind& k = constr_kind;
  add_init(cls, k);
  add_dir(cls, k);
  add_cindex(cls, k);
  cls.method({.name = "__repr__", .impl = c_repr, .params = {"self"}});
  add_count(cls, k, "__numrows__");
  add_kind_properties(cls, k);
  add_forwarding(cls, k);
  add_index(cls, k);
  add_same_as(cls, k);
  Ref klass = cls.build();
  // Set last, so a failure while building the class throws before this assignment.
  constr_class = klass.get();
}

}  // namespace zemlorpy::expr
