// MConstr: an n-dimensional array of a model's linear constraint handles.
#include "docs/matrix_docs.h"
#include "mhandle.h"
#include "runtime/module.h"

namespace zemlorpy::matrix {

namespace {

const MatrixKind mconstr_kind{"MConstr",
                              "_constrarr",
                              "Constr",
                              "_rowno",
                              2,
                              "'zemlorpy.Constr' object has no attribute '",
                              "'zemlorpy.Constr' object has no attribute '",
                              nullptr,
                              "NumConstrs",
                              "MConstr.fromlist expects a list of Constrs, '"};

}  // namespace

ZEMLORPY_TOPIC(mconstr) {
  const MatrixKind& k = mconstr_kind;
  ClassBuilder cls("MConstr", {}, docs::MConstr);
  add_init_constraint(cls, k, "constrarr");
  add_dir(cls, k);
  add_constraint_repr(cls, k);
  add_getitem(cls, k);
  add_getattr(cls, k);
  add_setattr(cls, k);
  add_item(cls, k, nullptr);
  add_idxarr(cls, k);
  add_count(cls, k, "_numrows");
  add_tolist(cls, k, docs::MConstr_tolist);
  add_constraint_fromlist(cls, k, "constrlist", docs::MConstr_fromlist);
  add_get_attr(cls, k, docs::MConstr_getAttr);
  add_set_attr(cls, k, docs::MConstr_setAttr);
  add_prefetch(cls, k);
  add_shape(cls, k, docs::MConstr_shape);
  add_size(cls, k, docs::MConstr_size);
  add_ndim(cls, k, docs::MConstr_ndim);
  add_typename(cls, k);
  add_typeenum(cls, k);
  cls.build();
}

}  // namespace zemlorpy::matrix
