// Adding variables, linear and quadratic constraints; objectives; the clean
// calls. Every call validates all of its input before it changes anything.
#include <cmath>
#include <cstring>
#include <new>

#include "entry.h"
#include "model.h"
#include "row_terms.h"
#include "trace.h"

namespace libzemlor {

// Objectives beyond this many are refused rather than allocated.
inline constexpr int kMaxObjectives = 1000000;

namespace {

// Returns at the first bad value, so the message names that coefficient. `what` only words the
// message; callers pass "matrix", "linear", "objective" and so on. A count of zero passes without
// touching `val`.
int check_coefs(Model& m, int n, const double* val, const char* what) {
  for (int k = 0; k < n; ++k) {
    // bad_coefficient, written out so that the loop stays in line: NaN
    // fails the comparison too.
    if (!(std::fabs(val[k]) < kInfinity)) {
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Invalid ") + what + " coefficient " +
                                                    std::to_string(val[k]) + " (NaN or infinite)");
    }
  }
  return 0;
}

// Also used for objective weights and constants, not just variable coefficients. The offending
// value is left out of the message, unlike in check_coefs.
int check_objective_value(Model& m, double v, const char* what) {
  if (bad_coefficient(v)) {
    return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Invalid ") + what + " (NaN or infinite)");
  }
  return 0;
}

int check_vtype(Model& m, char t) {
  // strchr also matches the terminating zero of "CBISN", so without the explicit test a type of 0
  // would be accepted.
  if (t != 0 && std::strchr("CBISN", t) != nullptr) return 0;
  return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid variable type (expected C, B, I, S or N)");
}

}  // namespace

// Rejects NaN only. Infinite bounds and right-hand sides are legal input; callers that store them
// directly pass them through clamp_infinite first.
int check_bound(Model& m, double v, const char* what) {
  if (std::isnan(v)) return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("NaN ") + what);
  return 0;
}

// Checks one sparse list and copies it into `row`, replacing what was there. `kind` says what the
// indices refer to: ZMRaddvar passes Constr because a column lists constraints, while rows and
// objectives pass Var. On failure `row` is untouched and the error code is returned.
int take_terms(Model& m, Kind kind, int n, const int* ind, const double* val, const char* what, Row& row) {
  int code = 0;
  // Both arrays are checked before check_indices and check_coefs read through them.
  if ((code = check_array(m, n, ind, "indices")) != 0) return code;
  if ((code = check_array(m, n, val, "values")) != 0) return code;
  if ((code = check_indices(m, kind, n, ind)) != 0) return code;
  if ((code = check_coefs(m, n, val, what)) != 0) return code;
  row.ind.assign(ind, ind + n);
  row.val.assign(val, val + n);
  // Input already in normal form skips the normaliser. The test reads the caller's arrays, which
  // at this point hold the same terms as `row`. The index check above must come first, since the
  // normaliser is handed the shared m.term_slots and the element count along with the indices.
  if (!terms_already_normal(n, ind, val))
    normalise_checked_terms(m.term_slots, m.st(kind).total, row.ind, row.val);
  return 0;
}

// A null or empty name stores nothing. The element must already be counted in s.total, which is
// passed on as the size of the name table, so every caller here appends first and names
// afterwards.
void set_name(ElementState& s, int at, const char* name) {
  if (name != nullptr && name[0] != '\0') {
    s.names.set_str(static_cast<std::size_t>(at), name, static_cast<std::size_t>(s.total));
  }
}

// Takes terms already sitting in `row`, validates them and appends the constraint. `row` is
// normalised in place before the sense, right-hand side and name are checked, so a failed call can
// leave it altered although the model gains no row.
int add_row_from(Model& m, Row& row, char sense, double rhs, const char* name) {
  int code = 0;
  const int n = static_cast<int>(row.ind.size());
  if ((code = check_indices(m, Kind::Var, n, row.ind.data())) != 0) return code;
  if ((code = check_coefs(m, n, row.val.data(), "matrix")) != 0) return code;
  if (!terms_already_normal(n, row.ind.data(), row.val.data()))
    normalise_checked_terms(m.term_slots, m.st(Kind::Var).total, row.ind, row.val);
  if ((code = check_sense(m, sense)) != 0) return code;
  if ((code = check_bound(m, rhs, "right-hand side")) != 0) return code;
  if ((code = check_name(m, name)) != 0) return code;
  // The count is read from `row` again rather than taken from `n`, because normalising may have
  // left fewer terms.
  int r = m.append_row_terms(static_cast<int>(row.ind.size()), row.ind.data(), row.val.data(), sense,
                             clamp_infinite(rhs));
  // The name goes on last, since `r` exists only once the row has been appended.
  set_name(m.st(Kind::Constr), r, name);
  return 0;
}

int add_linear_row(Model& m, int numnz, const int* cind, const double* cval, char sense, double rhs,
                   const char* name) {
  int code = 0;
  if ((code = check_array(m, numnz, cind, "indices")) != 0) return code;
  if ((code = check_array(m, numnz, cval, "values")) != 0) return code;
  // The terms go through a buffer kept in the model. assign reuses the capacity of earlier calls,
  // so adding many rows one at a time need not allocate for each. add_row_from passes pointers
  // into it and does not move it away, which keeps that capacity. The contents last only until the
  // next call.
  Row& row = m.row_scratch;
  row.ind.assign(cind, cind + numnz);
  row.val.assign(cval, cval + numnz);
  return add_row_from(m, row, sense, rhs, name);
}

namespace {

// Entry k of the three arrays forms one term, qval[k] on the pair (qrow[k], qcol[k]). Both index
// arrays refer to variables. `out` is overwritten only after all checks pass, then normalised, so
// it may end up shorter than `n`.
int take_qterms(Model& m, int n, const int* qrow, const int* qcol, const double* qval,
                std::vector<QTerm>& out) {
  int code = 0;
  if ((code = check_array(m, n, qrow, "row indices")) != 0) return code;
  if ((code = check_array(m, n, qcol, "column indices")) != 0) return code;
  if ((code = check_array(m, n, qval, "values")) != 0) return code;
  if ((code = check_indices(m, Kind::Var, n, qrow)) != 0) return code;
  if ((code = check_indices(m, Kind::Var, n, qcol)) != 0) return code;
  if ((code = check_coefs(m, n, qval, "quadratic")) != 0) return code;
  out.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) out[k] = QTerm{qrow[k], qcol[k], qval[k]};
  normalise_qterms(out);
  return 0;
}

// Appends one object of a kind stored as a vector of records.
template <class T>
int append_record(Model& m, Kind kind, std::vector<T>& records, T record, const char* name) {
  // Everything stored per element has to grow together: the record, the count, the names and each
  // extra column. With a total of 4, the new object gets index 4 and the total, names and columns
  // become 5 long. A new per-element store for these kinds must be resized here too.
  ElementState& s = m.st(kind);
  const int at = s.total;
  records.push_back(std::move(record));
  s.total = at + 1;
  s.names.resize(static_cast<std::size_t>(s.total));
  for (auto& [index, column] : s.extra) column.resize(static_cast<std::size_t>(s.total));
  // Must follow the update of s.total and the resize of the names, as the new index lies outside
  // the old range.
  set_name(s, at, name);
  m.pending = true;
  return at;
}

}  // namespace

int append_genconstr(Model& m, GenConstr gc, const char* name) {
  return append_record(m, Kind::GenConstr, m.genconstrs, std::move(gc), name);
}

int append_qconstr(Model& m, QConstr qc, const char* name) {
  return append_record(m, Kind::QConstr, m.qconstrs, std::move(qc), name);
}

// These objects carry no name; set_name ignores the null pointer.
int append_sos(Model& m, SOS s) { return append_record(m, Kind::SOS, m.sos, std::move(s), nullptr); }

// Adds `numvars` variables with optional starting columns in compressed form: the entries of
// variable j run from vbeg[j] up to vbeg[j + 1], and the last one runs up to `numnz`. A null obj,
// lb, ub, vtype or varnames leaves whatever append_vars set up for the new variables.
int add_variables(Model& m, int numvars, int numnz, const int* vbeg, const int* vind, const double* vval,
                  const double* obj, const double* lb, const double* ub, const char* vtype,
                  char* const* varnames) {
  int code = 0;
  if (numvars < 0) return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Negative number of variables");
  if ((code = check_array(m, numnz, vind, "column indices")) != 0) return code;
  if ((code = check_array(m, numnz, vval, "column values")) != 0) return code;
  if (numnz > 0 && vbeg == nullptr) {
    return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No column start array");
  }
  // Validate everything before anything is added.
  if (numnz > 0) {
    // Makes the starts non-decreasing and within the entry arrays, so the later copy loop can use
    // them unchecked. With numnz 5 and vbeg {0, 2}, variable 0 owns entries 0 and 1 and variable 1
    // owns 2 to 4; vbeg {3, 2} fails at j = 0 because 3 > 2.
    for (int j = 0; j < numvars; ++j) {
      int end = j + 1 < numvars ? vbeg[j + 1] : numnz;
      if (vbeg[j] < 0 || vbeg[j] > end || end > numnz) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid column start array");
      }
    }
    if ((code = check_indices(m, Kind::Constr, numnz, vind)) != 0) return code;
    if ((code = check_coefs(m, numnz, vval, "matrix")) != 0) return code;
  }
  for (int j = 0; j < numvars; ++j) {
    if (obj != nullptr && (code = check_objective_value(m, obj[j], "objective coefficient")) != 0)
      return code;
    if (lb != nullptr && (code = check_bound(m, lb[j], "lower bound")) != 0) return code;
    if (ub != nullptr && (code = check_bound(m, ub[j], "upper bound")) != 0) return code;
    if (vtype != nullptr && (code = check_vtype(m, vtype[j])) != 0) return code;
    if (varnames != nullptr && (code = check_name(m, varnames[j])) != 0) return code;
  }
  // Sits after the checks, so bad arguments are reported even when no variable is requested.
  if (numvars == 0) return 0;
  // Column entries are normalised per variable before they are queued.
  OpAddColumns columns;
  if (numnz > 0) {
    columns.beg.reserve(static_cast<std::size_t>(numvars) + 1);
    columns.ind.reserve(static_cast<std::size_t>(numnz));
    columns.val.reserve(static_cast<std::size_t>(numnz));
    columns.beg.push_back(0);
    // Declared outside the loop so their storage is reused from one variable to the next.
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < numvars; ++j) {
      int end = j + 1 < numvars ? vbeg[j + 1] : numnz;
      int n = end - vbeg[j];
      // A single entry needs no normalising beyond dropping a zero, so it bypasses the temporary
      // vectors.
      if (n == 1) {
        if (vval[vbeg[j]] != 0.0) {
          columns.ind.push_back(vind[vbeg[j]]);
          columns.val.push_back(vval[vbeg[j]]);
        }
      } else if (n > 1) {
        ind.assign(vind + vbeg[j], vind + end);
        val.assign(vval + vbeg[j], vval + end);
        normalise_terms(ind, val);
        columns.ind.insert(columns.ind.end(), ind.begin(), ind.end());
        columns.val.insert(columns.val.end(), val.begin(), val.end());
      }
      // Pushed for every variable, including those with no entries, so beg ends with numvars + 1
      // offsets. With vbeg {0, 1, 1}, numnz 3 and values {0, 5, 6}, variable 0 loses its zero and
      // variable 1 is empty; if normalising keeps both entries of variable 2, beg is {0, 0, 0, 2}.
      columns.beg.push_back(static_cast<int>(columns.ind.size()));
    }
  }
  // The model first changes here, after the checks and after the columns have been built. The new
  // variables occupy `first` to first + numvars - 1.
  const int first = m.append_vars(numvars);
  const std::size_t f = static_cast<std::size_t>(first);
  // Copied without clamping, because check_objective_value has already refused infinite
  // coefficients; the bounds below do need it.
  if (obj != nullptr) std::copy(obj, obj + numvars, m.obj.begin() + f);
  if (lb != nullptr) {
    for (int j = 0; j < numvars; ++j) m.lb[f + j] = clamp_infinite(lb[j]);
  }
  if (ub != nullptr) {
    for (int j = 0; j < numvars; ++j) m.ub[f + j] = clamp_infinite(ub[j]);
  }
  if (vtype != nullptr) std::copy(vtype, vtype + numvars, m.vtype.begin() + f);
  if (varnames != nullptr) {
    // Adds up the text first so that storage is reserved once for the whole batch. Null and empty
    // names count as nothing, matching what set_name skips; the others count their length plus
    // one.
    std::size_t bytes = 0;
    for (int j = 0; j < numvars; ++j)
      bytes += varnames[j] == nullptr || varnames[j][0] == '\0' ? 0 : std::strlen(varnames[j]) + 1;
    m.st(Kind::Var).names.strs.reserve_text(bytes);
    for (int j = 0; j < numvars; ++j) set_name(m.st(Kind::Var), first + j, varnames[j]);
  }
  // No operation is queued when there were no entries or when all of them dropped out as zeros.
  if (!columns.ind.empty()) {
    columns.first_var = first;
    m.ops.emplace_back(std::move(columns));
  }
  return 0;
}

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

// Adds one variable and, if its column has entries left after normalising, queues them as an
// operation. The column is held locally until every argument has passed, so an error leaves no
// half-added variable.
ZMR_API int ZMRaddvar(ZMRmodel* handle, int numnz, int* vind, double* vval, double obj, double lb, double ub,
                      char vtype, const char* varname) {
  trace::record("ZMRaddvar", "%d,%g,%g,%g,%c", numnz, obj, lb, ub, vtype);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    Row column;
    if ((code = take_terms(m, Kind::Constr, numnz, vind, vval, "matrix", column)) != 0) return code;
    if ((code = check_objective_value(m, obj, "objective coefficient")) != 0) return code;
    if ((code = check_bound(m, lb, "lower bound")) != 0) return code;
    if ((code = check_bound(m, ub, "upper bound")) != 0) return code;
    if ((code = check_vtype(m, vtype)) != 0) return code;
    if ((code = check_name(m, varname)) != 0) return code;
    const int v = m.append_vars(1);
    m.obj[v] = obj;
    m.lb[v] = clamp_infinite(lb);
    m.ub[v] = clamp_infinite(ub);
    m.vtype[v] = vtype;
    set_name(m.st(Kind::Var), v, varname);
    if (!column.ind.empty()) {
      // Braced initialisers are evaluated left to right, so the size is read before column.ind is
      // moved from. The offsets {0, size} describe a single column.
      OpAddColumns op{
          v, {0, static_cast<int>(column.ind.size())}, std::move(column.ind), std::move(column.val)};
      m.ops.emplace_back(std::move(op));
    }
    return 0;
  });
}

ZMR_API int ZMRaddvars(ZMRmodel* handle, int numvars, int numnz, int* vbeg, int* vind, double* vval,
                       double* obj, double* lb, double* ub, char* vtype, char** varnames) {
  trace::record("ZMRaddvars", "%d,%d", numvars, numnz);
  return guarded_model(handle, [&](Model& m) {
    return add_variables(m, numvars, numnz, vbeg, vind, vval, obj, lb, ub, vtype, varnames);
  });
}

ZMR_API int ZMRaddconstr(ZMRmodel* handle, int numnz, int* cind, double* cval, char sense, double rhs,
                         const char* constrname) {
  trace::record("ZMRaddconstr", "%d,%c,%g", numnz, sense, rhs);
  return guarded_model(
      handle, [&](Model& m) { return add_linear_row(m, numnz, cind, cval, sense, rhs, constrname); });
}

// Adds lower <= expression <= upper. A row with exactly one open side becomes a plain inequality;
// the other cases go through a range variable.
ZMR_API int ZMRaddrangeconstr(ZMRmodel* handle, int numnz, int* cind, double* cval, double lower,
                              double upper, const char* constrname) {
  trace::record("ZMRaddrangeconstr", "%d,%g,%g", numnz, lower, upper);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    Row row;
    if ((code = take_terms(m, Kind::Var, numnz, cind, cval, "matrix", row)) != 0) return code;
    if ((code = check_bound(m, lower, "lower bound")) != 0) return code;
    if ((code = check_bound(m, upper, "upper bound")) != 0) return code;
    if ((code = check_name(m, constrname)) != 0) return code;
    // NaN has been refused by now; it would make either comparison false and pass for a finite
    // limit.
    const bool lower_open = lower <= -kRangeUnbounded;
    const bool upper_open = upper >= kRangeUnbounded;
    int r = 0;
    // True when both sides are limited or both are open. Limits 2 and 8 give an '=' row with
    // right-hand side 0 and a pending range {r, 2, 8}. With the lower side open and upper 8, the
    // test is false and the row becomes '<' 8.
    if (lower_open == upper_open) {
      // expr - r = 0 with the range variable r in [lower, upper],
      // created at update after the variables of this cycle.
      r = m.append_row(std::move(row), '=', 0.0);
      m.pending_ranges.push_back({r, lower, upper});
    } else if (lower_open) {
      r = m.append_row(std::move(row), '<', clamp_infinite(upper));
    } else {
      r = m.append_row(std::move(row), '>', clamp_infinite(lower));
    }
    set_name(m.st(Kind::Constr), r, constrname);
    return 0;
  });
}

// The constraint is assembled in a local QConstr and appended only when the linear part, quadratic
// part, sense, right-hand side and name have all passed. Both parts are normalised by their take
// functions.
ZMR_API int ZMRaddqconstr(ZMRmodel* handle, int numlnz, int* lind, double* lval, int numqnz, int* qrow,
                          int* qcol, double* qval, char sense, double rhs, const char* QCname) {
  trace::record("ZMRaddqconstr", "%d,%d,%c,%g", numlnz, numqnz, sense, rhs);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    Row linear;
    QConstr qc;
    if ((code = take_terms(m, Kind::Var, numlnz, lind, lval, "linear", linear)) != 0) return code;
    if ((code = take_qterms(m, numqnz, qrow, qcol, qval, qc.q)) != 0) return code;
    if ((code = check_sense(m, sense)) != 0) return code;
    if ((code = check_bound(m, rhs, "right-hand side")) != 0) return code;
    if ((code = check_name(m, QCname)) != 0) return code;
    qc.lind = std::move(linear.ind);
    qc.lval = std::move(linear.val);
    qc.sense = sense;
    qc.rhs = clamp_infinite(rhs);
    append_qconstr(m, std::move(qc), QCname);
    return 0;
  });
}

// Normalises a caller's index and value arrays in place and updates the length. There is no model,
// so errors come back as bare codes without a message and the indices are not checked against any
// range.
ZMR_API int ZMRclean2(int* lenP, int* ind, double* val) {
  // The trace runs before the null check, so a null length is recorded as -1 instead of being
  // read.
  trace::record("ZMRclean2", "%d", lenP == nullptr ? -1 : *lenP);
  if (lenP == nullptr || *lenP < 0) return ZMR_ERROR_INVALID_ARGUMENT;
  const int n = *lenP;
  if (n == 0) return 0;
  if (ind == nullptr || val == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  try {
    // Working on copies means that running out of memory here leaves the caller's arrays and
    // length as they were.
    std::vector<int> i(ind, ind + n);
    std::vector<double> v(val, val + n);
    normalise_terms(i, v);
    // Only the surviving terms are written back. Slots past the new length keep their old
    // contents, so the caller must go by *lenP.
    std::copy(i.begin(), i.end(), ind);
    std::copy(v.begin(), v.end(), val);
    *lenP = static_cast<int>(i.size());
  } catch (const std::bad_alloc&) {
    return ZMR_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

// The counterpart of ZMRclean2 for quadratic terms, with two indices per value. The arrays are
// gathered into QTerm records, normalised, and spread out again over the front of the same arrays.
ZMR_API int ZMRclean3(int* lenP, int* ind0, int* ind1, double* val) {
  trace::record("ZMRclean3", "%d", lenP == nullptr ? -1 : *lenP);
  if (lenP == nullptr || *lenP < 0) return ZMR_ERROR_INVALID_ARGUMENT;
  const int n = *lenP;
  if (n == 0) return 0;
  if (ind0 == nullptr || ind1 == nullptr || val == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  try {
    std::vector<QTerm> terms(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) terms[k] = QTerm{ind0[k], ind1[k], val[k]};
    normalise_qterms(terms);
    for (std::size_t k = 0; k < terms.size(); ++k) {
      ind0[k] = terms[k].row;
      ind1[k] = terms[k].col;
      val[k] = terms[k].val;
    }
    *lenP = static_cast<int>(terms.size());
  } catch (const std::bad_alloc&) {
    return ZMR_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

// Queues a complete objective, linear and quadratic, as one operation; nothing in the model's
// stored objective is written here.
ZMR_API int ZMRsetobjective(ZMRmodel* handle, int sense, double constant, int lnz, int* lind, double* lval,
                            int qnz, int* qrow, int* qcol, double* qval) {
  trace::record("ZMRsetobjective", "%d,%g,%d,%d", sense, constant, lnz, qnz);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    // A sense of 0 is accepted besides 1 and -1 and travels in the operation unchanged.
    if (sense != 0 && sense != 1 && sense != -1) {
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid objective sense (expected 1 or -1)");
    }
    if ((code = check_objective_value(m, constant, "objective constant")) != 0) return code;
    // The variable count is captured now, so the operation remembers how many variables existed at
    // this call even if more are added before it is applied.
    OpSetObjective op{m.st(Kind::Var).total, sense, constant, {}, {}};
    if ((code = take_terms(m, Kind::Var, lnz, lind, lval, "objective", op.linear)) != 0) return code;
    if ((code = take_qterms(m, qnz, qrow, qcol, qval, op.q)) != 0) return code;
    m.ops.emplace_back(std::move(op));
    m.pending = true;
    return 0;
  });
}

ZMR_API int ZMRsetobjectiven(ZMRmodel* handle, int index, int priority, double weight, double abstol,
                             double reltol, const char* name, double constant, int lnz, int* lind,
                             double* lval) {
  trace::record("ZMRsetobjectiven", "%d,%d,%g,%d", index, priority, weight, lnz);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    // Valid indices run from 0 to 999999. The limit matters because num_obj_after below grows to
    // index + 1.
    if (index < 0 || index >= kMaxObjectives) {
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid objective index " + std::to_string(index));
    }
    if ((code = check_objective_value(m, weight, "objective weight")) != 0) return code;
    // NaN needs its own test since NaN < 0 is false. An infinite tolerance passes.
    if (std::isnan(abstol) || std::isnan(reltol) || abstol < 0 || reltol < 0) {
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Objective tolerances must be non-negative numbers");
    }
    if ((code = check_objective_value(m, constant, "objective constant")) != 0) return code;
    if ((code = check_name(m, name)) != 0) return code;
    OpSetObjectiveN op{index, m.st(Kind::Var).total, Objective{}, {}};
    if ((code = take_terms(m, Kind::Var, lnz, lind, lval, "objective", op.linear)) != 0) return code;
    op.objective.priority = priority;
    op.objective.weight = weight;
    op.objective.abstol = abstol;
    op.objective.reltol = reltol;
    // Assigning a null pointer to a std::string is undefined, so a missing name becomes the empty
    // string.
    op.objective.name = name == nullptr ? "" : name;
    op.objective.constant = constant;
    m.ops.emplace_back(std::move(op));
    // Keeps the largest objective count requested so far. With a count of 2, index 3 raises it to
    // 4, which takes in index 2 as well; index 0 leaves it alone.
    m.num_obj_after = std::max(m.num_obj_after, index + 1);
    m.pending = true;
    return 0;
  });
}

// Queues the points for one variable. An empty operation is still queued when `npoints` is 0,
// since that is what carries the removal.
ZMR_API int ZMRsetpwlobj(ZMRmodel* handle, int var, int npoints, double* x, double* y) {
  trace::record("ZMRsetpwlobj", "%d,%d", var, npoints);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_indices(m, Kind::Var, 1, &var)) != 0) return code;
    // No points removes the variable's piecewise-linear objective.
    if (npoints != 0 && (code = check_pwl_points(m, npoints, x, y, ZMR_ERROR_INVALID_PIECEWISE_OBJ,
                                                 "piecewise-linear objective")) != 0)
      return code;
    OpSetPwl op{var, {}};
    // With zero points the check above was skipped and x and y may be null; the empty range then
    // reads nothing.
    op.points.x.assign(x, x + npoints);
    op.points.y.assign(y, y + npoints);
    m.ops.emplace_back(std::move(op));
    m.pending = true;
    return 0;
  });
}

// Queues changes to single matrix entries, where change k sets the pair (cind[k], vind[k]) to
// val[k]. The triples are copied in the caller's order without normalising, so zeros and repeated
// pairs reach the operation as given.
ZMR_API int ZMRchgcoeffs(ZMRmodel* handle, int numchgs, int* cind, int* vind, double* val) {
  trace::record("ZMRchgcoeffs", "%d", numchgs);
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = check_array(m, numchgs, cind, "constraint indices")) != 0) return code;
    if ((code = check_array(m, numchgs, vind, "variable indices")) != 0) return code;
    if ((code = check_array(m, numchgs, val, "values")) != 0) return code;
    if ((code = check_indices(m, Kind::Constr, numchgs, cind)) != 0) return code;
    if ((code = check_indices(m, Kind::Var, numchgs, vind)) != 0) return code;
    if ((code = check_coefs(m, numchgs, val, "matrix")) != 0) return code;
    // An empty change list succeeds without queuing an operation or marking the model as pending.
    if (numchgs == 0) return 0;
    OpChgCoeffs op;
    op.row.assign(cind, cind + numchgs);
    op.col.assign(vind, vind + numchgs);
    op.val.assign(val, val + numchgs);
    m.ops.emplace_back(std::move(op));
    m.pending = true;
    return 0;
  });
}

}  // extern "C"
