// QConstr: the handle of one quadratic constraint.
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {

const HandleKind qconstr_kind{"QConstr", "_qconstrno", "qconstrno", 4, nullptr};

// Quadratic constraints word their states "Not Yet Added" and "Deleted".
Ref q_repr(Call& c) {
  PyObject* self = c[0];
  // The two fixed states are answered before QCName is read, so a handle at -1 or -2 prints
  // without that lookup.
  long long v = stored_index(self, qconstr_kind);
  if (v == -1) return str("<zemlor.QConstr Not Yet Added>");
  if (v == -2) return str("<zemlor.QConstr Deleted>");
  Ref name = getattr(self, ZSTR("QCName"));
  Ref text = check(PyObject_Format(name.get(), nullptr));
  // An index below -2 still prints its name, with a suffix: 3 gives "<zemlor.QConstr c0>" for a
  // constraint named c0, and -5 gives "<zemlor.QConstr c0 (Deleted)>".
  return check(PyUnicode_FromFormat("<zemlor.QConstr %U%s>", text.get(), v < -2 ? " (Deleted)" : ""));
}

}  // namespace

ZEMLORPY_TOPIC(qconstr) {
  ClassBuilder cls("QConstr", {}, docs::QConstr);
  const HandleKind& k = qconstr_kind;
  add_init(cls, k);
  add_dir(cls, k);
  add_cindex(cls, k);
  cls.method({.name = "__repr__", .impl = q_repr, .params = {"self"}});
  add_kind_properties(cls, k);
  add_forwarding(cls, k);
  Ref klass = cls.build();
  // A raw pointer, with no reference taken here; build() leaves the class referenced by its own
  // functions.
  qconstr_class = klass.get();
}

}  // namespace zemlorpy::expr
