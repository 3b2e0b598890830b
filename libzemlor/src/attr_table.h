// The attribute tables: model and element attributes (tables/attributes.def)
// and batch attributes (tables/batch_attributes.def). Static, built once.
#pragma once

#include <string_view>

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

struct AttrInfo {
  const char* name;  // library spelling, static for the process
  AttrType type;
  AttrKind kind;
  bool settable;
  AttrData data;
  AttrSelector selector;
  int index;  // position in the table (ZMRgetattrname order)

  bool is_solution_data() const { return data != AttrData::Model; }
};

// Number of model and element attributes (176) and access by index;
// nullptr out of range.
int attr_count();
const AttrInfo* attr_at(int index);

// Exact name, matched without regard to case; nullptr for an unknown name.
// Rejects quickly without hashing: empty names, names starting with '_',
// names longer than the longest attribute name.
const AttrInfo* find_attr(std::string_view name);

// Batch attributes, a table of their own (4 entries).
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

}  // namespace libzemlor
