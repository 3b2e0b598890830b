// Multi-objective solving, level by level on the engine the model routes
// to, and the auxiliary environments of a model.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "entry.h"
#include "multiobj.h"
#include "optimality.h"
#include "pwl.h"
#include "solve.h"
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

// One priority level: its objectives blended by weight, and how far later
// levels may degrade it.
struct Level {
  int priority = 0;
  std::vector<double> blend;
  double constant = 0.0;
  bool has_primary = false;  // objective 0 is a member
  double abstol = 0.0, reltol = 0.0;
};

// The levels of the model, highest priority first.
std::vector<Level> levels_of(const Model& m, int n) {
  std::map<int, std::vector<std::size_t>, std::greater<>> members;
  for (std::size_t k = 0; k < m.objectives.size(); ++k) members[m.objectives[k].priority].push_back(k);
  std::vector<Level> levels;
  for (auto& [priority, objectives] : members) {
    Level level;
    level.priority = priority;
    level.blend.assign(static_cast<std::size_t>(n), 0.0);
    for (std::size_t k : objectives) {
      const Objective& o = m.objectives[k];
      std::vector<double> c = coefficients(m, k, n);
      for (int j = 0; j < n; ++j)
        level.blend[static_cast<std::size_t>(j)] += o.weight * c[static_cast<std::size_t>(j)];
      level.constant += o.weight * constant_of(m, k);
      if (k == 0) level.has_primary = true;
      level.abstol = std::max(level.abstol, o.abstol);
      level.reltol = std::max(level.reltol, o.reltol);
    }
    levels.push_back(std::move(level));
  }
  return levels;
}

// Puts the level's costs on the built problem. The PWL objective and
// reformulation columns keep their costs from the build (`base_cost`) only
// for objective 0; other levels price the model columns only.
void price(const Model& m, const Level& level, const std::vector<double>& base_cost, solve::Built& built) {
  const int n = built.num_vars;
  const double w0 = m.objectives[0].weight;
  for (int j = 0; j < built.problem.num_cols(); ++j) {
    const auto k = static_cast<std::size_t>(j);
    const double extra = j >= n && level.has_primary ? w0 * base_cost[k] : 0.0;
    built.problem.col_cost[k] = j < n ? built.sign * level.blend[k] : extra;
  }
  built.offset = built.sign * level.constant;
}

// Keeps later levels within this one's degradation of its value at x (all
// the problem's columns): the whole objective of the level, the
// piecewise-linear objectives of objective 0 included.
void hold(const Model& m, const Level& level, const std::vector<double>& x, solve::Built& built) {
  const int n = built.num_vars;
  const double w0 = level.has_primary ? m.objectives[0].weight : 0.0;
  double value = 0.0;
  for (int j = 0; j < n; ++j)
    value += level.blend[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
  if (w0 != 0.0) value += w0 * reform::pwl_objective_value(m, built, x);
  const double allowed = std::max(level.abstol, level.reltol * std::fabs(value + level.constant));
  std::vector<int> ind;
  std::vector<double> val;
  for (int j = 0; j < n; ++j) {
    if (level.blend[static_cast<std::size_t>(j)] != 0.0) {
      ind.push_back(j);
      val.push_back(built.sign * level.blend[static_cast<std::size_t>(j)]);
    }
  }
  if (w0 != 0.0) {
    // The column of each function bears its value (exactly, or from the
    // side the row bounds it from, where w0 prices it as the solve did).
    for (const solve::Built::PwlObjective& o : built.pwl_objectives) {
      ind.push_back(o.column);
      val.push_back(built.sign * w0);
    }
  }
  built.problem.add_row(-solve::kInf, built.sign * value + allowed, ind, val);
}

// The holds of the earlier levels (rows `holds`), each raised to let the
// previous level's point `x` (all the problem's columns) meet it with a
// margin of the feasibility tolerance: an earlier level's value is reached
// only within the engine's tolerances, and an engine's presolve may find a
// later level infeasible under holds that this point meets only within them.
void relax_holds(solve::Built& built, const std::vector<int>& holds, const std::vector<double>& x,
                 double tol) {
  solve::Problem& p = built.problem;
  if (x.size() < static_cast<std::size_t>(p.num_cols())) return;
  for (int r : holds) {
    const auto row = static_cast<std::size_t>(r);
    p.row_upper[row] = std::max(p.row_upper[row], solve::row_activity(p, r, x)) + tol;
  }
}

// The environment of level `level_no`: its multi-objective environment if
// one was made, else the model's.
const Env& level_env(Model& m, int level_no) {
  auto it = m.multiobj_envs.find(level_no);
  if (it != m.multiobj_envs.end()) {
    if (const Env* e = registry::find_env(it->second)) return *e;
  }
  return m.env();
}

// The objective values are those of the model's objectives at the stored
// solution, not the blend's; `full` is that solution over all the problem's
// columns, for the piecewise-linear objectives' part of objective 0.
void store_objective_values(Model& m, const solve::Built& built, const std::vector<double>& full) {
  if (m.results.sol_count <= 0) return;
  const int n = built.num_vars;
  static const int kX = attr_index(AttrId::X), kObjVal = attr_index(AttrId::ObjVal),
                   kObjNVal = attr_index(AttrId::ObjNVal), kPoolVal = attr_index(AttrId::PoolObjVal);
  const std::vector<double>& x = m.results.element[kX];
  std::vector<double> vals(m.objectives.size());
  for (std::size_t k = 0; k < vals.size(); ++k) {
    std::vector<double> c = coefficients(m, k, n);
    double v = constant_of(m, k);
    for (int j = 0; j < n; ++j) v += c[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    vals[k] = v;
  }
  if (full.size() == static_cast<std::size_t>(built.problem.num_cols()))
    vals[0] += reform::pwl_objective_value(m, built, full);
  m.results.scalar[kObjVal] = vals[0];
  m.results.element[kPoolVal] = {vals[0]};
  m.results.element[kObjNVal] = std::move(vals);
}

// The answer of one level's run: its status and, when it found one, the
// engine holding its solution with the point in `x`.
struct LevelRun {
  int code = 0;  // the engine's failure, with `error`
  std::string error;
  int status = ZMR_OPTIMAL;
  std::unique_ptr<solve::Engine> engine;
  std::vector<double> x;
  bool feasible = false;
};

// Loads and runs a level from the point `x` (all the problem's columns,
// integer ones rounded) as its start, instead of the model's start values.
int run_from(solve::Engine& engine, solve::Session& session, const solve::Built& built,
             const ParamValues& params, const std::vector<double>& x, std::string& error) {
  if (int rc = engine.load(session, built, error)) return rc;
  engine.apply(params, built);
  std::vector<std::pair<int, double>> values;
  const solve::Problem& p = built.problem;
  for (int j = 0; built.is_mip && j < p.num_cols() && static_cast<std::size_t>(j) < x.size(); ++j) {
    const double v = x[static_cast<std::size_t>(j)];
    const auto k = static_cast<std::size_t>(j);
    const bool integer = k < p.integrality.size() && p.integrality[k] != solve::kContinuous;
    values.emplace_back(j, integer ? std::round(v) : v);
  }
  engine.start(session.model, built, values);
  return engine.run(session, built, error);
}

LevelRun run_level(Model& m, solve::Session& session, solve::EngineId id, const solve::Built& built,
                   const ParamValues& params, const std::vector<double>* start = nullptr) {
  LevelRun run;
  run.engine = solve::make_engine(id);
  session.stop_level = false;
  session.in_level = true;
  run.code = start != nullptr ? run_from(*run.engine, session, built, params, *start, run.error)
                              : solve::load_and_run(*run.engine, session, built, params, true, run.error);
  session.in_level = false;
  if (run.code != 0) return run;
  const std::string reason = run.engine->reason();
  if (!reason.empty()) {
    session.note(std::string(solve::engine_name(id)) + " could not settle the model (" + reason + ")\n");
  }
  run.status = run.engine->status(params, built, session.terminated());
  run.status = solve::settle_status(run.status, *run.engine, m, session, built);
  if (session.stop_level && run.status == ZMR_INTERRUPTED) {
    // A level stopped from the callback: go on with what it found.
    m.terminate_requested.store(false);
    run.status = ZMR_SUBOPTIMAL;
  }
  double objective = 0.0;
  run.feasible = run.engine->solution(run.x, objective);
  return run;
}

}  // namespace

int optimize(Model& m, ZMRmodel* handle) {
  if (!m.q.empty()) {
    return m.fail(ZMR_ERROR_NOT_SUPPORTED,
                  "Multi-objective models with a quadratic objective cannot be solved by "
                  "this library");
  }
  solve::Built built;
  if (int code = solve::build(m, built)) return code;
  // Every level has the same features: one engine serves them all, the
  // one that can take the model (what a search would gain elsewhere, a
  // level does without).
  solve::keep_required(built);
  const solve::Route route = solve::route(built);
  if (route.code != 0) return m.fail(route.code, route.refusal);
  const int n = built.num_vars;
  const std::vector<Level> levels = levels_of(m, n);

  solve::Session session(m, handle);
  session.built = &built;
  session.note("Multi-objective model with " + std::to_string(m.objectives.size()) + " objectives in " +
               std::to_string(levels.size()) + " priority levels\n");
  if (!route.warning.empty()) session.note(route.warning);
  const std::vector<double> base_cost = built.problem.col_cost;

  // The engine of the last level that found a solution, which stores it.
  std::unique_ptr<solve::Engine> last;
  std::vector<double> last_x;
  // The rows that hold the levels solved so far.
  std::vector<int> holds;
  int status = ZMR_OPTIMAL;
  int level_no = 0;
  for (const Level& level : levels) {
    price(m, level, base_cost, built);
    const Env& params = level_env(m, level_no);
    session.level_priority = level.priority;
    if (std::find(session.stop_priorities.begin(), session.stop_priorities.end(), level.priority) !=
        session.stop_priorities.end()) {
      // Stopped by the user before it started.
      status = ZMR_SUBOPTIMAL;
      ++level_no;
      continue;
    }
    // One made by this solve's own callback was not marked when it began.
    std::unique_ptr<EnvMark> level_mark;
    if (&params != &m.env()) {
      level_mark = std::make_unique<EnvMark>(const_cast<Env&>(params), false, "Parameters cannot be changed");
      if (!level_mark->held()) {
        return m.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, "The parameters of objective level " +
                                                              std::to_string(level_no) +
                                                              " are in use on another thread");
      }
    }
    LevelRun run = run_level(m, session, route.engine, built, params.params);
    if (run.code != 0) return m.fail(run.code, run.error);
    if (!run.feasible && last != nullptr && !session.terminated() &&
        (run.status == ZMR_INFEASIBLE || run.status == ZMR_INF_OR_UNBD)) {
      // The previous level's point meets every hold within the tolerances,
      // so this level has a solution: once more without presolve, the
      // holds relaxed by the feasibility tolerance, from that point.
      session.note("Objective level " + std::to_string(level_no) +
                   " found infeasible under the earlier levels: solving it again without presolve, "
                   "from the previous level's solution\n");
      ParamValues again = params.params;
      again.set_int(param_info(ParamId::Presolve), 0);
      relax_holds(built, holds, last_x, again.get_double(param_info(ParamId::FeasibilityTol)));
      run = run_level(m, session, route.engine, built, again, &last_x);
      if (run.code != 0) return m.fail(run.code, run.error);
    }
    if (!run.feasible) {
      if (last == nullptr) {
        status = run.status;
        last = std::move(run.engine);
        last_x = std::move(run.x);
      } else {
        status = ZMR_SUBOPTIMAL;
      }
      break;
    }
    last = std::move(run.engine);
    last_x = run.x;
    if (run.status != ZMR_OPTIMAL) status = ZMR_SUBOPTIMAL;

    // The callback between levels.
    session.multiobj_count = level_no + 1;
    session.solution.assign(run.x.begin(), run.x.begin() + n);
    session.invoke(ZMR_CB_MULTIOBJ);
    ++level_no;
    if (run.status != ZMR_OPTIMAL && run.status != ZMR_SUBOPTIMAL) break;
    if (session.terminated()) {
      status = ZMR_INTERRUPTED;
      break;
    }
    hold(m, level, run.x, built);
    holds.push_back(built.problem.num_rows() - 1);
  }
  if (last == nullptr) return 0;
  solve::store_run(m, built, status, *last, session);
  store_objective_values(m, built, last_x);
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
