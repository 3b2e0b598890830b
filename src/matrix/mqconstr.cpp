// MQConstr: an n-dimensional array of a model's quadratic constraint handles.
#include "docs/matrix_docs.h"
#include "mhandle.h"
#include "runtime/module.h"

namespace zemlorpy::matrix {

namespace {

// This record only supplies data: the attribute names and error texts that set this handle kind
// apart. The texts ending in an opening quote are beginnings, so the rest of the message has to
// follow them.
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
  // The class body comes from the shared builder, fed with the kind record and the names and doc
  // texts of this class.
  build_row_handle_class(
      mqconstr_kind, {docs::MQConstr, "qconstrarr", "_numqconstrs", "qconstrlist", docs::MQConstr_tolist,
                      docs::MQConstr_fromlist, docs::MQConstr_getAttr, docs::MQConstr_setAttr,
                      docs::MQConstr_shape, docs::MQConstr_size, docs::MQConstr_ndim, docs::MQConstr_item});
}

}  // namespace zemlorpy::matrix
