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
  long long v = stored_index(self, qconstr_kind);
  if (v == -1) return str("<zemlor.QConstr Not Yet Added>");
  if (v == -2) return str("<zemlor.QConstr Deleted>");
  return named_repr(self, v, ZSTR("QCName"), "QConstr", " (Deleted)");
}

}  // namespace

ZEMLORPY_TOPIC(qconstr) {
  qconstr_class = build_constraint_handle({.kind = qconstr_kind, .doc = docs::QConstr, .repr = q_repr});
}

}  // namespace zemlorpy::expr
