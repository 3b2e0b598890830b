// SOS: the handle of one special-ordered-set constraint.
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {
const HandleKind sos_kind{"SOS", "_sosno", "sosno", 3, nullptr};
}  // namespace

ZEMLORPY_TOPIC(sos) {
  sos_class = build_constraint_handle({.kind = sos_kind, .doc = docs::SOS, .index = true});
}

}  // namespace zemlorpy::expr
