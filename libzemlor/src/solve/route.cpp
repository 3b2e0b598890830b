// The routing of a built model to an engine: one decision, read off
// tables/engines.def.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "solve/scip/engine.h"

// The seam (built.h, solve.h, engine.h) owes nothing to an engine's headers.
#if defined(HIGHS_C_API)
#error "the engine seam must not include HiGHS's headers"
#endif

namespace libzemlor::solve {
namespace {

enum class Condition { Required, Preferred };

struct RouteRow {
  Feature feature;
  EngineId engine;
  Condition condition;
  int code;
  const char* text;
};

constexpr RouteRow kRoutes[] = {
#define ZMR_ENGINE_ROUTE(feature, engine, condition, code, text) \
  {Feature::feature, EngineId::engine, Condition::condition, ZMR_ERROR_##code, text},
#include "engines.def"
};
static_assert(sizeof(kRoutes) / sizeof(kRoutes[0]) == kFeatureCount, "one route per feature");

// The route's text with the element that showed the feature in place of %s.
std::string route_text(const RouteRow& row, const std::string& detail) {
  std::string text = row.text;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, detail);
  return text;
}

bool available(EngineId id, std::string& why) {
  if (id == EngineId::Highs) return true;  // linked in
  return scip::available(why);
}

// A test-only hook: ZEMLOR_TEST_ENGINE=highs or scip solves every model on
// that engine where it can take the model, so that one table of test models
// runs on each engine.
bool forced_engine(EngineId& id) {
  const char* v = std::getenv("ZEMLOR_TEST_ENGINE");
  if (v == nullptr || *v == '\0') return false;
  if (std::strcmp(v, "scip") == 0) {
    id = EngineId::Scip;
    return true;
  }
  if (std::strcmp(v, "highs") == 0) {
    id = EngineId::Highs;
    return true;
  }
  return false;
}

// What the model goes without on `chosen`: the texts of the Preferred rows
// it has whose engine is another, with why that engine is missing.
std::string preferred_warning(const Built& built, EngineId chosen) {
  std::string warning;
  for (const RouteRow& row : kRoutes) {
    if (row.condition != Condition::Preferred || row.engine == chosen || *row.text == '\0' ||
        !built.has(row.feature)) {
      continue;
    }
    std::string why;
    warning += route_text(row, built.feature_detail[static_cast<std::size_t>(row.feature)]);
    if (!available(row.engine, why)) warning += " (" + why + ")";
    warning += "\n";
  }
  return warning;
}

Route choose(const Built& built) {
  Route r;
  std::string why;
  EngineId forced = EngineId::Highs;
  if (forced_engine(forced)) {
    if (!available(forced, why)) {
      r.code = ZMR_ERROR_NOT_SUPPORTED;
      r.refusal = std::string("The forced engine ") + engine_name(forced) + " is not available (" + why + ")";
      return r;
    }
    r.engine = forced;
    r.refusal = refusal(built, forced, r.code);
    return r;
  }
  // A Required feature decides; a Preferred one only when its engine is there.
  for (const RouteRow& row : kRoutes) {
    if (row.condition != Condition::Required || !built.has(row.feature)) continue;
    if (!available(row.engine, why)) {
      r.code = row.code;
      r.refusal =
          route_text(row, built.feature_detail[static_cast<std::size_t>(row.feature)]) + " (" + why + ")";
      return r;
    }
    r.engine = row.engine;
    return r;
  }
  for (const RouteRow& row : kRoutes) {
    if (row.condition == Condition::Preferred && built.has(row.feature) && available(row.engine, why)) {
      r.engine = row.engine;
      return r;
    }
  }
  return r;
}

}  // namespace

const char* engine_name(EngineId id) { return id == EngineId::Scip ? "SCIP" : "HiGHS"; }

std::string refusal(const Built& built, EngineId engine, int& code) {
  code = 0;
  for (const RouteRow& row : kRoutes) {
    if (row.condition != Condition::Required || row.engine == engine || !built.has(row.feature)) continue;
    code = row.code;
    return route_text(row, built.feature_detail[static_cast<std::size_t>(row.feature)]);
  }
  return std::string();
}

Route route(const Built& built) {
  Route r = choose(built);
  if (r.code == 0) r.warning = preferred_warning(built, r.engine);
  return r;
}

std::unique_ptr<Engine> make_engine(EngineId id) {
  return id == EngineId::Scip ? make_scip_engine() : make_highs_engine();
}

bool fallback(const Built& built, EngineId tried, EngineId& other, std::string& warning) {
  EngineId forced = tried;
  std::string why;
  if (forced_engine(forced)) return false;
  other = tried == EngineId::Highs ? EngineId::Scip : EngineId::Highs;
  int code = 0;
  refusal(built, other, code);
  if (code != 0 || !available(other, why)) return false;
  warning = preferred_warning(built, other);
  return true;
}

}  // namespace libzemlor::solve
