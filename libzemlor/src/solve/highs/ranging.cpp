// LP ranging (the SA attributes), computed on their first read from the
// HiGHS instance that solved the LP: ranging costs about as much as a small
// LP's solve, and most solves are never asked for it.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <memory>
#include <new>
#include <vector>

#include "highs.h"
#include "solve/engine.h"

namespace libzemlor::solve {

namespace {

void silent(int, const char*, const HighsCallbackDataOut*, HighsCallbackDataIn*, void*) {}

double bounded(double v) { return from_bound(std::isfinite(v) ? v : (v > 0 ? kHighsInf : -kHighsInf)); }

constexpr int kSAObjLow = attr_index(AttrId::SAObjLow), kSAObjUp = attr_index(AttrId::SAObjUp),
              kSALBLow = attr_index(AttrId::SALBLow), kSALBUp = attr_index(AttrId::SALBUp),
              kSAUBLow = attr_index(AttrId::SAUBLow), kSAUBUp = attr_index(AttrId::SAUBUp),
              kSARHSLow = attr_index(AttrId::SARHSLow), kSARHSUp = attr_index(AttrId::SARHSUp);

// What the ranging needs of the solve besides the instance: the point, the
// columns' basis, the rows' activities, bounds and basis, the sizes and the
// sense. The point, activities and basis of a solve whose own instance is
// ranged are read from it at the first read (read_run).
struct RangedSolve {
  std::vector<double> x;
  std::vector<HighsInt> col_basis;
  std::vector<double> row_activity, row_lower, row_upper;
  std::vector<HighsInt> row_basis;
  int n = 0, nc = 0;
  double sign = 1.0;
};

// Ranges the instance's LP and stores the SA attributes in the model's
// sense; nothing when HiGHS gives no ranging.
void range(void* highs, const RangedSolve& s, ResultValues& r) {
  const auto nc = static_cast<std::size_t>(Highs_getNumCol(highs));
  const auto nr = static_cast<std::size_t>(Highs_getNumRow(highs));
  std::vector<double> cu(nc), cuo(nc), cd(nc), cdo(nc), bu(nc), buo(nc), bd(nc), bdo(nc);
  std::vector<HighsInt> i1(nc), i2(nc), i3(nc), i4(nc), i5(nc), i6(nc), i7(nc), i8(nc);
  std::vector<double> ru(nr), ruo(nr), rd(nr), rdo(nr);
  std::vector<HighsInt> r1(nr), r2(nr), r3(nr), r4(nr);
  if (Highs_getRanging(highs, cu.data(), cuo.data(), i1.data(), i2.data(), cd.data(), cdo.data(), i3.data(),
                       i4.data(), bu.data(), buo.data(), i5.data(), i6.data(), bd.data(), bdo.data(),
                       i7.data(), i8.data(), ru.data(), ruo.data(), r1.data(), r2.data(), rd.data(),
                       rdo.data(), r3.data(), r4.data()) == kHighsStatusError) {
    return;
  }
  const int n = s.n, m = s.nc;
  if (static_cast<int>(nc) < n || static_cast<int>(nr) < m) return;
  std::vector<double> olo(n), oup(n), lblo(n), lbup(n), ublo(n), ubup(n), rlo(m), rup(m);
  for (int j = 0; j < n; ++j) {
    auto i = static_cast<std::size_t>(j);
    // HiGHS ranged the model's own costs: a maximisation's ranges are
    // mirrored into the minimised terms and back.
    olo[i] = s.sign > 0 ? bounded(cd[i]) : -bounded(0.0 - cd[i]);
    oup[i] = s.sign > 0 ? bounded(cu[i]) : -bounded(0.0 - cu[i]);
    const bool at_lower = !s.col_basis.empty() && s.col_basis[i] == kHighsBasisStatusLower;
    const bool at_upper = !s.col_basis.empty() && s.col_basis[i] == kHighsBasisStatusUpper;
    lblo[i] = at_lower ? bounded(bd[i]) : -kInfinity;
    lbup[i] = at_lower ? bounded(bu[i]) : s.x[i];
    ublo[i] = at_upper ? bounded(bd[i]) : s.x[i];
    ubup[i] = at_upper ? bounded(bu[i]) : kInfinity;
  }
  const bool rows_known = s.row_basis.size() >= static_cast<std::size_t>(m) &&
                          s.row_activity.size() >= static_cast<std::size_t>(m) &&
                          s.row_lower.size() >= static_cast<std::size_t>(m);
  for (int k = 0; k < m; ++k) {
    auto i = static_cast<std::size_t>(k);
    rlo[i] = bounded(rd[i]);
    rup[i] = bounded(ru[i]);
    if (!rows_known || s.row_basis[i] != kHighsBasisStatusBasic) continue;
    // A row whose slack is basic keeps the basis while its right-hand side
    // stays on the far side of the activity: what HiGHS ranges for such a
    // row is the activity's own movement, not its bound's.
    const double act = s.row_activity[i];
    const bool has_lower = s.row_lower[i] > -kHighsInf, has_upper = s.row_upper[i] < kHighsInf;
    if (has_upper && !has_lower) {
      rlo[i] = act;
      rup[i] = kInfinity;
    } else if (has_lower && !has_upper) {
      rlo[i] = -kInfinity;
      rup[i] = act;
    } else if (has_lower && has_upper && s.row_lower[i] == s.row_upper[i]) {
      rlo[i] = rup[i] = s.row_lower[i];
    }
  }
  // A zero range bound reads 0.0 whatever sign the arithmetic gave it.
  for (std::vector<double>* v : {&olo, &oup, &lblo, &lbup, &ublo, &ubup, &rlo, &rup}) {
    for (double& x : *v) x += 0.0;
  }
  r.element[kSAObjLow] = std::move(olo);
  r.element[kSAObjUp] = std::move(oup);
  r.element[kSALBLow] = std::move(lblo);
  r.element[kSALBUp] = std::move(lbup);
  r.element[kSAUBLow] = std::move(ublo);
  r.element[kSAUBUp] = std::move(ubup);
  r.element[kSARHSLow] = std::move(rlo);
  r.element[kSARHSUp] = std::move(rup);
}

// The point, row activities and basis the instance's run ended with, which
// it still holds at the first read of the ranging: the instance is ranged
// only while the results of its solve stand, and a solve that could change
// it discards them first, so that nothing else runs on it meanwhile. False
// when it gives none.
bool read_run(void* highs, RangedSolve& s) {
  const auto nc = static_cast<std::size_t>(Highs_getNumCol(highs));
  const auto nr = static_cast<std::size_t>(Highs_getNumRow(highs));
  std::vector<double> col_value(nc, 0.0), row_value(nr, 0.0);
  std::vector<HighsInt> col_basis(nc, 0), row_basis(nr, 0);
  if (nc < static_cast<std::size_t>(s.n) || nr < static_cast<std::size_t>(s.nc) ||
      Highs_getSolution(highs, col_value.data(), nullptr, row_value.data(), nullptr) == kHighsStatusError ||
      Highs_getBasis(highs, col_basis.data(), row_basis.data()) == kHighsStatusError)
    return false;
  col_value.resize(static_cast<std::size_t>(s.n));
  row_value.resize(static_cast<std::size_t>(s.nc));
  row_basis.resize(static_cast<std::size_t>(s.nc));
  s.x = std::move(col_value);
  s.col_basis = std::move(col_basis);
  s.row_activity = std::move(row_value);
  s.row_basis = std::move(row_basis);
  return true;
}

// What a fresh instance needs to hold a solved LP again: the problem and
// the optimal basis HiGHS ended with.
struct Reload {
  Built built;  // the problem, its sense and constant
  std::vector<HighsInt> col_basis, row_basis;
};

// A fresh instance with the LP solved again from its optimal basis, which
// HiGHS confirms without iterating; nullptr where it does not end optimal.
std::shared_ptr<HighsInstance> reload(const Reload& r) {
  auto highs = std::make_shared<HighsInstance>();
  void* h = highs->get();
  Highs_setCallback(h, silent, nullptr);
  Highs_setBoolOptionValue(h, "output_flag", 0);
  if (!pass(h, r.built) || Highs_setBasis(h, r.col_basis.data(), r.row_basis.data()) == kHighsStatusError) {
    return nullptr;
  }
  HighsRunThreads workers(-1);
  Highs_setIntOptionValue(h, "threads", workers.threads());
  if (workers.run(h, Highs_run) == kHighsStatusError || Highs_getModelStatus(h) != kHighsModelStatusOptimal) {
    return nullptr;
  }
  return highs;
}

}  // namespace

void defer_ranging(RunReport& out, const std::shared_ptr<HighsInstance>& highs, const Outcome& o,
                   const Built& b, const ParamValues& params) {
  if (highs == nullptr || out.solutions.empty() || b.is_mip || !b.q.empty() ||
      o.model_status != kHighsModelStatusOptimal || o.basis_validity == 0 ||
      static_cast<std::size_t>(b.problem.num_cols() + b.problem.num_rows()) > kRangingLimit ||
      b.problem.num_rows() == 0) {
    // Without rows there is nothing HiGHS ranges (it has no simplex basis).
    return;
  }
  // The instance outlives its solve's session: its log goes nowhere.
  Highs_setCallback(highs->get(), silent, nullptr);
  const auto rows = static_cast<std::ptrdiff_t>(std::max(b.num_constrs, 0));
  const auto first = [rows](const auto& v) {
    using V = std::decay_t<decltype(v)>;
    return static_cast<std::ptrdiff_t>(v.size()) >= rows ? V(v.begin(), v.begin() + rows) : V();
  };
  // A solve that keeps no instance (LPWarmStart 0) must not have its
  // results keep one either: the few reads of ranging pay for a fresh one.
  // Nor is a kept instance's ranging that of a barrier run: HiGHS ranges
  // from its simplex's factored basis, which the barrier and its crossover
  // need not leave as this run's (a re-solve could answer the previous
  // solve's ranges): the fresh instance confirms the crossover's basis by
  // the simplex, and without one there is no ranging.
  const bool barrier = o.ipm_iters > 0 || o.crossover_iters > 0;
  const bool basis = o.col_basis.size() == static_cast<std::size_t>(b.problem.num_cols()) &&
                     o.row_basis.size() == static_cast<std::size_t>(b.problem.num_rows());
  if (barrier && !basis) return;
  RangedSolve solve;
  solve.row_lower = first(b.problem.row_lower);
  solve.row_upper = first(b.problem.row_upper);
  solve.n = b.num_vars;
  solve.nc = b.num_constrs;
  solve.sign = b.sign;
  std::shared_ptr<HighsInstance> held = highs;
  std::shared_ptr<const Reload> again;
  if ((barrier || params.get_int(param_info(ParamId::LPWarmStart)) == 0) && basis) {
    // The fresh instance's run need not end at this one's point: the
    // point, activities and basis are kept as this run left them.
    solve.x = out.solutions.front().x;
    solve.col_basis = o.col_basis;
    solve.row_activity = first(o.row_value);
    solve.row_basis = first(o.row_basis);
    auto r = std::make_shared<Reload>();
    r->built.problem = b.problem;
    r->built.sign = b.sign;
    r->built.offset = b.offset;
    r->col_basis = o.col_basis;
    r->row_basis = o.row_basis;
    again = std::move(r);
    held = nullptr;
  }
  static constexpr int kAttrs[] = {kSAObjLow, kSAObjUp, kSALBLow,  kSALBUp,
                                   kSAUBLow,  kSAUBUp,  kSARHSLow, kSARHSUp};
  out.deferred.push_back(std::make_shared<DeferredResults>(
      kAttrs, [held, again, solve = std::move(solve)](ResultValues& out) mutable {
        // HiGHS cannot run on a thread inside one of its runs (a read from
        // a callback).
        outside_engine_run([&] {
          const std::shared_ptr<HighsInstance> highs = held != nullptr ? held : reload(*again);
          if (highs == nullptr || (held != nullptr && !read_run(highs->get(), solve))) return 0;
          range(highs->get(), solve, out);
          return 0;
        });
      }));
}

}  // namespace libzemlor::solve
