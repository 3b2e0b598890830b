// Irreducible infeasible subsystems by a deletion filter over feasibility
// solves: valid for LP and MIP, and for quadratic, SOS and general
// constraints, which are removed and re-reformulated like any other member.
// Each check goes to the engine that can take its candidate system.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "entry.h"
#include "solve.h"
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
        // Emptied, so that a dropped quadratic constraint routes nowhere.
        d.qconstrs[i].q.clear();
        d.qconstrs[i].lind.clear();
        d.qconstrs[i].lval.clear();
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

// " within <limit> (Name value)" for a run that a limit stopped, so that
// the refusal tells which setting to raise; empty for any other status.
std::string limit_reached(const ParamValues& params, int status) {
  struct Limit {
    int status;
    const char* what;
    ParamId param;
  };
  static const Limit kLimits[] = {
      {ZMR_TIME_LIMIT, "the time limit", ParamId::TimeLimit},
      {ZMR_ITERATION_LIMIT, "the iteration limit", ParamId::IterationLimit},
      {ZMR_NODE_LIMIT, "the node limit", ParamId::NodeLimit},
      {ZMR_SOLUTION_LIMIT, "the solution limit", ParamId::SolutionLimit},
      {ZMR_WORK_LIMIT, "the work limit", ParamId::WorkLimit},
      {ZMR_MEM_LIMIT, "the memory limit", ParamId::MemLimit},
  };
  for (const Limit& l : kLimits) {
    if (l.status != status) continue;
    const ParamInfo& info = param_info(l.param);
    char value[64];
    if (info.type == ParamType::Int) {
      std::snprintf(value, sizeof value, "%d", params.get_int(info));
    } else {
      std::snprintf(value, sizeof value, "%g", params.get_double(info));
    }
    return std::string(" within ") + l.what + " (" + info.name + " " + value + ")";
  }
  return "";
}

double force_of(const Model& m, Kind kind, AttrId attr, int i) {
  const auto& extra = m.st(kind).extra;
  auto it = extra.find(attr_index(attr));
  if (it == extra.end()) return -1.0;
  return it->second.num(static_cast<std::size_t>(i));
}

// Every constraint and finite bound of the model as an item; those the user
// excluded (force 0) start removed, those forced in (force 1) are marked.
void collect_items(const Model& m, std::vector<Item>& items, std::vector<char>& forced_in) {
  const int n = m.st(Kind::Var).updated;
  struct Source {
    ItemKind kind;
    Kind elem;
    AttrId force;
    int count;
  };
  const Source sources[] = {
      {ItemKind::GenConstr, Kind::GenConstr, AttrId::IISGenConstrForce, m.st(Kind::GenConstr).updated},
      {ItemKind::SOS, Kind::SOS, AttrId::IISSOSForce, m.st(Kind::SOS).updated},
      {ItemKind::Constr, Kind::Constr, AttrId::IISConstrForce, m.st(Kind::Constr).updated},
      {ItemKind::QConstr, Kind::QConstr, AttrId::IISQConstrForce, m.st(Kind::QConstr).updated},
      {ItemKind::LB, Kind::Var, AttrId::IISLBForce, n},
      {ItemKind::UB, Kind::Var, AttrId::IISUBForce, n},
  };
  for (const Source& src : sources) {
    for (int i = 0; i < src.count; ++i) {
      if (src.kind == ItemKind::LB && m.lb[i] <= -kInfinity) continue;
      if (src.kind == ItemKind::UB && m.ub[i] >= kInfinity) continue;
      Item it{src.kind, i};
      const double force = force_of(m, src.elem, src.force, i);
      if (force == 0.0) it.removed = true;  // excluded by the user
      items.push_back(it);
      forced_in.push_back(force == 1.0 ? 1 : 0);
    }
  }
}

// The feasibility checks of candidate systems: each one solved without
// objective on the engine its routing picks, quietly.
class Checker {
 public:
  Checker(Model& m, ZMRmodel* handle) : m_(m), quiet_(m, handle) {
    quiet_.quiet = true;
    quiet_.progress_callbacks = false;
  }

  // A candidate that cannot be built (a relaxed bound that a reformulation
  // needs) or that no engine takes counts as unknown; the reason is kept in
  // `refusal`. A build error of another kind fails the IIS (`code`).
  Verdict check(const std::vector<Item>& items) {
    const ModelData data = candidate(m_, items);
    solve::Built built;
    std::string error;
    code = solve::build_data(data, m_.env(), built, error);
    if (code == ZMR_ERROR_NOT_SUPPORTED || code == ZMR_ERROR_INVALID_ARGUMENT) {
      refuse(code, error);
      code = 0;
      return Verdict::Unknown;
    }
    if (code != 0) {
      this->error = error;
      return Verdict::Unknown;
    }
    const solve::Feasibility f = solve::feasibility(quiet_, std::move(built), m_.env().params);
    if (f.code != 0) refuse(f.code, f.error);
    status = f.status;
    return f.answer == 1 ? Verdict::Feasible : f.answer == 0 ? Verdict::Infeasible : Verdict::Unknown;
  }

  int code = 0;
  std::string error;
  // The status of the last check's run (a limit that stopped it).
  int status = 0;
  // Why the last unknown candidate could not be checked (code 0: it could).
  int refusal_code = 0;
  std::string refusal;

 private:
  void refuse(int c, const std::string& text) {
    refusal_code = c;
    refusal = text;
  }

  Model& m_;
  solve::Session quiet_;
};

// The deletion filter by halves over the open items: a block whose removal
// keeps the system infeasible goes at once; otherwise its halves are tried,
// down to single members, whose removal restores feasibility: those form
// the IIS. Removing more never makes a kept member removable, so the result
// is irreducible.
class Filter {
 public:
  Filter(std::vector<Item>& items, std::vector<std::size_t> open, int confirmed, Checker& checker,
         solve::Session& session)
      : items_(items), open_(std::move(open)), checker_(checker), session_(session), confirmed_(confirmed) {
    remaining_ = static_cast<int>(open_.size());
  }

  // 0, or the code of a check that failed.
  int run() { return filter(0, open_.size()); }
  // False when a member could not be shown necessary or the user stopped.
  bool minimal = true;

 private:
  int filter(std::size_t lo, std::size_t hi) {
    if (lo >= hi) return 0;
    if (session_.terminated()) {
      for (std::size_t k = lo; k < hi; ++k) items_[open_[k]].in_iis = true;
      confirmed_ += static_cast<int>(hi - lo);
      remaining_ -= static_cast<int>(hi - lo);
      minimal = false;
      return 0;
    }
    set_removed(lo, hi, true);
    const Verdict v = checker_.check(items_);
    if (checker_.code != 0) return checker_.code;
    if (v == Verdict::Infeasible) {
      remaining_ -= static_cast<int>(hi - lo);
      report();
      return 0;
    }
    set_removed(lo, hi, false);
    if (hi - lo == 1) {
      items_[open_[lo]].in_iis = true;
      ++confirmed_;
      --remaining_;
      if (v == Verdict::Unknown) minimal = false;
      report();
      return 0;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    if (int rc = filter(lo, mid)) return rc;
    return filter(mid, hi);
  }

  void set_removed(std::size_t lo, std::size_t hi, bool removed) {
    for (std::size_t k = lo; k < hi; ++k) items_[open_[k]].removed = removed;
  }

  // The IIS callback: members known to be in, and the most there may be.
  void report() {
    session_.iis_constr_min = confirmed_;
    session_.iis_constr_max = confirmed_ + remaining_;
    session_.iis_bound_min = confirmed_;
    session_.iis_bound_max = confirmed_ + remaining_;
    session_.invoke(ZMR_CB_IIS);
  }

  std::vector<Item>& items_;
  std::vector<std::size_t> open_;
  Checker& checker_;
  solve::Session& session_;
  int confirmed_;
  int remaining_ = 0;
};

// The IIS attributes of the model: one flag per element and kind.
int store_iis(Model& m, const std::vector<Item>& items, bool minimal) {
  auto flags = [&m](Kind kind) {
    return std::vector<double>(static_cast<std::size_t>(m.st(kind).updated), 0.0);
  };
  std::vector<double> constr = flags(Kind::Constr), qconstr = flags(Kind::QConstr), lb = flags(Kind::Var),
                      ub = flags(Kind::Var), sos = flags(Kind::SOS), gen = flags(Kind::GenConstr);
  int size = 0;
  for (const Item& it : items) {
    if (!it.in_iis) continue;
    ++size;
    const auto i = static_cast<std::size_t>(it.index);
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
  return size;
}

}  // namespace

namespace iis {

int compute(Model& m, ZMRmodel* handle) {
  std::vector<Item> items;
  std::vector<char> forced_in;
  collect_items(m, items, forced_in);

  solve::Session session(m, handle);
  session.progress_callbacks = false;
  session.note("Computing an IIS over " + std::to_string(items.size()) + " constraints and bounds\n");
  Checker checker(m, handle);
  const Verdict start = checker.check(items);
  if (checker.code != 0) return m.fail(checker.code, checker.error);
  if (start == Verdict::Feasible) {
    return m.fail(ZMR_ERROR_IIS_NOT_INFEASIBLE, "Cannot compute an IIS of a feasible model");
  }
  if (start == Verdict::Unknown && !session.terminated()) {
    // The model itself could not be solved: where no engine takes it, the
    // refusal says why.
    if (checker.refusal_code != 0) return m.fail(checker.refusal_code, checker.refusal);
    return m.fail(ZMR_ERROR_NOT_SUPPORTED, "The model could not be shown infeasible" +
                                               limit_reached(m.env().params, checker.status) +
                                               ", so no IIS can be computed");
  }
  int confirmed = 0;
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
  Filter filter(items, std::move(open), confirmed, checker, session);
  filter.minimal = start == Verdict::Infeasible;
  if (int rc = filter.run()) return m.fail(rc, checker.error);
  const int size = store_iis(m, items, filter.minimal);
  session.note("IIS computed: " + std::to_string(size) + " constraints and bounds" +
               (filter.minimal ? "\n" : " (not minimal)\n"));
  return 0;
}

}  // namespace iis
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRcomputeIIS(ZMRmodel* handle) {
  trace::record("ZMRcomputeIIS");
  static constexpr solve::CallTexts kTexts{"Out of memory while computing an IIS", "Computing an IIS failed",
                                           false};
  return solve::solving_call(handle, kTexts, [handle](Model& m) -> int { return iis::compute(m, handle); });
}

}  // extern "C"
