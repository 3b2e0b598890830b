// The shape of a quadratic constraint, which decides where it is solved and
// in what form.
#include "qshape.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "solve.h"
#include "zemlor_test.h"

namespace libzemlor::solve {

namespace {

// Convexity tests made, for the test hook.
std::atomic<long> g_convexity_tests{0};

// The test's tolerances, from the largest term: a pivot within `zero` of 0
// counts as 0, and a semidefinite matrix then has nothing larger than
// `entry` left in its row (|a_ij|^2 <= a_ii a_jj).
struct Tolerance {
  double zero = 0.0;
  double entry = 0.0;
};

// Swaps places p < q of a symmetric matrix kept as its lower triangle, row
// by row in an n x n array, where the places before p are eliminated.
void swap_symmetric(std::vector<double>& a, std::size_t n, std::size_t p, std::size_t q) {
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * n + j]; };
  std::swap(at(p, p), at(q, q));
  for (std::size_t k = p + 1; k < q; ++k) std::swap(at(k, p), at(q, k));
  for (std::size_t k = q + 1; k < n; ++k) std::swap(at(k, p), at(k, q));
}

// Columns of the dense test factored as one panel: the panel stays in cache
// while the rest of the matrix is updated with all its columns at once.
constexpr std::size_t kPanel = 32;

// Where the machine has them, the dense test's inner loop runs on its
// widest vector instructions (chosen when the library loads).
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define ZMR_WIDE_VECTORS __attribute__((target_clones("arch=haswell", "default")))
#else
#define ZMR_WIDE_VECTORS
#endif

// row[j] -= sum over the panel's columns p of w[p] * lt[p * n + j], for j in
// [from, to): four columns a pass, so that the row is read and written once
// for four.
ZMR_WIDE_VECTORS void subtract_panel(double* row, const double* w, const double* lt, std::size_t n,
                                     std::size_t width, std::size_t from, std::size_t to) {
  std::size_t p = 0;
  for (; p + 4 <= width; p += 4) {
    const double f0 = w[p], f1 = w[p + 1], f2 = w[p + 2], f3 = w[p + 3];
    const double *l0 = lt + p * n, *l1 = l0 + n, *l2 = l1 + n, *l3 = l2 + n;
    for (std::size_t j = from; j < to; ++j) row[j] -= f0 * l0[j] + f1 * l1[j] + f2 * l2[j] + f3 * l3[j];
  }
  for (; p < width; ++p) {
    const double f = w[p];
    const double* l = lt + p * n;
    for (std::size_t j = from; j < to; ++j) row[j] -= f * l[j];
  }
}

// LDL' with the largest diagonal as pivot, on the lower triangle of a dense
// matrix (n x n, row by row), a panel at a time. Once every pivot left is
// within the zero tolerance, the matrix is semidefinite only if what is left
// vanishes.
bool dense_psd(std::vector<double>& a, std::size_t n, const Tolerance& tol) {
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * n + j]; };
  // The panel's columns: w(i, c) = l_i d_c row by row, lt(c, i) = l_i.
  std::vector<double> w(n * kPanel), lt(kPanel * n), dd(n), col(kPanel);
  for (std::size_t first = 0; first < n; first += kPanel) {
    const std::size_t width = std::min(kPanel, n - first);
    for (std::size_t i = first; i < n; ++i) dd[i] = at(i, i);
    for (std::size_t c = 0; c < width; ++c) {
      const std::size_t step = first + c;
      std::size_t best = step;
      for (std::size_t i = step + 1; i < n; ++i) {
        if (dd[i] > dd[best]) best = i;
      }
      if (best != step) {
        swap_symmetric(a, n, step, best);
        std::swap(dd[step], dd[best]);
        for (std::size_t p = 0; p < c; ++p) {
          std::swap(w[step * kPanel + p], w[best * kPanel + p]);
          std::swap(lt[p * n + step], lt[p * n + best]);
        }
      }
      const double d = dd[step];
      if (d < -tol.zero) return false;
      if (d <= tol.zero) {
        for (std::size_t i = step; i < n; ++i) {
          if (dd[i] < -tol.zero) return false;
          for (std::size_t j = step; j < i; ++j) {
            double v = at(i, j);
            for (std::size_t p = 0; p < c; ++p) v -= w[i * kPanel + p] * lt[p * n + j];
            if (std::fabs(v) > tol.entry) return false;
          }
        }
        return true;
      }
      for (std::size_t p = 0; p < c; ++p) col[p] = lt[p * n + step];
      for (std::size_t i = step + 1; i < n; ++i) {
        double v = at(i, step);
        const double* wi = &w[i * kPanel];
        for (std::size_t p = 0; p < c; ++p) v -= wi[p] * col[p];
        w[i * kPanel + c] = v;
        lt[c * n + i] = v / d;
        dd[i] -= v * (v / d);
      }
    }
    // The rest of the matrix less the panel's part.
    for (std::size_t i = first + width; i < n; ++i) {
      subtract_panel(&at(i, 0), &w[i * kPanel], lt.data(), n, width, first + width, i + 1);
    }
  }
  return true;
}

// A symmetric matrix over n variables: its diagonal and, row by row, the
// entries off it (both triangles, one entry per pair, in column order).
struct Symmetric {
  std::size_t n = 0;
  std::vector<double> diag;
  std::vector<std::size_t> start;
  std::vector<int> index;
  std::vector<double> value;
};

// Beyond this size the dense test costs too much; HiGHS's own checks then
// decide (it reports failure rather than a wrong optimum).
constexpr std::size_t kLargestDense = 3000;

// A pivot of the sparse elimination keeps at least this share of its
// variable's own diagonal: a smaller one has lost its digits to
// cancellation, and what follows from it could make a semidefinite matrix
// look indefinite (or the reverse). Such a variable waits for the dense
// block, where the largest diagonal goes first.
constexpr double kStablePivot = 1e-3;

// An entry of the elimination graph: the other variable and the value of
// the pair in what is left of the matrix.
struct Link {
  int other;
  double value;
};

// Whether the eliminations so far prove the matrix not semidefinite beyond
// the tolerance: the direction z with z_v = 1 along which they say it
// curves down by the pivot of v, tested on the matrix itself (z'Az below
// -zero z'z by more than its rounding). A pivot order chosen for sparsity
// can show a large negative pivot on a matrix that is semidefinite within
// the tolerance (one a rounding away from singular): only the test on the
// matrix tells.
bool refuted(const Symmetric& a, const std::vector<int>& eliminated,
             const std::vector<std::vector<Link>>& column, int v, const Tolerance& tol) {
  std::vector<double> z(a.n, 0.0);
  z[static_cast<std::size_t>(v)] = 1.0;
  for (std::size_t k = eliminated.size(); k-- > 0;) {
    const std::size_t j = static_cast<std::size_t>(eliminated[k]);
    double s = 0.0;
    for (const Link& l : column[j]) s += l.value * z[static_cast<std::size_t>(l.other)];
    z[j] = -s;
  }
  double curve = 0.0, size = 0.0, norm = 0.0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < a.n; ++i) {
    if (z[i] == 0.0) continue;
    double row = a.diag[i] * z[i], magnitude = std::fabs(row);
    for (std::size_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const double t = a.value[e] * z[static_cast<std::size_t>(a.index[e])];
      row += t;
      magnitude += std::fabs(t);
    }
    longest = std::max(longest, a.start[i + 1] - a.start[i] + 1);
    curve += z[i] * row;
    size += std::fabs(z[i]) * magnitude;
    norm += z[i] * z[i];
  }
  const double rounding =
      4.0 * std::numeric_limits<double>::epsilon() * static_cast<double>(longest + a.n) * size;
  return curve < -tol.zero * norm - rounding;
}

// LDL' of a sparse symmetric matrix by elimination on its graph, the
// variable of least degree first (the fill-reducing rule of minimum degree)
// among those whose pivot is stable. A pivot within the tolerance of zero
// leaves its variable out, provided its links vanish; one below zero
// refutes the matrix where the matrix itself shows it. The variables left
// where they are densely linked (the next has links to two fifths of them)
// or once the work passes a budget, and those whose pivot was unstable or
// failed without proof, are factored as a dense block with the largest
// diagonal as pivot. 1 semidefinite, 0 not, -1 undecided (the dense block
// is too large, or failed: the dense test of the whole matrix decides).
int sparse_psd(const Symmetric& a, const Tolerance& tol) {
  const std::size_t n = a.n;
  std::vector<std::vector<Link>> adj(n);
  std::vector<double> diag = a.diag;
  using Entry = std::pair<std::size_t, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  for (std::size_t v = 0; v < n; ++v) {
    for (std::size_t e = a.start[v]; e < a.start[v + 1]; ++e) adj[v].push_back({a.index[e], a.value[e]});
    std::sort(adj[v].begin(), adj[v].end(), [](const Link& x, const Link& y) { return x.other < y.other; });
    queue.emplace(adj[v].size(), static_cast<int>(v));
  }
  // The order and the eliminations may cost what a tenth of the dense
  // factor of the largest dense block would.
  const double budget = 1e7 + 0.1 * std::pow(static_cast<double>(std::min(n, kLargestDense)), 3) / 6.0;
  enum : char { kLeft, kGone, kWaiting };
  std::vector<char> state(n, kLeft);
  std::vector<Link> merged;
  // The factor's columns (l_uv for each u linked to v when v went), in the
  // order of elimination.
  std::vector<std::vector<Link>> column(n);
  std::vector<int> eliminated;
  std::size_t left = n;
  double work = 0.0;
  while (!queue.empty()) {
    const auto [degree, v] = queue.top();
    const std::size_t vv = static_cast<std::size_t>(v);
    if (state[vv] != kLeft || degree != adj[vv].size()) {
      queue.pop();
      continue;
    }
    if (5 * degree >= 2 * (left - 1) || work > budget) break;
    queue.pop();
    std::vector<Link>& near = adj[vv];
    const double d = diag[vv];
    bool wait = d > tol.zero && d < kStablePivot * a.diag[vv];
    if (d < -tol.zero) {
      if (refuted(a, eliminated, column, v, tol)) return 0;
      wait = true;
    } else if (d <= tol.zero) {
      for (const Link& l : near) wait = wait || std::fabs(l.value) > tol.entry;
    }
    if (wait) {
      state[vv] = kWaiting;
      continue;
    }
    state[vv] = kGone;
    --left;
    work += static_cast<double>(near.size()) * static_cast<double>(near.size());
    // The neighbours of v become a clique less what v carried between
    // them; v leaves the graph (alone, for a pivot taken as zero).
    const bool zero = d <= tol.zero;
    for (const Link& l : near) {
      const std::size_t u = static_cast<std::size_t>(l.other);
      std::vector<Link>& links = adj[u];
      if (zero) {
        links.erase(std::find_if(links.begin(), links.end(), [v](const Link& x) { return x.other == v; }));
        if (state[u] == kLeft) queue.emplace(links.size(), static_cast<int>(u));
        continue;
      }
      const double f = l.value / d;
      diag[u] -= f * l.value;
      merged.clear();
      auto x = links.begin(), y = near.begin();
      while (x != links.end() || y != near.end()) {
        Link w;
        if (y == near.end() || (x != links.end() && x->other < y->other)) {
          w = *x++;
        } else if (x == links.end() || y->other < x->other) {
          w = {y->other, -f * y->value};
          ++y;
        } else {
          w = {x->other, x->value - f * y->value};
          ++x;
          ++y;
        }
        if (w.other != v && static_cast<std::size_t>(w.other) != u) merged.push_back(w);
      }
      work += static_cast<double>(merged.size());
      links.swap(merged);
      if (state[u] == kLeft) queue.emplace(links.size(), static_cast<int>(u));
    }
    eliminated.push_back(v);
    if (!zero) {
      for (Link& l : near) l.value /= d;
      column[vv].swap(near);
    }
    std::vector<Link>().swap(near);
  }
  // What is left, as a dense block.
  std::vector<int> place(n, -1);
  std::size_t m = 0;
  for (std::size_t v = 0; v < n; ++v) {
    if (state[v] != kGone) place[v] = static_cast<int>(m++);
  }
  if (m == 0) return 1;
  if (m > kLargestDense) return -1;
  std::vector<double> block(m * m, 0.0);
  for (std::size_t v = 0; v < n; ++v) {
    if (place[v] < 0) continue;
    const std::size_t i = static_cast<std::size_t>(place[v]);
    block[i * m + i] = diag[v];
    for (const Link& l : adj[v]) {
      const int j = place[static_cast<std::size_t>(l.other)];
      if (j >= 0 && static_cast<std::size_t>(j) < i) block[i * m + static_cast<std::size_t>(j)] = l.value;
    }
  }
  return dense_psd(block, m, tol) ? 1 : -1;
}

// The semidefiniteness of one connected part of a form: its variables
// `vars` (numbered as in `diag`), its `count` off-diagonal terms `ids` among
// `terms`, read through `number` (a model variable's number in `diag`),
// `local` a scratch of the size of `diag`. Sparse where that fills little,
// dense otherwise.
bool part_psd(const std::vector<QTerm>& terms, const std::size_t* ids, std::size_t count,
              const std::vector<int>& vars, const std::vector<int>& number, const std::vector<double>& diag,
              std::vector<int>& local, const Tolerance& tol) {
  const std::size_t n = vars.size();
  for (std::size_t k = 0; k < n; ++k) local[static_cast<std::size_t>(vars[k])] = static_cast<int>(k);
  auto at = [&](int var) {
    return static_cast<std::size_t>(local[static_cast<std::size_t>(number[static_cast<std::size_t>(var)])]);
  };
  if (n > 32 && count <= n * n / 20) {
    Symmetric s;
    s.n = n;
    s.diag.resize(n);
    for (std::size_t k = 0; k < n; ++k) s.diag[k] = diag[static_cast<std::size_t>(vars[k])];
    s.start.assign(n + 1, 0);
    for (const std::size_t* id_at = ids; id_at != ids + count; ++id_at) {
      const std::size_t id = *id_at;
      ++s.start[at(terms[id].row) + 1];
      ++s.start[at(terms[id].col) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) s.start[i + 1] += s.start[i];
    s.index.resize(s.start[n]);
    s.value.resize(s.start[n]);
    std::vector<std::size_t> fill(s.start.begin(), s.start.end() - 1);
    for (const std::size_t* id_at = ids; id_at != ids + count; ++id_at) {
      const std::size_t id = *id_at;
      const std::size_t i = at(terms[id].row), j = at(terms[id].col);
      const double v = 0.5 * terms[id].val;
      s.index[fill[i]] = static_cast<int>(j);
      s.value[fill[i]++] = v;
      s.index[fill[j]] = static_cast<int>(i);
      s.value[fill[j]++] = v;
    }
    // One entry per pair: repeated terms add up.
    std::vector<std::size_t> seen(n, SIZE_MAX);
    std::size_t out = 0, from = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t begin = out;
      for (std::size_t e = from; e < s.start[i + 1]; ++e) {
        const std::size_t j = static_cast<std::size_t>(s.index[e]);
        if (seen[j] != SIZE_MAX && seen[j] >= begin) {
          s.value[seen[j]] += s.value[e];
        } else {
          seen[j] = out;
          s.index[out] = s.index[e];
          s.value[out++] = s.value[e];
        }
      }
      from = s.start[i + 1];
      s.start[i + 1] = out;
    }
    s.index.resize(out);
    s.value.resize(out);
    const int verdict = sparse_psd(s, tol);
    if (verdict >= 0) return verdict == 1;
  }
  if (n > kLargestDense) return true;
  std::vector<double> dense(n * n, 0.0);
  for (std::size_t k = 0; k < n; ++k) dense[k * n + k] = diag[static_cast<std::size_t>(vars[k])];
  for (const std::size_t* id_at = ids; id_at != ids + count; ++id_at) {
    const std::size_t id = *id_at;
    std::size_t i = at(terms[id].row), j = at(terms[id].col);
    if (i < j) std::swap(i, j);
    dense[i * n + j] += 0.5 * terms[id].val;
  }
  return dense_psd(dense, n, tol);
}

}  // namespace

// Semidefiniteness of the quadratic form over the variables that appear in
// it, made by part: a diagonal entry below zero refutes it, a diagonally
// dominant part is semidefinite, and each other connected part is factored
// (LDL' in a fill-reducing order, or dense with the largest diagonal as
// pivot). Exact enough for the convexity test HiGHS itself does not make
// before it solves.
bool is_psd(const std::vector<QTerm>& terms) {
  g_convexity_tests.fetch_add(1, std::memory_order_relaxed);
  if (terms.empty()) return true;
  int top = 0;
  double scale = 0.0;
  for (const QTerm& t : terms) {
    top = std::max({top, t.row, t.col});
    scale = std::max(scale, std::fabs(t.val));
  }
  Tolerance tol;
  tol.zero = 1e-9 * std::max(1.0, scale);
  tol.entry = std::sqrt(tol.zero) * std::max(1.0, std::sqrt(scale));
  // The variables in the form, numbered in order.
  std::vector<int> number(static_cast<std::size_t>(top) + 1, -1);
  for (const QTerm& t : terms)
    number[static_cast<std::size_t>(t.row)] = number[static_cast<std::size_t>(t.col)] = 0;
  std::size_t n = 0;
  for (int& k : number) {
    if (k == 0) k = static_cast<int>(n++);
  }
  auto num = [&number](int var) { return static_cast<std::size_t>(number[static_cast<std::size_t>(var)]); };
  // The diagonal, each row's sum of the sizes off it (repeated terms apart,
  // which only makes it larger), and the connected parts by union-find.
  std::vector<double> diag(n, 0.0), off(n, 0.0);
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  auto find = [&root](std::size_t v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  for (const QTerm& t : terms) {
    const std::size_t i = num(t.row), j = num(t.col);
    if (i == j) {
      diag[i] += t.val;
      continue;
    }
    off[i] += 0.5 * std::fabs(t.val);
    off[j] += 0.5 * std::fabs(t.val);
    const std::size_t x = find(i), y = find(j);
    if (x != y) root[std::max(x, y)] = std::min(x, y);
  }
  // A diagonal entry below zero refutes the form; a part whose diagonal
  // outweighs the rest row by row is semidefinite.
  std::vector<char> dominant(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (diag[i] < -tol.zero) return false;
    root[i] = find(i);
    dominant[root[i]] = dominant[root[i]] && diag[i] >= off[i];
  }
  // The off-diagonal terms of each part still to factor, part by part.
  std::vector<std::size_t> first(n + 1, 0);
  for (const QTerm& t : terms) {
    const std::size_t i = num(t.row);
    if (i != num(t.col) && !dominant[root[i]]) ++first[root[i] + 1];
  }
  for (std::size_t r = 0; r < n; ++r) first[r + 1] += first[r];
  if (first[n] == 0) return true;
  std::vector<std::size_t> ids(first[n]);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < terms.size(); ++k) {
      const std::size_t i = num(terms[k].row);
      if (i != num(terms[k].col) && !dominant[root[i]]) ids[fill[root[i]]++] = k;
    }
  }
  std::vector<std::vector<int>> vars(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (first[root[i] + 1] > first[root[i]]) vars[root[i]].push_back(static_cast<int>(i));
  }
  std::vector<int> local(n);
  for (std::size_t r = 0; r < n; ++r) {
    if (first[r + 1] == first[r]) continue;
    if (!part_psd(terms, &ids[first[r]], first[r + 1] - first[r], vars[r], number, diag, local, tol))
      return false;
  }
  return true;
}

QShape qconstr_shape(const QConstr& qc, const ModelData& m, ConeForm* cone) {
  if (qc.q.empty()) return QShape::Linear;
  if (qc.sense == '=') return QShape::Nonconvex;
  // In "<=" form: a ">=" constraint is negated.
  const double f = qc.sense == '>' ? -1.0 : 1.0;
  std::vector<QTerm> q = qc.q;
  for (QTerm& t : q) t.val *= f;
  if (is_psd(q)) return QShape::Convex;
  bool linear = false;
  for (double v : qc.lval) linear = linear || v != 0.0;
  if (linear || f * qc.rhs != 0.0) return QShape::Nonconvex;
  ConeForm form;
  int neg = -1, cross = -1;
  double neg_coef = 0.0;
  for (std::size_t k = 0; k < q.size(); ++k) {
    const QTerm& t = q[k];
    if (t.row == t.col && t.val > 0) {
      form.x.push_back(t.row);
      form.x2.push_back(-1);
      form.w.push_back(t.val);
    } else if (t.row == t.col && t.val < 0 && neg < 0 && cross < 0) {
      neg = t.row;
      neg_coef = -t.val;
    } else if (t.row != t.col && t.val < 0 && cross < 0 && neg < 0) {
      cross = static_cast<int>(k);
    } else if (t.val != 0.0) {
      return QShape::Nonconvex;
    }
  }
  auto nonneg = [&m](int j) { return m.lb[j] >= 0.0; };
  if (neg >= 0 && nonneg(neg)) {
    form.t = {neg};
    form.s = {std::sqrt(neg_coef)};
    if (cone != nullptr) *cone = form;
    return QShape::Cone;
  }
  if (cross >= 0) {
    const QTerm& t = q[static_cast<std::size_t>(cross)];
    if (!nonneg(t.row) || !nonneg(t.col)) return QShape::Nonconvex;
    // x'Ax <= c y z  <=>  sqrt(4 x'Ax / c + (y - z)^2) <= y + z.
    const double c = -t.val;
    for (double& w : form.w) w *= 4.0 / c;
    form.x.push_back(t.row);
    form.x2.push_back(t.col);
    form.w.push_back(1.0);
    form.t = {t.row, t.col};
    form.s = {1.0, 1.0};
    if (cone != nullptr) *cone = form;
    return QShape::Rotated;
  }
  return QShape::Nonconvex;
}

}  // namespace libzemlor::solve

extern "C" {

ZMR_API int ZMRtest_convexitytests(void) {
  return static_cast<int>(libzemlor::solve::g_convexity_tests.load(std::memory_order_relaxed));
}

ZMR_API int ZMRtest_psd(int nterms, const int* row, const int* col, const double* val) {
  std::vector<libzemlor::QTerm> terms(static_cast<std::size_t>(nterms < 0 ? 0 : nterms));
  for (std::size_t k = 0; k < terms.size(); ++k) terms[k] = {row[k], col[k], val[k]};
  try {
    return libzemlor::solve::is_psd(terms) ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
