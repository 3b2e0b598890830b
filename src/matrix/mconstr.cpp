// MConstr: an n-dimensional array of a model's linear constraint handles;
// also the class assembly it shares with MQConstr.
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

void build_row_handle_class(const MatrixKind& k, const RowHandleClass& c) {
  ClassBuilder cls(k.class_name, {}, c.doc);
  add_init_constraint(cls, k, c.init_param);
  add_dir(cls, k);
  add_constraint_repr(cls, k);
  add_getitem(cls, k);
  add_getattr(cls, k);
  add_setattr(cls, k);
  add_item(cls, k, nullptr);
  add_idxarr(cls, k);
  add_count(cls, k, c.count_method);
  add_tolist(cls, k, c.tolist_doc);
  add_constraint_fromlist(cls, k, c.fromlist_param, c.fromlist_doc);
  add_get_attr(cls, k, c.getattr_doc);
  add_set_attr(cls, k, c.setattr_doc);
  add_prefetch(cls, k);
  add_shape(cls, k, c.shape_doc);
  add_size(cls, k, c.size_doc);
  add_ndim(cls, k, c.ndim_doc);
  add_typename(cls, k);
  add_typeenum(cls, k);
  cls.build();
}

ZEMLORPY_TOPIC(mconstr) {
  build_row_handle_class(mconstr_kind,
                         {docs::MConstr, "constrarr", "_numrows", "constrlist", docs::MConstr_tolist,
                          docs::MConstr_fromlist, docs::MConstr_getAttr, docs::MConstr_setAttr,
                          docs::MConstr_shape, docs::MConstr_size, docs::MConstr_ndim});
}

}  // namespace zemlorpy::matrix
