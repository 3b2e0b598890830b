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
  ClassBuilder cls("SOS", {}, docs::SOS);
  const HandleKind& k = sos_kind;
  add_init(cls, k);
  add_dir(cls, k);
  add_cindex(cls, k);
  add_numbered_repr(cls, k);
  add_kind_properties(cls, k);
  add_forwarding(cls, k);
  add_index(cls, k);
  Ref klass = cls.build();
  // get() adds no reference and klass gives up its own on return, so sos_class stays valid only
  // while something else keeps the class alive.
  sos_class = klass.get();
}

}  // namespace zemlorpy::expr
