// GenConstr: the handle of one general constraint.
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {
// The null count attribute suits a class that gets no count method and whose numbered repr reads
// only the stored index, because library_count would hand that field to the library as a name.
const HandleKind genconstr_kind{"GenConstr", "_genconstrno", "genconstrno", 5, nullptr};
}  // namespace

ZEMLORPY_TOPIC(genconstr) {
  ClassBuilder cls("GenConstr", {}, docs::GenConstr);
  const HandleKind& k = genconstr_kind;
  add_init(cls, k);
  add_dir(cls, k);
  add_cindex(cls, k);
  add_numbered_repr(cls, k);
  add_kind_properties(cls, k);
  add_forwarding(cls, k);
  Ref klass = cls.build();
  genconstr_class = klass.get();
}

}  // namespace zemlorpy::expr
