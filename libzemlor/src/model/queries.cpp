// Queries of the updated model data: rows, columns, coefficients, Q, names.
#include <algorithm>
#include <limits>
#include <new>

#include "entry.h"
#include "model.h"
#include "trace.h"

using namespace libzemlor;

namespace {

// Gates the index-based queries before they touch the stored arrays, against the count of updated
// elements. With 5 updated rows, start 3 and len 2 end at 5 and pass, while len 3 ends at 6 and
// fails. A len of 0 passes even when start equals the count, so an empty query at the end
// succeeds.
int check_range(Model& m, Kind kind, int start, int len) {
  // Widened before adding, because start + len in int could overflow and slip under the limit.
  const long long end = static_cast<long long>(start) + len;
  // A negative start needs its own test: -1 with len 2 ends at 1, which the upper bound alone
  // would accept.
  if (start < 0 || len < 0 || end > m.st(kind).updated) {
    return m.fail(ZMR_ERROR_INDEX_OUT_OF_RANGE, std::string("Range ") + std::to_string(start) + "+" +
                                                    std::to_string(len) + " of " + kind_noun(kind) +
                                                    "s out of range");
  }
  return 0;
}

// Rows or columns start..start+len-1 as (beg, ind, val), with count type I.
template <class I>
int get_rows(Model& m, I* numnzP, I* beg, int* ind, double* val, int start, int len) {
  std::size_t total = 0;
  for (int r = start; r < start + len; ++r) total += m.rows[r].ind.size();
  if (total > static_cast<std::size_t>(std::numeric_limits<I>::max())) {
    return m.fail(ZMR_ERROR_EXCEED_2B_NONZEROS, "Number of nonzeros exceeds the int range");
  }
  if (numnzP != nullptr) *numnzP = static_cast<I>(total);
  // Running offset into ind and val. Rows of 2, 0 and 3 entries give beg 0, 2, 2 and a total of 5.
  // No closing entry is written to beg, so the last row ends at the total.
  std::size_t at = 0;
  for (int r = start; r < start + len; ++r) {
    const StoredRow& row = m.rows[r];
    if (beg != nullptr) beg[r - start] = static_cast<I>(at);
    if (ind != nullptr) std::copy(row.ind.begin(), row.ind.end(), ind + at);
    if (val != nullptr) std::copy(row.val.begin(), row.val.end(), val + at);
    at += row.ind.size();
  }
  return 0;
}

// Copies quadratic terms into the caller's arrays (each may be NULL).
void put_qterms(const std::vector<QTerm>& terms, int* qrow, int* qcol, double* qval) {
  // Each array is tested separately, so a caller can pass NULL for all three to learn the count
  // first and then call again with arrays of that size.
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (qrow != nullptr) qrow[k] = terms[k].row;
    if (qcol != nullptr) qcol[k] = terms[k].col;
    if (qval != nullptr) qval[k] = terms[k].val;
  }
}

// Looks a name up through a map that is built on the first call and reused while index.valid stays
// true. Code that changes names or indices must clear that flag, or lookups return stale
// positions. The index passed in must belong to the same kind, since the map is filled from that
// kind's names.
int find_name(Model& m, Kind kind, Model::NameIndex& index, const char* name, int* indexP) {
  if (name == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No name");
  const ElementState& s = m.st(kind);
  if (!index.valid) {
    index.map.clear();
    if (!s.names.strs.empty()) {
      for (int i = 0; i < s.updated; ++i) {
        const std::string_view n = s.names.str(static_cast<std::size_t>(i));
        // try_emplace keeps the existing entry, so a duplicated name resolves to its lowest index.
        // Unnamed elements are left out, so searching for an empty name finds nothing.
        if (!n.empty()) index.map.try_emplace(std::string(n), i);
      }
    }
    index.valid = true;
  }
  auto it = index.map.find(name);
  // An unknown name is not an error: the index becomes -1 and the call still returns 0.
  if (indexP != nullptr) *indexP = it == index.map.end() ? -1 : it->second;
  return 0;
}

}  // namespace

extern "C" {

ZMR_API int ZMRXgetconstrs(ZMRmodel* handle, size_t* numnzP, size_t* beg, int* ind, double* val, int start,
                           int len) {
  trace::record("ZMRXgetconstrs", "%d,%d", start, len);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::Constr, start, len)) != 0) return code;
    return get_rows<size_t>(m, numnzP, beg, ind, val, start, len);
  });
}

ZMR_API int ZMRXgetvars(ZMRmodel* handle, size_t* numnzP, size_t* beg, int* ind, double* val, int start,
                        int len) {
  trace::record("ZMRXgetvars", "%d,%d", start, len);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::Var, start, len)) != 0) return code;
    const Model::ColumnView& cv = m.column_view();
    // Offsets in the column view count from column 0, so they are shifted to make the caller's
    // first column begin at 0. With view offsets 0, 2, 5, 6, start 1 and len 2, first is 2, beg
    // becomes 0, 3 and the count is 4. Reading beg[start + len] needs the view to hold one offset
    // more than there are columns.
    const std::size_t first = cv.beg[start];
    if (numnzP != nullptr) *numnzP = cv.beg[start + len] - first;
    for (int j = start; j < start + len; ++j) {
      if (beg != nullptr) beg[j - start] = cv.beg[j] - first;
    }
    const std::size_t n = cv.beg[start + len] - first;
    if (ind != nullptr) std::copy_n(cv.ind.begin() + first, n, ind);
    if (val != nullptr) std::copy_n(cv.val.begin() + first, n, val);
    return 0;
  });
}

ZMR_API int ZMRgetconstrs(ZMRmodel* handle, int* numnzP, int* beg, int* ind, double* val, int start,
                          int len) {
  trace::record("ZMRgetconstrs", "%d,%d", start, len);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::Constr, start, len)) != 0) return code;
    // The int instantiation makes the size check in get_rows effective: more than 2147483647
    // nonzeros returns an error instead of wrapped offsets. ZMRXgetconstrs uses size_t counts for
    // such models.
    return get_rows<int>(m, numnzP, beg, ind, val, start, len);
  });
}

ZMR_API int ZMRgetqconstr(ZMRmodel* handle, int qconstr, int* numlnzP, int* lind, double* lval, int* numqnzP,
                          int* qrow, int* qcol, double* qval) {
  trace::record("ZMRgetqconstr", "%d", qconstr);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::QConstr, qconstr, 1)) != 0) return code;
    const QConstr& qc = m.qconstrs[static_cast<std::size_t>(qconstr)];
    if (numlnzP != nullptr) *numlnzP = static_cast<int>(qc.lind.size());
    if (numqnzP != nullptr) *numqnzP = static_cast<int>(qc.q.size());
    if (lind != nullptr) std::copy(qc.lind.begin(), qc.lind.end(), lind);
    if (lval != nullptr) std::copy(qc.lval.begin(), qc.lval.end(), lval);
    put_qterms(qc.q, qrow, qcol, qval);
    return 0;
  });
}

ZMR_API int ZMRgetcoeff(ZMRmodel* handle, int constr, int var, double* valP) {
  trace::record("ZMRgetcoeff", "%d,%d", constr, var);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::Constr, constr, 1)) != 0) return code;
    // Without this check a bad variable index would simply not be found in the row and would read
    // as a coefficient of 0.
    if ((code = check_range(m, Kind::Var, var, 1)) != 0) return code;
    const StoredRow& row = m.rows[static_cast<std::size_t>(constr)];
    // Linear scan that needs no ordering of the row's entries; its cost grows with the row length.
    // A variable absent from the row yields 0.0, the same as a stored zero.
    auto it = std::find(row.ind.begin(), row.ind.end(), var);
    if (valP != nullptr) *valP = it == row.ind.end() ? 0.0 : row.val[it - row.ind.begin()];
    return 0;
  });
}

ZMR_API int ZMRgetq(ZMRmodel* handle, int* numqnzP, int* qrow, int* qcol, double* qval) {
  trace::record("ZMRgetq");
  return guarded_model(handle, [&](Model& m) {
    if (numqnzP != nullptr) *numqnzP = static_cast<int>(m.q.size());
    put_qterms(m.q, qrow, qcol, qval);
    return 0;
  });
}

ZMR_API int ZMRgetpwlobj(ZMRmodel* handle, int var, int* npointsP, double* x, double* y) {
  trace::record("ZMRgetpwlobj", "%d", var);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::Var, var, 1)) != 0) return code;
    auto it = m.pwl.find(var);
    // A variable without a piecewise-linear objective is a valid query: it reports 0 points and
    // leaves x and y untouched.
    if (it == m.pwl.end()) {
      if (npointsP != nullptr) *npointsP = 0;
      return 0;
    }
    if (npointsP != nullptr) *npointsP = static_cast<int>(it->second.x.size());
    if (x != nullptr) std::copy(it->second.x.begin(), it->second.x.end(), x);
    if (y != nullptr) std::copy(it->second.y.begin(), it->second.y.end(), y);
    return 0;
  });
}

ZMR_API int ZMRgetvarbyname(ZMRmodel* handle, const char* name, int* indexP) {
  trace::record("ZMRgetvarbyname", "%s", name);
  return guarded_model(handle, [&](Model& m) { return find_name(m, Kind::Var, m.var_names, name, indexP); });
}

ZMR_API int ZMRgetconstrbyname(ZMRmodel* handle, const char* name, int* indexP) {
  trace::record("ZMRgetconstrbyname", "%s", name);
  return guarded_model(handle,
                       [&](Model& m) { return find_name(m, Kind::Constr, m.constr_names, name, indexP); });
}

ZMR_API int ZMRgetsos(ZMRmodel* handle, int* nummembersP, int* sostype, int* beg, int* ind, double* weight,
                      int start, int len) {
  trace::record("ZMRgetsos", "%d,%d", start, len);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_range(m, Kind::SOS, start, len)) != 0) return code;
    // Offset shared by ind and weight, so each set must hold as many weights as members. Sets of 3
    // and 2 members give beg 0, 3 and a final count of 5.
    int at = 0;
    for (int s = start; s < start + len; ++s) {
      const SOS& sos = m.sos[static_cast<std::size_t>(s)];
      if (sostype != nullptr) sostype[s - start] = sos.type;
      if (beg != nullptr) beg[s - start] = at;
      if (ind != nullptr) std::copy(sos.ind.begin(), sos.ind.end(), ind + at);
      if (weight != nullptr) std::copy(sos.weight.begin(), sos.weight.end(), weight + at);
      at += static_cast<int>(sos.ind.size());
    }
    if (nummembersP != nullptr) *nummembersP = at;
    return 0;
  });
}

}  // extern "C"
