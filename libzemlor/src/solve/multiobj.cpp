// Multi-objective solving and the auxiliary environments of a model.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "entry.h"
#include "multiobj.h"
#include "solve.h"
#include "solve/highs/highs.h"
#include "trace.h"

namespace libzemlor::multiobj {

bool is_multiobj(const Model& model) { return model.objectives.size() > 1; }

namespace {

// Objective k's coefficients over the model's variables.
std::vector<double> coefficients(const Model& m, std::size_t k, int n) {
  std::vector<double> c(static_cast<std::size_t>(n), 0.0);
  if (k == 0) {
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(j)] = m.obj[j];
    return c;
  }
  const Objective& o = m.objectives[k];
  for (std::size_t j = 0; j < o.coef.size() && j < c.size(); ++j) c[j] = o.coef[j];
  return c;
}

double constant_of(const Model& m, std::size_t k) { return k == 0 ? m.obj_con : m.objectives[k].constant; }

}  // namespace

int optimize(Model& m, ZMRmodel* handle) {
  if (!m.q.empty()) {
    return m.fail(ZMR_ERROR_NOT_SUPPORTED,
                  "Multi-objective models with a quadratic objective cannot be solved by "
                  "this library");
  }
  solve::Built built;
  if (int code = solve::build(m, built)) return code;
  const int n = built.num_vars;
  const std::size_t nobj = m.objectives.size();

  // Priority levels, highest first; objectives of one level are blended.
  std::map<int, std::vector<std::size_t>, std::greater<>> levels;
  for (std::size_t k = 0; k < nobj; ++k) levels[m.objectives[k].priority].push_back(k);

  solve::Session session(m, handle);
  session.built = &built;
  session.note("Multi-objective model with " + std::to_string(nobj) + " objectives in " +
               std::to_string(levels.size()) + " priority levels\n");
  // The PWL objective and reformulation columns keep their costs from the
  // build only for objective 0; other levels price the model columns only.
  const std::vector<double> base_cost = built.problem.col_cost;

  solve::Outcome last;
  bool have_last = false;
  int status = ZMR_OPTIMAL;
  int level_no = 0;
  bool have_solution = false;
  for (auto& [priority, members] : levels) {
    std::vector<double> blend(static_cast<std::size_t>(n), 0.0);
    double constant = 0.0;
    bool has_primary = false;
    double abstol = 0.0, reltol = 0.0;
    for (std::size_t k : members) {
      const Objective& o = m.objectives[k];
      std::vector<double> c = coefficients(m, k, n);
      for (int j = 0; j < n; ++j)
        blend[static_cast<std::size_t>(j)] += o.weight * c[static_cast<std::size_t>(j)];
      constant += o.weight * constant_of(m, k);
      if (k == 0) has_primary = true;
      abstol = std::max(abstol, o.abstol);
      reltol = std::max(reltol, o.reltol);
    }
    double w0 = m.objectives[0].weight;
    for (int j = 0; j < built.problem.num_cols(); ++j) {
      double extra = j >= n && has_primary ? w0 * base_cost[static_cast<std::size_t>(j)] : 0.0;
      built.problem.col_cost[static_cast<std::size_t>(j)] =
          j < n ? built.sign * blend[static_cast<std::size_t>(j)] : extra;
    }
    built.offset = built.sign * constant;

    // Parameters of this level: its multi-objective environment if made.
    const Env* params = &m.env();
    auto env_it = m.multiobj_envs.find(level_no);
    if (env_it != m.multiobj_envs.end()) {
      if (const Env* e = registry::find_env(env_it->second)) params = e;
    }
    session.level_priority = priority;
    if (std::find(session.stop_priorities.begin(), session.stop_priorities.end(), priority) !=
        session.stop_priorities.end()) {
      // Stopped by the user before it started.
      status = ZMR_SUBOPTIMAL;
      ++level_no;
      continue;
    }
    // One made by this solve's own callback was not marked when it began.
    std::unique_ptr<EnvMark> level_mark;
    if (params != &m.env()) {
      level_mark =
          std::make_unique<EnvMark>(const_cast<Env&>(*params), false, "Parameters cannot be changed");
      if (!level_mark->held()) {
        return m.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, "The parameters of objective level " +
                                                              std::to_string(level_no) +
                                                              " are in use on another thread");
      }
    }
    solve::HighsInstance highs;
    solve::Outcome outcome;
    session.stop_level = false;
    session.in_level = true;
    std::string refusal;
    int level_status =
        solve::solve_built(highs.get(), outcome, session, built, params->params, true, refusal);
    session.in_level = false;
    if (level_status < 0) return m.fail(-level_status, solve::refusal_text(refusal));
    if (session.stop_level && level_status == ZMR_INTERRUPTED) {
      // A level stopped from the callback: go on with what it found.
      m.terminate_requested.store(false);
      level_status = ZMR_SUBOPTIMAL;
    }
    if (!outcome.feasible()) {
      if (!have_solution) {
        status = level_status;
        last = std::move(outcome);
        have_last = true;
      } else {
        status = ZMR_SUBOPTIMAL;
      }
      break;
    }
    have_solution = true;
    last = std::move(outcome);
    have_last = true;
    if (level_status != ZMR_OPTIMAL) status = ZMR_SUBOPTIMAL;

    // The callback between levels.
    session.multiobj_count = level_no + 1;
    session.solution.assign(last.col_value.begin(), last.col_value.begin() + n);
    session.invoke(ZMR_CB_MULTIOBJ);
    ++level_no;
    if (level_status != ZMR_OPTIMAL && level_status != ZMR_SUBOPTIMAL) break;
    if (session.terminated()) {
      status = ZMR_INTERRUPTED;
      break;
    }
    // Later levels keep this one within its degradation.
    double value = 0.0;
    for (int j = 0; j < n; ++j)
      value += blend[static_cast<std::size_t>(j)] * last.col_value[static_cast<std::size_t>(j)];
    double allowed = std::max(abstol, reltol * std::fabs(value + constant));
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j) {
      if (blend[static_cast<std::size_t>(j)] != 0.0) {
        ind.push_back(j);
        val.push_back(built.sign * blend[static_cast<std::size_t>(j)]);
      }
    }
    built.problem.add_row(-solve::kInf, built.sign * value + allowed, ind, val);
  }
  if (!have_last) return 0;
  solve::store_results(m, last, built, status, session.runtime());
  // Objective values are those of the model's objectives, not the blend.
  if (m.results.sol_count > 0) {
    static const int kX = attr_index(AttrId::X), kObjVal = attr_index(AttrId::ObjVal),
                     kObjNVal = attr_index(AttrId::ObjNVal), kPoolVal = attr_index(AttrId::PoolObjVal);
    const std::vector<double>& x = m.results.element[kX];
    std::vector<double> vals(nobj);
    for (std::size_t k = 0; k < nobj; ++k) {
      std::vector<double> c = coefficients(m, k, n);
      double v = constant_of(m, k);
      for (int j = 0; j < n; ++j) v += c[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
      vals[k] = v;
    }
    m.results.scalar[kObjVal] = vals[0];
    m.results.element[kPoolVal] = {vals[0]};
    m.results.element[kObjNVal] = std::move(vals);
  }
  return 0;
}

}  // namespace libzemlor::multiobj

using namespace libzemlor;

namespace {

ZMRenv* aux_env(ZMRmodel* handle, std::map<int, ZMRenv*> Model::* envs, int num, int limit, EnvRole role) {
  // A solve on another thread looks these up level by level: refused (text
  // filed) rather than changed under it.
  int code = 0;
  CallLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr || num < 0 || num >= limit) return nullptr;
  auto& map = m->*envs;
  auto it = map.find(num);
  if (it != map.end()) return it->second;
  ZMRenv* env = m->env().clone(role);
  map[num] = env;
  return env;
}

int discard(ZMRmodel* handle, std::map<int, ZMRenv*> Model::* envs) {
  return guarded_model(handle, [&](Model& m) {
    // A running solve marks them (its own callback may call this too).
    if (m.busy.load(std::memory_order_acquire)) {
      return m.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, m.busy_text());
    }
    for (auto& [num, env] : m.*envs) registry::retire(env);
    (m.*envs).clear();
    return 0;
  });
}

}  // namespace

extern "C" {

ZMR_API ZMRenv* ZMRgetconcurrentenv(ZMRmodel* model, int num) {
  trace::record("ZMRgetconcurrentenv", "%d", num);
  return aux_env(model, &Model::concurrent_envs, num, ZMR_MAX_CONCURRENT, EnvRole::Concurrent);
}

ZMR_API ZMRenv* ZMRgetmultiobjenv(ZMRmodel* model, int num) {
  trace::record("ZMRgetmultiobjenv", "%d", num);
  return aux_env(model, &Model::multiobj_envs, num, 1024, EnvRole::MultiObj);
}

ZMR_API int ZMRdiscardconcurrentenvs(ZMRmodel* model) {
  trace::record("ZMRdiscardconcurrentenvs");
  return discard(model, &Model::concurrent_envs);
}

ZMR_API int ZMRdiscardmultiobjenvs(ZMRmodel* model) {
  trace::record("ZMRdiscardmultiobjenvs");
  return discard(model, &Model::multiobj_envs);
}

}  // extern "C"
