// Irreducible infeasible subsystems by a deletion filter over feasibility
// solves: valid for LP and MIP, and for SOS and general constraints, which
// are removed and re-reformulated like any other member.
#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "entry.h"
#include "solve.h"
#include "solve/highs/highs.h"
#include "trace.h"

namespace libzemlor {
namespace {

enum class ItemKind { GenConstr, SOS, Constr, QConstr, LB, UB };

struct Item {
  ItemKind kind;
  int index;
  bool removed = false;  // relaxed in the current candidate system
  bool in_iis = false;
};

// The model data with the removed items relaxed or dropped.
ModelData candidate(const ModelData& base, const std::vector<Item>& items) {
  ModelData d = base;
  // The objective plays no part in feasibility.
  d.q.clear();
  d.pwl.clear();
  std::vector<char> drop_sos(base.sos.size(), 0), drop_gen(base.genconstrs.size(), 0);
  for (const Item& it : items) {
    if (!it.removed) continue;
    auto i = static_cast<std::size_t>(it.index);
    switch (it.kind) {
      case ItemKind::Constr:
        d.sense[i] = '<';
        d.rhs[i] = kInfinity;
        break;
      case ItemKind::QConstr:
        d.qconstrs[i].sense = '<';
        d.qconstrs[i].rhs = kInfinity;
        break;
      case ItemKind::LB:
        d.lb[i] = -kInfinity;
        break;
      case ItemKind::UB:
        d.ub[i] = kInfinity;
        break;
      case ItemKind::SOS:
        drop_sos[i] = 1;
        break;
      case ItemKind::GenConstr:
        drop_gen[i] = 1;
        break;
    }
  }
  std::vector<SOS> sos;
  for (int k = 0; k < base.st(Kind::SOS).updated; ++k) {
    if (!drop_sos[static_cast<std::size_t>(k)]) sos.push_back(base.sos[k]);
  }
  std::vector<GenConstr> gens;
  for (int k = 0; k < base.st(Kind::GenConstr).updated; ++k) {
    if (!drop_gen[static_cast<std::size_t>(k)]) gens.push_back(base.genconstrs[k]);
  }
  d.sos = std::move(sos);
  d.genconstrs = std::move(gens);
  d.st(Kind::SOS).updated = static_cast<int>(d.sos.size());
  d.st(Kind::GenConstr).updated = static_cast<int>(d.genconstrs.size());
  return d;
}

enum class Verdict { Feasible, Infeasible, Unknown };

// Solves the candidate without objective. A candidate that cannot be built
// (a relaxed bound that a reformulation needs) counts as unknown.
Verdict check(const ModelData& data, const Env& env, solve::Session& session, int& code, std::string& error) {
  solve::Built built;
  code = solve::build_data(data, env, built, error);
  if (code == ZMR_ERROR_NOT_SUPPORTED || code == ZMR_ERROR_INVALID_ARGUMENT) {
    code = 0;
    return Verdict::Unknown;
  }
  if (code != 0) return Verdict::Unknown;
  std::fill(built.problem.col_cost.begin(), built.problem.col_cost.end(), 0.0);
  built.q.clear();
  built.offset = 0.0;
  solve::HighsInstance highs;
  solve::apply_options(highs.get(), env.params, built);
  Highs_setBoolOptionValue(highs.get(), "output_flag", 0);
  if (!solve::pass(highs.get(), built)) return Verdict::Unknown;
  solve::run(highs.get(), session, built, false);
  solve::Outcome o = solve::collect(highs.get(), built);
  switch (o.model_status) {
    case kHighsModelStatusOptimal:
      return Verdict::Feasible;
    case kHighsModelStatusModelEmpty:
      return solve::map_status(o, env.params, built, false) == ZMR_OPTIMAL ? Verdict::Feasible
                                                                           : Verdict::Infeasible;
    case kHighsModelStatusInfeasible:
    case kHighsModelStatusUnboundedOrInfeasible:
      return Verdict::Infeasible;
    default:
      return Verdict::Unknown;
  }
}

double force_of(const Model& m, Kind kind, AttrId attr, int i) {
  const auto& extra = m.st(kind).extra;
  auto it = extra.find(attr_index(attr));
  if (it == extra.end()) return -1.0;
  return it->second.num(static_cast<std::size_t>(i));
}

int compute(Model& m, ZMRmodel* handle) {
  const int n = m.st(Kind::Var).updated;
  const int nc = m.st(Kind::Constr).updated;
  const int nq = m.st(Kind::QConstr).updated;
  const int ns = m.st(Kind::SOS).updated;
  const int ng = m.st(Kind::GenConstr).updated;
  for (int k = 0; k < nq; ++k) {
    if (!m.qconstrs[k].q.empty()) {
      return m.fail(ZMR_ERROR_NOT_SUPPORTED,
                    "An IIS of a model with quadratic constraints cannot be computed by this "
                    "library");
    }
  }
  std::vector<Item> items;
  struct Source {
    ItemKind kind;
    Kind elem;
    AttrId force;
    int count;
  };
  const Source sources[] = {
      {ItemKind::GenConstr, Kind::GenConstr, AttrId::IISGenConstrForce, ng},
      {ItemKind::SOS, Kind::SOS, AttrId::IISSOSForce, ns},
      {ItemKind::Constr, Kind::Constr, AttrId::IISConstrForce, nc},
      {ItemKind::QConstr, Kind::QConstr, AttrId::IISQConstrForce, nq},
      {ItemKind::LB, Kind::Var, AttrId::IISLBForce, n},
      {ItemKind::UB, Kind::Var, AttrId::IISUBForce, n},
  };
  std::vector<char> forced_in;
  for (const Source& src : sources) {
    for (int i = 0; i < src.count; ++i) {
      if (src.kind == ItemKind::LB && m.lb[i] <= -kInfinity) continue;
      if (src.kind == ItemKind::UB && m.ub[i] >= kInfinity) continue;
      Item it{src.kind, i};
      double force = force_of(m, src.elem, src.force, i);
      if (force == 0.0) it.removed = true;  // excluded by the user
      items.push_back(it);
      forced_in.push_back(force == 1.0 ? 1 : 0);
    }
  }

  solve::Session session(m, handle);
  session.progress_callbacks = false;
  session.note("Computing an IIS over " + std::to_string(items.size()) + " constraints and bounds\n");
  int code = 0;
  std::string error;
  Verdict start = check(candidate(m, items), m.env(), session, code, error);
  if (code != 0) return m.fail(code, error);
  if (start == Verdict::Feasible) {
    return m.fail(ZMR_ERROR_IIS_NOT_INFEASIBLE, "Cannot compute an IIS of a feasible model");
  }
  if (start == Verdict::Unknown && !session.terminated()) {
    return m.fail(ZMR_ERROR_NOT_SUPPORTED,
                  "The model could not be shown infeasible, so no IIS can be computed");
  }
  bool minimal = start == Verdict::Infeasible;
  int confirmed = 0;
  int remaining = 0;
  std::vector<std::size_t> open;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].removed) continue;
    if (forced_in[k]) {
      items[k].in_iis = true;
      ++confirmed;
    } else {
      open.push_back(k);
    }
  }
  remaining = static_cast<int>(open.size());
  auto report = [&]() {
    session.iis_constr_min = confirmed;
    session.iis_constr_max = confirmed + remaining;
    session.iis_bound_min = confirmed;
    session.iis_bound_max = confirmed + remaining;
    session.invoke(ZMR_CB_IIS);
  };
  // Deletion filter by halves: a block whose removal keeps the system
  // infeasible goes at once; otherwise its halves are tried, down to
  // single members, whose removal restores feasibility: those form the
  // IIS. Removing more never makes a kept member removable, so the result
  // is irreducible.
  std::function<int(std::size_t, std::size_t)> filter = [&](std::size_t lo, std::size_t hi) -> int {
    if (lo >= hi) return 0;
    if (session.terminated()) {
      for (std::size_t k = lo; k < hi; ++k) items[open[k]].in_iis = true;
      confirmed += static_cast<int>(hi - lo);
      remaining -= static_cast<int>(hi - lo);
      minimal = false;
      return 0;
    }
    for (std::size_t k = lo; k < hi; ++k) items[open[k]].removed = true;
    Verdict v = check(candidate(m, items), m.env(), session, code, error);
    if (code != 0) return code;
    if (v == Verdict::Infeasible) {
      remaining -= static_cast<int>(hi - lo);
      report();
      return 0;
    }
    for (std::size_t k = lo; k < hi; ++k) items[open[k]].removed = false;
    if (hi - lo == 1) {
      items[open[lo]].in_iis = true;
      ++confirmed;
      --remaining;
      if (v == Verdict::Unknown) minimal = false;
      report();
      return 0;
    }
    std::size_t mid = lo + (hi - lo) / 2;
    if (int rc = filter(lo, mid)) return rc;
    return filter(mid, hi);
  };
  if (int rc = filter(0, open.size())) return m.fail(rc, error);

  std::vector<double> constr(static_cast<std::size_t>(nc), 0.0), qconstr(static_cast<std::size_t>(nq), 0.0),
      lb(static_cast<std::size_t>(n), 0.0), ub(static_cast<std::size_t>(n), 0.0),
      sos(static_cast<std::size_t>(ns), 0.0), gen(static_cast<std::size_t>(ng), 0.0);
  int size = 0;
  for (const Item& it : items) {
    if (!it.in_iis) continue;
    ++size;
    auto i = static_cast<std::size_t>(it.index);
    switch (it.kind) {
      case ItemKind::Constr:
        constr[i] = 1;
        break;
      case ItemKind::QConstr:
        qconstr[i] = 1;
        break;
      case ItemKind::LB:
        lb[i] = 1;
        break;
      case ItemKind::UB:
        ub[i] = 1;
        break;
      case ItemKind::SOS:
        sos[i] = 1;
        break;
      case ItemKind::GenConstr:
        gen[i] = 1;
        break;
    }
  }
  Results& r = m.results;
  r.element[attr_index(AttrId::IISConstr)] = std::move(constr);
  r.element[attr_index(AttrId::IISQConstr)] = std::move(qconstr);
  r.element[attr_index(AttrId::IISLB)] = std::move(lb);
  r.element[attr_index(AttrId::IISUB)] = std::move(ub);
  r.element[attr_index(AttrId::IISSOS)] = std::move(sos);
  r.element[attr_index(AttrId::IISGenConstr)] = std::move(gen);
  r.scalar[attr_index(AttrId::IISMinimal)] = minimal ? 1 : 0;
  session.note("IIS computed: " + std::to_string(size) + " constraints and bounds" +
               (minimal ? "\n" : " (not minimal)\n"));
  return 0;
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRcomputeIIS(ZMRmodel* handle) {
  trace::record("ZMRcomputeIIS");
  return solve::long_model_call(handle, [handle](Model& m) -> int {
    try {
      return compute(m, handle);
    } catch (const std::bad_alloc&) {
      return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory while computing an IIS");
    }
  });
}

}  // extern "C"
