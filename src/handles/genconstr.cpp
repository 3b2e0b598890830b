// GenConstr: the handle of one general constraint.
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {
const HandleKind genconstr_kind{"GenConstr", "_genconstrno", "genconstrno", 5, nullptr};
}  // namespace

ZEMLORPY_TOPIC(genconstr) {
  genconstr_class = build_constraint_handle({.kind = genconstr_kind, .doc = docs::GenConstr});
}

}  // namespace zemlorpy::expr
