// MQConstr: an n-dimensional array of a model's quadratic constraint handles.
#include "docs/matrix_docs.h"
#include "mhandle.h"
#include "runtime/module.h"

namespace zemlorpy::matrix {

namespace {

const MatrixKind mqconstr_kind{"MQConstr",
                               "_qconstrarr",
                               "QConstr",
                               "_qconstrno",
                               4,
                               "'zemlorpy.MQConstr' object has no attribute '",
                               "'zemlorpy.MQConstr' object has no attribute '",
                               nullptr,
                               "NumQConstrs",
                               "MQConstr.fromlist expects a list of QConstrs, '"};

}  // namespace

ZEMLORPY_TOPIC(mqconstr) {
  const MatrixKind& k = mqconstr_kind;
  ClassBuilder cls("MQConstr", {}, docs::MQConstr);
  add_init_constraint(cls, k, "qconstrarr");
  add_dir(cls, k);
  add_constraint_repr(cls, k);
  add_getitem(cls, k);
  add_getattr(cls, k);
  add_setattr(cls, k);
  add_item(cls, k, nullptr);
  add_idxarr(cls, k);
  add_count(cls, k, "_numqconstrs");
  add_tolist(cls, k, docs::MQConstr_tolist);
  add_constraint_fromlist(cls, k, "qconstrlist", docs::MQConstr_fromlist);
  add_get_attr(cls, k, docs::MQConstr_getAttr);
  add_set_attr(cls, k, docs::MQConstr_setAttr);
  add_prefetch(cls, k);
  add_shape(cls, k, docs::MQConstr_shape);
  add_size(cls, k, docs::MQConstr_size);
  add_ndim(cls, k, docs::MQConstr_ndim);
  add_typename(cls, k);
  add_typeenum(cls, k);
  cls.build();
}

}  // namespace zemlorpy::matrix
