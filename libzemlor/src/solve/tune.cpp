// A small tuner: the model is solved, on the engine it routes to, under a
// fixed set of parameter settings (and the user's tune environments), which
// are ranked by run time. A result is a set of parameter changes that
// ZMRgettuneresult applies to the model's environment.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "entry.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

// Parameter changes of one setting, relative to the values tuned from.
struct Setting {
  std::string label;
  std::vector<std::pair<const ParamInfo*, double>> changes;
};

// Tuning results by model handle (handles are never reused).
std::mutex g_results_mutex;
std::map<const ZMRmodel*, std::vector<Setting>> g_results;

ParamValues with(const ParamValues& base, const Setting& s) {
  ParamValues v = base;
  for (auto& [info, value] : s.changes) {
    if (info->type == ParamType::Int)
      v.set_int(*info, static_cast<int>(value));
    else
      v.set_double(*info, value);
  }
  return v;
}

// The fixed settings tried besides the current one.
std::vector<Setting> fixed_settings(bool mip) {
  auto p = [](ParamId id) { return &param_info(id); };
  std::vector<Setting> out;
  out.push_back({"Presolve=2", {{p(ParamId::Presolve), 2}}});
  out.push_back({"Presolve=0", {{p(ParamId::Presolve), 0}}});
  if (mip) {
    out.push_back({"Heuristics=0", {{p(ParamId::Heuristics), 0.0}}});
    out.push_back({"Heuristics=0.2", {{p(ParamId::Heuristics), 0.2}}});
  } else {
    out.push_back({"Method=0", {{p(ParamId::Method), 0}}});
    out.push_back({"Method=1", {{p(ParamId::Method), 1}}});
    out.push_back({"Method=2", {{p(ParamId::Method), 2}}});
  }
  return out;
}

// The numeric parameters in which `env` differs from `base`.
Setting diff(const ParamValues& base, const ParamValues& env, std::string label) {
  Setting s{std::move(label), {}};
  for (int i = 0; i < param_count(); ++i) {
    const ParamInfo* info = param_at(i);
    if (info->type == ParamType::String) continue;
    double a = info->type == ParamType::Int ? base.get_int(*info) : base.get_double(*info);
    double b = info->type == ParamType::Int ? env.get_int(*info) : env.get_double(*info);
    if (a != b) s.changes.push_back({info, b});
  }
  return s;
}

struct Trial {
  Setting setting;
  double time = 0.0;
  int worst_status = ZMR_OPTIMAL;
};

// The time of one trial: every model solved quietly under `values` on the
// engine its routing picks. False with `error` and `code` when a model
// cannot be solved at all; the statuses go to `status`.
bool run_trial(solve::Session& quiet, std::vector<solve::Built>& built, const ParamValues& values,
               double& time, std::vector<int>& status, int& code, std::string& error) {
  status.assign(built.size(), 0);
  for (std::size_t k = 0; k < built.size(); ++k) {
    const auto start = std::chrono::steady_clock::now();
    solve::Pass pass = solve::solve_pass(quiet, built[k], values);
    time += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pass.engine == nullptr) {
      code = pass.code;
      error = pass.error;
      return false;
    }
    status[k] = pass.status;
  }
  return true;
}

// Solves every model under every setting; the total time ranks a setting,
// and a setting that does not reach the baseline's status on every model
// is dropped.
int tune(const std::vector<std::pair<Model*, ZMRmodel*>>& models, const ParamValues& base,
         const std::vector<Setting>& candidates, Model& reporter, ZMRmodel* reporter_handle,
         std::vector<Setting>& ranked, std::string& error) {
  std::vector<solve::Built> built(models.size());
  for (std::size_t k = 0; k < models.size(); ++k) {
    if (int code = solve::build(*models[k].first, built[k])) {
      error = models[k].first->last_error;
      return code;
    }
    // Trials run on the engine that can take the model, without callbacks.
    solve::keep_required(built[k]);
  }
  solve::Session session(reporter, reporter_handle);
  session.progress_callbacks = false;
  solve::Session quiet(reporter, reporter_handle);
  quiet.quiet = true;
  quiet.progress_callbacks = false;
  // Tuning runs with the lock held: no user callback may run meanwhile.
  struct CallbackOff {
    Model& m;
    ZMRcallback saved;
    explicit CallbackOff(Model& model) : m(model), saved(model.callback) { m.callback = nullptr; }
    ~CallbackOff() { m.callback = saved; }
  } callback_off(reporter);
  session.note("Tuning " + std::to_string(models.size()) + " model(s) over " +
               std::to_string(candidates.size()) + " parameter settings\n");
  const double tune_limit = base.get_double(param_info(ParamId::TuneTimeLimit));
  std::vector<Trial> trials;
  std::vector<int> baseline_status;
  for (std::size_t c = 0; c < candidates.size() && !session.terminated(); ++c) {
    Trial trial{candidates[c]};
    ParamValues values = with(base, candidates[c]);
    values.set_int(param_info(ParamId::OutputFlag), 0);
    if (tune_limit > 0) {
      double per_run = tune_limit / static_cast<double>(candidates.size() * models.size());
      values.set_double(param_info(ParamId::TimeLimit),
                        std::min(values.get_double(param_info(ParamId::TimeLimit)), per_run));
    }
    std::vector<int> status;
    int code = 0;
    if (!run_trial(quiet, built, values, trial.time, status, code, error)) return code;
    // A trial cut short says nothing of its setting.
    if (session.terminated()) break;
    if (c == 0) baseline_status = status;
    if (status == baseline_status) {
      char line[160];
      std::snprintf(line, sizeof line, "  %-24s %10.4f s\n",
                    trial.setting.label.empty() ? "current settings" : trial.setting.label.c_str(),
                    trial.time);
      session.note(line);
      trials.push_back(std::move(trial));
    }
  }
  std::stable_sort(trials.begin(), trials.end(),
                   [](const Trial& a, const Trial& b) { return a.time < b.time; });
  const int keep = base.get_int(param_info(ParamId::TuneResults));
  ranked.clear();
  for (Trial& t : trials) {
    if (keep >= 0 && static_cast<int>(ranked.size()) >= keep) break;
    ranked.push_back(std::move(t.setting));
  }
  // Stopped by terminate or Ctrl-C: the results are those of the settings
  // tried in full before.
  session.note(std::string(session.terminated() ? "Tuning interrupted: " : "Tuning finished: ") +
               std::to_string(ranked.size()) + " result(s)\n");
  return 0;
}

std::vector<Setting> candidates_for(const ParamValues& base, const Env* tune_parent, bool mip) {
  std::vector<Setting> out;
  out.push_back({"", {}});  // the current settings
  for (Setting& s : fixed_settings(mip)) out.push_back(std::move(s));
  if (tune_parent != nullptr) {
    for (std::size_t k = 0; k < tune_parent->tune_envs.size(); ++k) {
      const Env* t = registry::find_env(tune_parent->tune_envs[k]);
      if (t != nullptr) out.push_back(diff(base, t->params, "tune environment " + std::to_string(k)));
    }
  }
  return out;
}

void store(ZMRmodel* handle, Model& m, std::vector<Setting> ranked) {
  m.results.scalar[attr_index(AttrId::TuneResultCount)] = static_cast<double>(ranked.size());
  std::lock_guard lock(g_results_mutex);
  g_results[handle] = std::move(ranked);
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRtunemodel(ZMRmodel* handle) {
  trace::record("ZMRtunemodel");
  return guarded_model(handle, [&](Model& m) -> int {
    if (solve::in_engine_run()) {
      // Tuning keeps the interpreter lock, so it cannot run beside a solve
      // that is waiting in its callback.
      return m.fail(ZMR_ERROR_CALLBACK, "Tuning cannot run from inside a solve's callback");
    }
    solve::LongCall call(m, handle);
    if (!call.active) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
    // Tuning has no status to tell of a Ctrl-C: the caller's handler gets it.
    call.pass_on_sigint = true;
    if (int rc = m.update()) return rc;
    static constexpr solve::CallTexts kTexts{"Out of memory while tuning", "Tuning failed", false};
    return solve::guarded_solving(m, kTexts, [&]() -> int {
      const ParamValues base = m.env().params;
      std::vector<Setting> ranked;
      auto cands = candidates_for(base, registry::find_env(m.parent_env), is_mip(m));
      std::string error;
      if (int rc = tune({{&m, handle}}, base, cands, m, handle, ranked, error)) {
        return m.fail(rc, error);
      }
      store(handle, m, std::move(ranked));
      return 0;
    });
  });
}

ZMR_API int ZMRtunemodels(ZMRenv* envh, int nummodels, ZMRmodel** models) {
  trace::record("ZMRtunemodels", "%d", nummodels);
  Env* env = registry::find_env(envh);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (solve::in_engine_run()) {
    return env->fail(ZMR_ERROR_CALLBACK, "Tuning cannot run from inside a solve's callback");
  }
  if (nummodels <= 0) return env->fail(ZMR_ERROR_INVALID_ARGUMENT, "No models to tune");
  if (models == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No model array");
  std::vector<std::pair<Model*, ZMRmodel*>> list;
  for (int k = 0; k < nummodels; ++k) {
    int code = 0;
    Model* m = lookup_model(models[k], code);
    if (m == nullptr) {
      return env->fail(code == 0 ? ZMR_ERROR_NULL_ARGUMENT : code,
                       "Model " + std::to_string(k) + " of the tuning set is not usable");
    }
    if (m->busy.load()) {
      return env->fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, "Model is being optimized");
    }
    for (auto& [other, h] : list) {
      if (h == models[k]) return env->fail(ZMR_ERROR_INVALID_ARGUMENT, "A model is listed twice");
    }
    list.push_back({m, models[k]});
  }
  for (auto& [m, h] : list) {
    if (int rc = m->update()) return env->fail(rc, m->last_error);
  }
  const bool mip = is_mip(*list[0].first);
  for (auto& [m, h] : list) {
    if (is_mip(*m) != mip) {
      return env->fail(ZMR_ERROR_TUNE_MODEL_TYPES, "Models of different types cannot be tuned together");
    }
  }
  try {
    const ParamValues base = env->params;
    std::vector<Setting> ranked;
    auto cands = candidates_for(base, env, mip);
    std::vector<std::unique_ptr<solve::LongCall>> calls;
    for (auto& [m, h] : list) calls.push_back(std::make_unique<solve::LongCall>(*m, h));
    std::string error;
    if (int rc = tune(list, base, cands, *list[0].first, list[0].second, ranked, error)) {
      return env->fail(rc, error);
    }
    for (auto& [m, h] : list) store(h, *m, ranked);
    return 0;
  } catch (const std::bad_alloc&) {
    return env->fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory while tuning");
  }
}

ZMR_API int ZMRgettuneresult(ZMRmodel* handle, int i) {
  trace::record("ZMRgettuneresult", "%d", i);
  return guarded_model(handle, [&](Model& m) {
    static const int kCount = attr_index(AttrId::TuneResultCount);
    auto count_it = m.results.scalar.find(kCount);
    std::lock_guard lock(g_results_mutex);
    auto it = g_results.find(handle);
    const std::size_t count =
        count_it == m.results.scalar.end() || it == g_results.end() ? 0 : it->second.size();
    if (i < 0 || static_cast<std::size_t>(i) >= count) {
      return m.fail(ZMR_ERROR_INDEX_OUT_OF_RANGE, "Tuning result " + std::to_string(i) + " out of range");
    }
    ParamValues& params = m.env().params;
    for (auto& [info, value] : it->second[static_cast<std::size_t>(i)].changes) {
      if (info->type == ParamType::Int)
        params.set_int(*info, static_cast<int>(value));
      else
        params.set_double(*info, value);
    }
    return 0;
  });
}

}  // extern "C"
