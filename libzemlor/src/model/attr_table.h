// The attribute tables: model and element attributes (tables/attributes.def)
// and batch attributes (tables/batch_attributes.def). Static, built once.
#pragma once

#include <string_view>

#include "table_ids.h"

namespace libzemlor {

// Data-type codes as ZMRgetattrinfo reports them.
enum class AttrType : int { Char = 0, Int = 1, Double = 2, String = 3 };

// Element kinds as ZMRgetattrinfo reports them; they equal the handles'
// type numbers in the module.
enum class AttrKind : int {
  Model = 0,
  Var = 1,
  Constr = 2,
  SOS = 3,
  QConstr = 4,
  GenConstr = 5,
};

// What must exist before a read of the attribute succeeds; everything but
// `Model` answers ERROR_DATA_NOT_AVAILABLE while that data is missing.
// Writes of settable attributes are accepted whatever the class.
enum class AttrData : int {
  Model,        // model data and counters: always readable
  Solve,        // statistics of a finished solve (bound, runtime, counts)
  Solution,     // needs a stored solution (SolCount > 0)
  Dual,         // needs dual values: a solved continuous model
  Basis,        // needs a basis (VBasis, CBasis, Kappa)
  Sensitivity,  // LP sensitivity ranges of a solved continuous model
  Ray,          // unbounded ray of an unbounded LP (InfUnbdInfo)
  Farkas,       // infeasibility certificate of an infeasible LP (InfUnbdInfo)
  IIS,          // after ZMRcomputeIIS
  Barrier,      // barrier iterate, which this library does not keep
  Presolve,     // presolve status, which this library does not compute
  Tune,         // after a tuning run
};

// Parameter that selects which objective, scenario or solution a
// selector-driven attribute reads and writes.
enum class AttrSelector : int { None, ObjNumber, ScenarioNumber, SolutionNumber };

// Where a read finds the value.
enum class AttrSource : int {
  Field,   // a field of the model of its own (bounds, names, objectives)
  Column,  // a generic column of element values, `default_value` until written
  Count,   // counted in the model
  Stat,    // computed from the model's data (ranges, model type, fingerprint)
  Result,  // kept with the results of a solve, IIS or tuning run
};

// What a write accepts; the check runs before the write is queued.
enum class AttrValues : int {
  Any,      // any number (infinite ones clamped) or, for strings, a name
  Name,     // a text of at most ZMR_MAX_NAMELEN characters
  Tag,      // a text of at most ZMR_MAX_TAGLEN characters
  Obj,      // finite objective data (a scenario's may be undefined)
  VType,    // C, B, I, S or N
  Sense,    // <, > or =
  Basis,    // a basis status, -3 to 0
  Sign,     // 1 or -1
  NumObj,   // 1 to 1000000
  NumScen,  // 0 to 1000000
  Tol,      // not negative
  Force,    // -1, 0 or 1
};

struct AttrInfo {
  const char* name;  // library spelling, static for the process
  AttrType type;
  AttrKind kind;
  bool settable;
  AttrData data;
  AttrSelector selector;
  AttrSource source;
  AttrValues values;
  double default_value;  // of a Column element nobody wrote
  bool keeps_results;    // a write leaves the results of the last solve valid
  int index;             // position in the table (ZMRgetattrname order)

  bool is_solution_data() const { return data != AttrData::Model; }
};

// Number of model and element attributes and access by index; nullptr out
// of range.
int attr_count();
const AttrInfo* attr_at(int index);

// Exact name, matched without regard to case; nullptr for an unknown name.
// Rejects quickly without hashing: empty names, names starting with '_',
// names longer than the longest attribute name.
const AttrInfo* find_attr(std::string_view name);

// The attribute the library itself names: by id, so a typo fails to compile.
constexpr int attr_index(AttrId id) { return static_cast<int>(id); }
inline const AttrInfo& attr_info(AttrId id) { return *attr_at(attr_index(id)); }

// Batch attributes, a table of their own.
inline constexpr unsigned BATCH_ATTR_FLAG_READ_ONLY = 0x10;

struct BatchAttrInfo {
  const char* name;
  AttrType type;   // Int or String
  unsigned flags;  // type code | BATCH_ATTR_FLAG_READ_ONLY, as ZMRgetbatchattrflags reports
  int index;
};

int batch_attr_count();
const BatchAttrInfo* batch_attr_at(int index);
const BatchAttrInfo* find_batch_attr(std::string_view name);
constexpr int batch_attr_index(BatchAttrId id) { return static_cast<int>(id); }

}  // namespace libzemlor
