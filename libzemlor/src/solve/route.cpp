// The routing of a built model to an engine: one decision, read off
// tables/engines.def, over the engines of tables/engine_list.def.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"

namespace libzemlor::solve {
namespace {

// ---- the engine list ----

struct EngineRow {
  EngineId id;
  const char* test_name;
  const char* display;
  std::unique_ptr<Engine> (*make)();
  bool (*available)(std::string& why);
};

constexpr EngineRow kEngines[] = {
#define ZMR_ENGINE(id, name, display) {EngineId::id, #name, display, make_##name##_engine, name##_available},
#include "engine_list.def"
};
static_assert(sizeof(kEngines) / sizeof(kEngines[0]) == kEngineCount, "one row per engine");

constexpr bool rows_in_id_order() {
  for (int k = 0; k < kEngineCount; ++k) {
    if (static_cast<int>(kEngines[k].id) != k) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "an engine's id is its row");

const EngineRow& row_of(EngineId id) { return kEngines[static_cast<int>(id)]; }

// ---- the routing table ----

enum class Condition { Required, Preferred };

// The engines that serve a feature, in order of preference.
struct EngineList {
  EngineId ids[kEngineCount] = {};
  int count = 0;

  bool has(EngineId id) const {
    for (int k = 0; k < count; ++k) {
      if (ids[k] == id) return true;
    }
    return false;
  }
};

template <class... Ids>
constexpr EngineList engine_list(Ids... ids) {
  static_assert(sizeof...(Ids) >= 1 && sizeof...(Ids) <= kEngineCount, "one to all engines");
  return EngineList{{ids...}, static_cast<int>(sizeof...(Ids))};
}

struct RouteRow {
  Feature feature;
  EngineList engines;
  Condition condition;
  int code;
  const char* text;
};

// The rows name engines by their ids, as (Scip) or (Scip, Highs): a call of
// engine_list with the list's enumerators in scope.
using enum EngineId;

constexpr RouteRow kRoutes[] = {
#define ZMR_ENGINE_ROUTE(feature, engines, condition, code, text) \
  {Feature::feature, engine_list engines, Condition::condition, ZMR_ERROR_##code, text},
#include "engines.def"
};
static_assert(sizeof(kRoutes) / sizeof(kRoutes[0]) == kFeatureCount, "one route per feature");

// Why a Preferred row sent the model where it went, for the log.
struct RoutedRow {
  Feature feature;
  const char* text;
};

constexpr RoutedRow kRouted[] = {
#define ZMR_ENGINE_ROUTE(feature, engines, condition, code, text)
#define ZMR_ENGINE_ROUTED(feature, text) {Feature::feature, text},
#include "engines.def"
};

// The route's text with the element that showed the feature in place of %s.
std::string route_text(const RouteRow& row, const Built& built) {
  std::string text = row.text;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, built.detail(row.feature));
  return text;
}

// The first Required row of the model that `engine` does not serve, or
// nullptr when the engine can take the model.
const RouteRow* refusing_row(const Built& built, EngineId engine) {
  for (const RouteRow& row : kRoutes) {
    if (row.condition == Condition::Required && built.has(row.feature) && !row.engines.has(engine))
      return &row;
  }
  return nullptr;
}

bool takes(const Built& built, EngineId engine) { return refusing_row(built, engine) == nullptr; }

// A test-only hook: ZEMLOR_TEST_ENGINE=<an engine's test name> solves every
// model on that engine where it can take the model, so that one table of
// test models runs on each engine.
bool forced_engine(EngineId& id) {
  const char* v = std::getenv("ZEMLOR_TEST_ENGINE");
  if (v == nullptr || *v == '\0') return false;
  for (const EngineRow& row : kEngines) {
    if (std::strcmp(v, row.test_name) == 0) {
      id = row.id;
      return true;
    }
  }
  return false;
}

// What the model goes without on `chosen`: the texts of the Preferred rows
// it has that `chosen` does not serve, with why their engine is missing.
std::string preferred_warning(const Built& built, EngineId chosen) {
  std::string warning;
  for (const RouteRow& row : kRoutes) {
    if (row.condition != Condition::Preferred || row.engines.has(chosen) || *row.text == '\0' ||
        !built.has(row.feature)) {
      continue;
    }
    std::string why;
    warning += route_text(row, built);
    if (!available(row.engines.ids[0], why)) warning += " (" + why + ")";
    warning += "\n";
  }
  return warning;
}

// The line that says why `row` sent the model to `engine`, if the table
// gives one.
std::string routed_line(const RouteRow* row, EngineId engine) {
  if (row == nullptr || engine == kDefaultEngine) return std::string();
  for (const RoutedRow& routed : kRouted) {
    if (routed.feature == row->feature)
      return std::string("The model goes to ") + engine_name(engine) + ": " + routed.text + "\n";
  }
  return std::string();
}

// The route of the model; `by` is the Preferred row that chose its engine,
// if one did.
Route choose(const Built& built, const RouteRow*& by) {
  Route r;
  by = nullptr;
  std::string why;
  EngineId forced = kDefaultEngine;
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
  // The first Required feature decides, by its engines' order of preference,
  // among those that take the whole model; a Preferred one only when one of
  // its engines is there.
  for (const RouteRow& row : kRoutes) {
    if (row.condition != Condition::Required || !built.has(row.feature)) continue;
    for (int k = 0; k < row.engines.count; ++k) {
      const EngineId id = row.engines.ids[k];
      if (takes(built, id) && available(id, why)) {
        r.engine = id;
        return r;
      }
    }
    available(row.engines.ids[0], why);
    r.code = row.code;
    r.refusal = route_text(row, built) + " (" + why + ")";
    return r;
  }
  for (const RouteRow& row : kRoutes) {
    if (row.condition != Condition::Preferred || !built.has(row.feature)) continue;
    for (int k = 0; k < row.engines.count; ++k) {
      if (available(row.engines.ids[k], why)) {
        r.engine = row.engines.ids[k];
        by = &row;
        return r;
      }
    }
  }
  return r;
}

}  // namespace

const char* engine_name(EngineId id) { return row_of(id).display; }

std::unique_ptr<Engine> make_engine(EngineId id) { return row_of(id).make(); }

bool available(EngineId id, std::string& why) { return row_of(id).available(why); }

std::string refusal(const Built& built, EngineId engine, int& code) {
  const RouteRow* row = refusing_row(built, engine);
  code = row == nullptr ? 0 : row->code;
  return row == nullptr ? std::string() : route_text(*row, built);
}

Route route(const Built& built) {
  const RouteRow* by = nullptr;
  Route r = choose(built, by);
  if (r.code == 0) r.warning = routed_line(by, r.engine) + preferred_warning(built, r.engine);
  return r;
}

void keep_required(Built& built) {
  for (const RouteRow& row : kRoutes) {
    if (row.condition == Condition::Preferred) built.features.reset(static_cast<std::size_t>(row.feature));
  }
}

bool fallback(const Built& built, EngineId tried, EngineId& other, std::string& warning) {
  EngineId forced = tried;
  std::string why;
  if (forced_engine(forced)) return false;
  for (const EngineRow& row : kEngines) {
    if (row.id == tried || !takes(built, row.id) || !row.available(why)) continue;
    other = row.id;
    warning = preferred_warning(built, other);
    return true;
  }
  return false;
}

}  // namespace libzemlor::solve
