// Singular vectors and the condition number of the basis matrix of a solved
// LP, by one-sided Jacobi.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "entry.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

// Dense column-major square matrix.
struct Dense {
  int n;
  std::vector<double> a;
  double* col(int j) { return a.data() + static_cast<std::size_t>(j) * n; }
};

// One-sided Jacobi on the columns of `m`: afterwards the columns are
// orthogonal and `v` holds the right singular vectors. Returns the index of
// the smallest column norm (the smallest singular value).
int jacobi(Dense& m, Dense& v) {
  const int n = m.n;
  v.n = n;
  v.a.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j) v.col(j)[j] = 1.0;
  for (int sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        double *ap = m.col(p), *aq = m.col(q);
        double alpha = 0, beta = 0, gamma = 0;
        for (int i = 0; i < n; ++i) {
          alpha += ap[i] * ap[i];
          beta += aq[i] * aq[i];
          gamma += ap[i] * aq[i];
        }
        if (gamma == 0.0 || std::fabs(gamma) <= 1e-15 * std::sqrt(alpha * beta)) continue;
        rotated = true;
        double zeta = (beta - alpha) / (2.0 * gamma);
        double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
        double *vp = v.col(p), *vq = v.col(q);
        for (int i = 0; i < n; ++i) {
          double x = ap[i], y = aq[i];
          ap[i] = c * x - s * y;
          aq[i] = s * x + c * y;
          x = vp[i];
          y = vq[i];
          vp[i] = c * x - s * y;
          vq[i] = s * x + c * y;
        }
      }
    }
    if (!rotated) break;
  }
  int best = 0;
  double best_norm = INFINITY;
  for (int j = 0; j < n; ++j) {
    double norm = 0;
    for (int i = 0; i < n; ++i) norm += m.col(j)[i] * m.col(j)[i];
    if (norm < best_norm) {
      best_norm = norm;
      best = j;
    }
  }
  return best;
}

// One entry of a basis matrix: row, column, value.
struct BasisEntry {
  int row;
  int col;
  double val;
};

// The entries of the basis matrix of the stored basis, in the order they
// are written: basic structural columns, then the slack columns of basic
// rows. False when the basis is not square.
bool basis_entries(const ModelData& m, const std::vector<double>& vb, const std::vector<double>& cb,
                   std::vector<BasisEntry>& out) {
  const int n = m.st(Kind::Var).updated, rows = m.st(Kind::Constr).updated;
  int k = 0;
  std::vector<int> col_of(static_cast<std::size_t>(n), -1);
  for (int j = 0; j < n; ++j) {
    if (vb[static_cast<std::size_t>(j)] == ZMR_BASIC) col_of[static_cast<std::size_t>(j)] = k++;
  }
  if (k > rows) return false;
  for (int i = 0; i < rows; ++i) {
    const StoredRow& row = m.rows[i];
    for (std::size_t e = 0; e < row.ind.size(); ++e) {
      int c = col_of[static_cast<std::size_t>(row.ind[e])];
      if (c >= 0) out.push_back({i, c, row.val[e]});
    }
  }
  for (int i = 0; i < rows; ++i) {
    if (cb[static_cast<std::size_t>(i)] == ZMR_BASIC) {
      if (k < rows) out.push_back({i, k, 1.0});
      ++k;
    }
  }
  return k == rows;
}

void fill_dense(int rows, const std::vector<BasisEntry>& entries, Dense& b) {
  b.n = rows;
  b.a.assign(static_cast<std::size_t>(rows) * rows, 0.0);
  for (const BasisEntry& e : entries) b.col(e.col)[e.row] = e.val;
}

// The basis matrix of the stored basis; false when it is not square.
bool basis_matrix(const Model& m, const std::vector<double>& vb, const std::vector<double>& cb, Dense& b) {
  std::vector<BasisEntry> entries;
  if (!basis_entries(m, vb, cb, entries)) return false;
  fill_dense(m.st(Kind::Constr).updated, entries, b);
  return true;
}

// The condition number of a basis matrix: the ratio of its largest and
// smallest singular values.
double condition_number(int rows, const std::vector<BasisEntry>& entries) {
  Dense b{0, {}}, v{0, {}};
  fill_dense(rows, entries, b);
  jacobi(b, v);
  double lo = INFINITY, hi = 0.0;
  for (int j = 0; j < rows; ++j) {
    double norm = 0;
    for (int i = 0; i < rows; ++i) norm += b.col(j)[i] * b.col(j)[i];
    norm = std::sqrt(norm);
    lo = std::min(lo, norm);
    hi = std::max(hi, norm);
  }
  return lo > 0 ? hi / lo : kInfinity;
}

}  // namespace
}  // namespace libzemlor

namespace libzemlor::solve {

void store_kappa(Model& m) {
  const int rows = m.st(Kind::Constr).updated;
  auto vb = m.results.element.find(attr_index(AttrId::VBasis));
  auto cb = m.results.element.find(attr_index(AttrId::CBasis));
  // The dense computation is kept for small bases; larger ones answer
  // "not available" rather than slow every read down.
  if (rows == 0 || rows > kKappaLimit || vb == m.results.element.end() || cb == m.results.element.end()) {
    return;
  }
  // The decomposition costs far more than a small LP's solve, and most
  // solves never read Kappa: the first read gathers the basis matrix from
  // the model's rows and the stored basis and computes it. Both are read
  // where they are, which holds because the computation lives in the
  // results: an update that changes the model discards them (a copy of the
  // model takes none), and nothing rewrites the stored basis while they
  // stand.
  static const int kKappa = attr_index(AttrId::Kappa), kKappaExact = attr_index(AttrId::KappaExact);
  static const int kVBasis = attr_index(AttrId::VBasis), kCBasis = attr_index(AttrId::CBasis);
  const Model* model = &m;
  static const int kAttrs[] = {kKappa, kKappaExact};
  m.results.deferred.push_back(std::make_shared<DeferredResults>(kAttrs, [rows, model](ResultValues& out) {
    const ResultValues& in = model->results;
    auto vbasis = in.element.find(kVBasis), cbasis = in.element.find(kCBasis);
    std::vector<BasisEntry> entries;
    if (vbasis == in.element.end() || cbasis == in.element.end() || model->st(Kind::Constr).updated != rows ||
        static_cast<std::size_t>(model->st(Kind::Var).updated) > vbasis->second.size() ||
        static_cast<std::size_t>(rows) > cbasis->second.size() ||
        !basis_entries(*model, vbasis->second, cbasis->second, entries))
      return;
    const double kappa = condition_number(rows, entries);
    out.scalar[kKappa] = kappa;
    out.scalar[kKappaExact] = kappa;
  }));
}

}  // namespace libzemlor::solve

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRsingularvectors(ZMRmodel* handle, double* u, double* v) {
  trace::record("ZMRsingularvectors");
  return guarded_model(handle, [&](Model& m) -> int {
    const int n = m.st(Kind::Var).updated, rows = m.st(Kind::Constr).updated;
    if (rows == 0) return 0;
    if (u == nullptr || v == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No output buffer");
    bool mip = m.st(Kind::SOS).updated > 0 || m.st(Kind::GenConstr).updated > 0;
    for (int j = 0; j < n && !mip; ++j) mip = m.vtype[j] != 'C';
    if (mip) return m.fail(ZMR_ERROR_NOT_FOR_MIP, "Singular vectors need a continuous model");
    static const int kVBasis = attr_index(AttrId::VBasis), kCBasis = attr_index(AttrId::CBasis);
    auto vb = m.results.element.find(kVBasis), cb = m.results.element.find(kCBasis);
    if (vb == m.results.element.end() || cb == m.results.element.end() ||
        static_cast<int>(vb->second.size()) < n || static_cast<int>(cb->second.size()) < rows) {
      return m.fail(ZMR_ERROR_DATA_NOT_AVAILABLE, "Singular vectors need an LP basis");
    }
    try {
      Dense b{rows, {}};
      if (!basis_matrix(m, vb->second, cb->second, b)) {
        return m.fail(ZMR_ERROR_DATA_NOT_AVAILABLE, "The stored basis is not a full basis");
      }
      Dense bt{rows, std::vector<double>(b.a.size())};
      for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < rows; ++j) bt.col(i)[j] = b.col(j)[i];
      }
      Dense original = b, right, left;
      int jr = jacobi(b, right);
      int jl = jacobi(bt, left);
      double* vr = right.col(jr);
      // u = B v / sigma keeps the pair consistent; a singular basis takes
      // its left null vector instead.
      std::vector<double> bv(static_cast<std::size_t>(rows), 0.0);
      double sigma = 0;
      for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < rows; ++i) bv[static_cast<std::size_t>(i)] += original.col(j)[i] * vr[j];
      }
      for (double x : bv) sigma += x * x;
      sigma = std::sqrt(sigma);
      for (int i = 0; i < rows; ++i) {
        v[i] = vr[i];
        u[i] = sigma > 1e-300 ? bv[static_cast<std::size_t>(i)] / sigma : left.col(jl)[i];
      }
      return 0;
    } catch (const std::bad_alloc&) {
      return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory computing singular vectors");
    }
  });
}

}  // extern "C"
