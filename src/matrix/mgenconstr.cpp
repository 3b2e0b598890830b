// MGenConstr: an n-dimensional array of a model's general constraint
// handles.
#include "docs/matrix_docs.h"
#include "mhandle.h"
#include "runtime/module.h"

namespace zemlorpy::matrix {

namespace {

// Each member's capsule holds a bare pointer to this object, so it needs static lifetime. The 5 is
// the code that getAttr and setAttr compare with an attribute's own kind before any access. The
// null stands where MConstr names its count attribute: the text form then judges elements by their
// index alone, with -1 shown as awaiting an update.
const MatrixKind mgenconstr_kind{"MGenConstr",
                                 "_constrarr",
                                 "GenConstr",
                                 "_genconstrno",
                                 5,
                                 "'zemlorpy.GenConstr' object has no attribute '",
                                 "'zemlorpy.MGenConstr' object has no attribute '",
                                 "GenConstr",
                                 nullptr,
                                 "MGenConstr.fromlist expects a list of GenConstrs, '"};

}  // namespace

ZEMLORPY_TOPIC(mgenconstr) {
  const MatrixKind& k = mgenconstr_kind;
  ClassBuilder cls("MGenConstr", {}, docs::MGenConstr);
  add_init_constraint(cls, k, "constrarr");
  add_dir(cls, k);
  add_constraint_repr(cls, k);
  add_shape(cls, k, docs::MGenConstr_shape);
  add_size(cls, k, docs::MGenConstr_size);
  add_ndim(cls, k, docs::MGenConstr_ndim);
  add_item(cls, k, docs::MGenConstr_item);
  add_tolist(cls, k, docs::MGenConstr_tolist);
  add_constraint_fromlist(cls, k, "genconstrlist", docs::MGenConstr_fromlist);
  add_typename(cls, k);
  add_typeenum(cls, k);
  add_getitem(cls, k);
  add_idxarr(cls, k);
  add_get_attr(cls, k, docs::MGenConstr_getAttr);
  add_set_attr(cls, k, docs::MGenConstr_setAttr);
  add_getattr(cls, k);
  add_setattr(cls, k);
  Ref built = cls.build();
  // Must follow build, and needs add_getattr above: it looks up __getattr__ in the finished class
  // and changes nothing when there is none.
  install_special_miss(built.get());
}

}  // namespace zemlorpy::matrix
