// Attribute access: model-level and element reads, queued writes, lists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "attr_access.h"
#include "entry.h"
#include "errors.h"
#include "model.h"
#include "trace.h"
#include "zemlor_module.h"

namespace libzemlor {
namespace {

// Code that needs one attribute by name switches on its id.
using Id = AttrId;

// Relies on AttrInfo::index and the AttrId enumerators having the same numbering. The switches
// below, and the maps keyed by info.index, go wrong if one is reordered without the other.
Id id_of(const AttrInfo& info) { return static_cast<Id>(info.index); }
// Returns the address of the table entry itself, not of a copy, which is what lets
// read_model_result compare the pointer from result_source with &info.
const AttrInfo* attr_of(Id id) { return &attr_info(id); }

// Works by number alone, so each AttrKind of an element attribute must have the value of the
// matching Kind. For model attributes there is no element state to look up, so callers use it on
// element attributes.
Kind kind_of(const AttrInfo& info) { return static_cast<Kind>(info.kind); }

// Whether a build of the problem never reads the attribute, so that a write
// leaves the record of changes as it is: the stored columns of variables
// and linear constraints (starts, hints, priorities, tags, IIS forcing,
// lazy flags), which reach an engine at its start or not at all. Those of
// general constraints (their approximation) are read by the build.
bool kept_out_of_builds(const AttrInfo& info) {
  const Kind k = kind_of(info);
  return info.source == AttrSource::Column && (k == Kind::Var || k == Kind::Constr);
}

// Reads the number that picks an objective, scenario or solution from the parameters of the
// model's own environment. The parameter entries are looked up once and kept in statics. An
// attribute without a selector gives 0.
int selector_value(const Model& model, const AttrInfo& info) {
  static const ParamInfo& obj_number = param_info(ParamId::ObjNumber);
  static const ParamInfo& scenario_number = param_info(ParamId::ScenarioNumber);
  static const ParamInfo& solution_number = param_info(ParamId::SolutionNumber);
  switch (info.selector) {
    case AttrSelector::ObjNumber:
      return model.env().params.get_int(obj_number);
    case AttrSelector::ScenarioNumber:
      return model.env().params.get_int(scenario_number);
    case AttrSelector::SolutionNumber:
      return model.env().params.get_int(solution_number);
    case AttrSelector::None:
      break;
  }
  return 0;
}

// Checks the selector of an ObjNumber or ScenarioNumber attribute against
// the objectives or scenarios that exist (`after`: as they will after the
// update, for writes).
int check_selector(Model& model, const AttrInfo& info, int sel, bool after) {
  // SolutionNumber is not handled here: result_source compares it with the number of solutions
  // found. An attribute without a selector passes as well.
  if (info.selector == AttrSelector::ObjNumber) {
    // With one objective now and a queued NumObj of 3, ObjNumber 2 is refused for a read (2 >= 1)
    // and accepted for a write (2 < 3).
    int n = after ? model.num_obj_after : static_cast<int>(model.objectives.size());
    if (sel >= n) {
      return model.fail(ZMR_ERROR_INDEX_OUT_OF_RANGE, "ObjNumber " + std::to_string(sel) +
                                                          " is not below NumObj " + std::to_string(n) +
                                                          " (attribute " + info.name + ")");
    }
  } else if (info.selector == AttrSelector::ScenarioNumber) {
    int n = after ? model.num_scen_after : static_cast<int>(model.scenarios.size());
    if (sel >= n) {
      return model.fail(ZMR_ERROR_INDEX_OUT_OF_RANGE, "ScenarioNumber " + std::to_string(sel) +
                                                          " is not below NumScenarios " + std::to_string(n) +
                                                          " (attribute " + info.name + ")");
    }
  }
  return 0;
}

// A solve that found one solution stores it once: Xn and PoolObjVal of
// solution 0 are X and ObjVal (a pool of several is stored whole), and the
// barrier iterate is the solution itself. The attribute whose
// stored result answers a read of `info`, or nullptr when none can.
const AttrInfo* result_source(const Model& m, const AttrInfo& info) {
  const Id id = id_of(info);
  // These attributes depend on SolutionNumber and may be stored under their own index or under
  // that of the plain attribute, so both maps are asked first.
  if (id == Id::Xn || id == Id::PoolObjVal) {
    int sel = selector_value(m, info);
    // A pool keeps its objective values one per solution, like Xn.
    bool stored = m.results.element.count(info.index) != 0 || m.results.scalar.count(info.index) != 0;
    // A pool of several solutions keeps Xn solution after solution.
    if (stored && sel >= 0 && sel < m.results.sol_count) return &info;
    // With sol_count 1, a SolutionNumber of 1 ends here as nullptr, which callers turn into a
    // "data not available" error. With no solution at all, so does 0.
    if (sel < 0 || sel >= m.results.sol_count) return nullptr;
    // Nothing is stored under the attribute's own index although the selector is in range, so the
    // caller must look under X or ObjVal. Callers tell this case by the returned entry differing
    // from the one they passed.
    return attr_of(id == Id::Xn ? Id::X : Id::ObjVal);
  }
  // A barrier iterate that was stored on its own wins. X stands in for it only when there is none.
  if (id == Id::BarX && m.results.element.count(info.index) == 0) return attr_of(Id::X);
  return &info;
}

int not_available(Model& model, const AttrInfo& info) {
  return model.fail(ZMR_ERROR_DATA_NOT_AVAILABLE,
                    std::string("Unable to retrieve attribute '") + info.name + "': data not available");
}

// A scenario's map holds only the elements it changes, so a missing key is a normal answer,
// reported as kUndefined rather than as an error.
double scenario_value(const std::unordered_map<int, double>& m, int idx) {
  auto it = m.find(idx);
  return it == m.end() ? kUndefined : it->second;
}

// Tracks the smallest and largest absolute non-zero value.
struct Range {
  // Starting at infinity makes the first value added the minimum. For -3, 0 and 0.5 the result is
  // lo 0.5 and hi 3: the sign is dropped and the zero is skipped.
  double lo = std::numeric_limits<double>::infinity();
  double hi = 0.0;
  void add(double v) {
    v = std::fabs(v);
    if (v == 0.0) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Leaves out values at or beyond kInfinity, which mean "no bound" and would otherwise become the
  // maximum of nearly every model.
  void add_finite(double v) {
    if (std::fabs(v) < kInfinity) add(v);
  }
  // hi is still 0 when nothing was added, as zeros are skipped. The answer is then 0 instead of
  // the infinity that lo started from.
  double min() const { return hi == 0.0 ? 0.0 : lo; }
  double max() const { return hi; }
};

// Hashes byte by byte in the FNV-1a order, xor before multiply. The running hash is passed in and
// returned so that calls can be chained over several arrays. With n equal to 0 it returns h
// unchanged and does not touch data, so empty vectors are fine.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Chains the model's data through fnv in a fixed order. Both the order of the calls and the order
// of entries within a row affect the result, so moving a line here changes the fingerprint of
// every model.
int fingerprint(const Model& m) {
  std::uint64_t h = 1469598103934665603ull;
  // The updated counts keep variables and constraints that still wait for an update out of the
  // hash.
  const std::size_t nv = static_cast<std::size_t>(m.st(Kind::Var).updated);
  const std::size_t nc = static_cast<std::size_t>(m.st(Kind::Constr).updated);
  h = fnv(h, m.lb.data(), nv * sizeof(double));
  h = fnv(h, m.ub.data(), nv * sizeof(double));
  h = fnv(h, m.obj.data(), nv * sizeof(double));
  h = fnv(h, m.vtype.data(), nv);
  for (std::size_t r = 0; r < nc; ++r) {
    h = fnv(h, m.rows[r].ind.data(), m.rows[r].ind.size() * sizeof(int));
    h = fnv(h, m.rows[r].val.data(), m.rows[r].val.size() * sizeof(double));
  }
  h = fnv(h, m.sense.data(), nc);
  h = fnv(h, m.rhs.data(), nc * sizeof(double));
  h = fnv(h, m.q.data(), m.q.size() * sizeof(QTerm));
  h = fnv(h, &m.model_sense, sizeof m.model_sense);
  h = fnv(h, &m.obj_con, sizeof m.obj_con);
  // Folds the upper half of the hash into the lower one, then clears the top bit so that the value
  // fits a non-negative int, the type the attribute is read as.
  return static_cast<int>(static_cast<std::uint32_t>(h ^ (h >> 32)) & 0x7fffffff);
}

// Checks that the slopes of successive pieces never fall. Points x = 0, 1, 3 with y = 0, 1, 5 have
// slopes 1 and 2 and pass; with y = 0, 2, 3 the slopes are 2 and 0.5 and they fail. Fewer than two
// points count as convex.
bool pwl_convex(const PwlObj& p) {
  double prev = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < p.x.size(); ++k) {
    double dx = p.x[k] - p.x[k - 1];
    // Equal x values would divide by zero below. A repeated point with the same y is harmless and
    // is skipped, leaving prev at the slope before it.
    if (dx == 0.0) {
      if (p.y[k] != p.y[k - 1]) return false;  // a jump
      continue;
    }
    double slope = (p.y[k] - p.y[k - 1]) / dx;
    if (slope < prev) return false;
    prev = slope;
  }
  return true;
}

// ---- model-level reads, one reader per source ----

int read_count(Model& m, const AttrInfo& info, double& out) {
  const int nv = m.st(Kind::Var).updated;
  switch (id_of(info)) {
    case Id::NumConstrs:
      out = m.st(Kind::Constr).updated;
      return 0;
    case Id::NumVars:
      out = nv;
      return 0;
    case Id::NumSOS:
      out = m.st(Kind::SOS).updated;
      return 0;
    case Id::NumQConstrs:
      out = m.st(Kind::QConstr).updated;
      return 0;
    case Id::NumGenConstrs:
      out = m.st(Kind::GenConstr).updated;
      return 0;
    case Id::NumNZs: {
      std::size_t n = m.num_nz();
      // The count is also offered as a double attribute, so the int version fails with its own
      // error instead of returning a number that has wrapped.
      if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return m.fail(ZMR_ERROR_EXCEED_2B_NONZEROS, "Number of nonzeros exceeds the int range; use DNumNZs");
      }
      out = static_cast<double>(n);
      return 0;
    }
    case Id::DNumNZs:
      out = static_cast<double>(m.num_nz());
      return 0;
    case Id::NumQNZs:
      out = static_cast<double>(m.q.size());
      return 0;
    case Id::NumQCNZs: {
      std::size_t n = 0;
      // Counts the quadratic terms only. The linear part of a quadratic constraint, lval, is not
      // included.
      for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) n += m.qconstrs[k].q.size();
      out = static_cast<double>(n);
      return 0;
    }
    case Id::NumIntVars:
    case Id::NumBinVars: {
      const bool bin_only = id_of(info) == Id::NumBinVars;
      int n = 0;
      for (int j = 0; j < nv; ++j) {
        char t = m.vtype[j];
        // Binary variables count as integer too. For the types C, B, I, N the integer count is 3
        // and the binary count is 1. Type S adds to neither.
        if (t == 'B' || (!bin_only && (t == 'I' || t == 'N'))) ++n;
      }
      out = n;
      return 0;
    }
    case Id::NumPWLObjVars: {
      int n = 0;
      for (auto& [var, p] : m.pwl) {
        // Skips entries of variables that are not yet part of the updated model, and entries
        // without points, which describe no function.
        if (var < nv && !p.x.empty()) ++n;
      }
      out = n;
      return 0;
    }
    case Id::NumStart: {
      // One start vector at most: it exists once any variable has a start.
      const auto& extra = m.st(Kind::Var).extra;
      auto it = extra.find(static_cast<int>(Id::Start));
      bool any = false;
      if (it != extra.end() && !it->second.nums.empty()) {
        for (int j = 0; j < nv && !any; ++j) any = it->second.nums[j] != kUndefined;
      }
      out = any ? 1 : 0;
      return 0;
    }
    default:
      return not_available(m, info);
  }
}

// The smallest and largest absolute non-zero value that a Min or Max
// statistic ranges over.
Range coefficient_range(const Model& m, Id id) {
  const int nv = m.st(Kind::Var).updated;
  const int nc = m.st(Kind::Constr).updated;
  const int nq = m.st(Kind::QConstr).updated;
  Range r;
  switch (id) {
    case Id::MaxCoeff:
    case Id::MinCoeff:
      for (int i = 0; i < nc; ++i) {
        for (double v : m.rows[i].val) r.add(v);
      }
      break;
    case Id::MaxBound:
    case Id::MinBound:
      for (int j = 0; j < nv; ++j) {
        r.add_finite(m.lb[j]);
        r.add_finite(m.ub[j]);
      }
      break;
    case Id::MaxObjCoeff:
    case Id::MinObjCoeff:
      for (int j = 0; j < nv; ++j) r.add(m.obj[j]);
      break;
    case Id::MaxRHS:
    case Id::MinRHS:
      for (int i = 0; i < nc; ++i) r.add_finite(m.rhs[i]);
      break;
    case Id::MaxQCRHS:
    case Id::MinQCRHS:
      for (int k = 0; k < nq; ++k) r.add_finite(m.qconstrs[k].rhs);
      break;
    case Id::MaxQCCoeff:
    case Id::MinQCCoeff:
      for (int k = 0; k < nq; ++k) {
        for (const QTerm& t : m.qconstrs[k].q) r.add(t.val);
      }
      break;
    case Id::MaxQCLCoeff:
    case Id::MinQCLCoeff:
      for (int k = 0; k < nq; ++k) {
        for (double v : m.qconstrs[k].lval) r.add(v);
      }
      break;
    case Id::MaxQObjCoeff:
    case Id::MinQObjCoeff:
      for (const QTerm& t : m.q) r.add(t.val);
      break;
    // An id without a case leaves the range empty, so it reads as 0 rather than as an error.
    default:
      break;
  }
  return r;
}

// Must name every Max statistic that coefficient_range handles: one left out would be answered
// with the minimum of its range.
bool is_max_statistic(Id id) {
  return id == Id::MaxCoeff || id == Id::MaxBound || id == Id::MaxObjCoeff || id == Id::MaxRHS ||
         id == Id::MaxQCRHS || id == Id::MaxQCCoeff || id == Id::MaxQCLCoeff || id == Id::MaxQObjCoeff;
}

int read_statistic(const Model& m, const AttrInfo& info, double& out) {
  switch (id_of(info)) {
    case Id::IsMIP:
      out = is_mip(m) ? 1 : 0;
      return 0;
    case Id::IsQP:
      out = m.q.empty() ? 0 : 1;
      return 0;
    case Id::IsQCP: {
      bool qcp = false;
      // A quadratic constraint whose quadratic part is empty does not make the model a QCP.
      for (int k = 0; k < m.st(Kind::QConstr).updated && !qcp; ++k) qcp = !m.qconstrs[k].q.empty();
      out = qcp ? 1 : 0;
      return 0;
    }
    case Id::IsMultiObj:
      out = m.objectives.size() > 1 ? 1 : 0;
      return 0;
    case Id::Fingerprint:
      out = fingerprint(m);
      return 0;
    // Any other Stat attribute is taken for a Min or Max statistic, so a new one of another sort
    // needs its own case above.
    default: {
      const Range r = coefficient_range(m, id_of(info));
      out = is_max_statistic(id_of(info)) ? r.max() : r.min();
      return 0;
    }
  }
}

// Answers the fields of the model itself first. Only what is left is treated as a field of one
// objective, which needs a valid ObjNumber.
int read_model_field(Model& m, const AttrInfo& info, double& out) {
  switch (id_of(info)) {
    case Id::ModelSense:
      out = m.model_sense;
      return 0;
    case Id::ObjCon:
      out = m.obj_con;
      return 0;
    case Id::NumObj:
      out = static_cast<double>(m.objectives.size());
      return 0;
    case Id::NumScenarios:
      out = static_cast<double>(m.scenarios.size());
      return 0;
    default:
      break;
  }
  // The fields of the objective that ObjNumber selects.
  if (info.selector != AttrSelector::ObjNumber) return not_available(m, info);
  int sel = selector_value(m, info);
  // Checks against the objectives that exist now, not those waiting for an update, because the
  // next line indexes the vector without a check of its own.
  if (int code = check_selector(m, info, sel, false)) return code;
  const Objective& o = m.objectives[static_cast<std::size_t>(sel)];
  switch (id_of(info)) {
    case Id::ObjNCon:
      // The constant of objective 0 is kept in obj_con, shared with the ObjCon attribute.
      // store_model writes it to the same place, and the constant field of that objective is not
      // used.
      out = sel == 0 ? m.obj_con : o.constant;
      return 0;
    case Id::ObjNPriority:
      out = o.priority;
      return 0;
    case Id::ObjNWeight:
      out = o.weight;
      return 0;
    case Id::ObjNRelTol:
      out = o.reltol;
      return 0;
    case Id::ObjNAbsTol:
      out = o.abstol;
      return 0;
    default:
      return not_available(m, info);
  }
}

// Results of a solve, IIS or tuning run.
int read_model_result(Model& m, const AttrInfo& info, double& out) {
  // Status and SolCount are plain fields that can be read without any solution, so they are
  // answered before result_source looks for stored data.
  if (id_of(info) == Id::Status) {
    out = m.results.status;
    return 0;
  }
  if (id_of(info) == Id::SolCount) {
    out = m.results.sol_count;
    return 0;
  }
  const AttrInfo* source = result_source(m, info);
  if (source == nullptr) return not_available(m, info);
  // Another attribute's result stands in, such as ObjVal for PoolObjVal when only one solution was
  // stored. That one is a single number, so no selector applies to it.
  if (source != &info) {
    const double* v = m.results.find_scalar(source->index);
    if (v == nullptr) return not_available(m, info);
    out = *v;
    return 0;
  }
  if (info.selector != AttrSelector::None) {
    // A pool keeps one number per solution in the element map, although the attribute belongs to
    // the model. The selector is then the position in that vector: 2 picks the third value.
    if (const std::vector<double>* values = m.results.find_element(info.index)) {
      int sel = selector_value(m, info);
      if (sel >= 0 && static_cast<std::size_t>(sel) < values->size()) {
        out = (*values)[static_cast<std::size_t>(sel)];
        return 0;
      }
      return not_available(m, info);
    }
  }
  // Without such a vector, the attribute may still be stored as a single number under its own
  // index.
  const double* v = m.results.find_scalar(info.index);
  if (v == nullptr) return not_available(m, info);
  out = *v;
  return 0;
}

// Picks the reader by where the attribute's value lives. A model attribute marked Column has no
// column to look in and ends up with the results, where it fails as not available unless one is
// stored.
int read_model_num(Model& m, const AttrInfo& info, double& out) {
  switch (info.source) {
    case AttrSource::Count:
      return read_count(m, info, out);
    case AttrSource::Stat:
      return read_statistic(m, info, out);
    case AttrSource::Field:
      return read_model_field(m, info, out);
    case AttrSource::Result:
    case AttrSource::Column:
      break;
  }
  return read_model_result(m, info, out);
}

// Hands out a pointer to the model's own string rather than a copy, so it is good only until that
// string changes or its objective or scenario is removed.
int read_model_str(Model& m, const AttrInfo& info, const std::string*& out) {
  switch (id_of(info)) {
    case Id::ModelName:
      out = &m.model_name;
      return 0;
    case Id::ObjNName:
    case Id::ScenNName: {
      int sel = selector_value(m, info);
      if (int code = check_selector(m, info, sel, false)) return code;
      out = id_of(info) == Id::ObjNName ? &m.objectives[static_cast<std::size_t>(sel)].name
                                        : &m.scenarios[static_cast<std::size_t>(sel)].name;
      return 0;
    }
    default:
      return not_available(m, info);
  }
}

// ---- validation of written values ----

int check_num_value(Model& m, const AttrInfo& info, double& v) {
  // NaN has to be caught first: each comparison with it is false, so it would pass the range
  // checks below.
  if (std::isnan(v)) {
    return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                  std::string("NaN is not a valid value of attribute ") + info.name);
  }
  switch (info.values) {
    case AttrValues::Obj:
      // A scenario's undefined value means "as in the base model".
      if (std::fabs(v) >= kInfinity && !(info.selector == AttrSelector::ScenarioNumber && v == kUndefined)) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                      std::string("Infinite value for objective data ") + info.name);
      }
      return 0;
    case AttrValues::VType:
      // strchr also finds the terminating zero of its string, so the character 0 would count as a
      // valid type without the second test. The senses below need it for the same reason.
      if (std::strchr("CBISN", static_cast<int>(v)) == nullptr || v == 0) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid variable type (expected C, B, I, S or N)");
      }
      return 0;
    case AttrValues::Sense:
      if (std::strchr("<>=", static_cast<int>(v)) == nullptr || v == 0) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid sense (expected <, > or =)");
      }
      return 0;
    case AttrValues::Basis:
      if (v > 0 || v < -3) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Invalid basis status for ") + info.name);
      }
      return 0;
    case AttrValues::Sign:
      if (v != 1 && v != -1) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string(info.name) + " must be 1 or -1");
      }
      return 0;
    case AttrValues::NumObj:
      // Besides limiting the model's size, the upper bound keeps the later conversions to int and
      // to a vector size within range.
      if (v < 1 || v > 1000000) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string(info.name) + " must be between 1 and 1000000");
      }
      return 0;
    case AttrValues::NumScen:
      if (v < 0 || v > 1000000) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string(info.name) + " must be between 0 and 1000000");
      }
      return 0;
    case AttrValues::Tol:
      if (v < 0) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Negative tolerance for ") + info.name);
      }
      return 0;
    case AttrValues::Force:
      if (v < -1 || v > 1) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                      std::string("Invalid value for ") + info.name + " (expected -1, 0 or 1)");
      }
      break;
    case AttrValues::Any:
    case AttrValues::Name:
    case AttrValues::Tag:
      break;
  }
  // Undefined is kept as it is, because reads compare with exactly that value. Int and char
  // attributes have no infinities to convert.
  if (info.type == AttrType::Double && v != kUndefined) v = clamp_infinite(v);
  return 0;
}

// NULL is taken as "", the way names are everywhere.
int check_str_value(Model& m, const AttrInfo& info, const char* v) {
  return check_name(m, v, info.values == AttrValues::Tag ? ZMR_MAX_TAGLEN : ZMR_MAX_NAMELEN);
}

// Common front of every attribute call: the name, its level and type.
const AttrInfo* attr_for(Model& m, const char* name, bool element, AttrType type, bool write, int& code) {
  if (name == nullptr) {
    code = m.fail(ZMR_ERROR_NULL_ARGUMENT, "No attribute name");
    return nullptr;
  }
  const AttrInfo* info = find_attr(name);
  if (info == nullptr) {
    code = m.fail(ZMR_ERROR_UNKNOWN_ATTRIBUTE, std::string("Unknown attribute '") + name + "'");
    return nullptr;
  }
  bool is_element = info->kind != AttrKind::Model;
  if (is_element != element) {
    code = m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                  std::string("Attribute ") + info->name +
                      (is_element ? " is an element attribute" : " is a model attribute"));
    return nullptr;
  }
  if (info->type != type) {
    code = m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Attribute ") + info->name + " has another type");
    return nullptr;
  }
  if (write && !info->settable) {
    code = m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Attribute ") + info->name + " cannot be set");
    return nullptr;
  }
  code = 0;
  return info;
}

int index_out_of_range(Model& m, const AttrInfo& info, int idx) {
  return m.fail(ZMR_ERROR_INDEX_OUT_OF_RANGE,
                std::string("Index ") + std::to_string(idx) + " out of range for attribute " + info.name);
}

// Element numbers for reads: updated objects only.
int check_read_index(Model& m, const AttrInfo& info, int idx) {
  const ElementState& s = m.st(kind_of(info));
  if (idx >= 0 && idx < s.updated) return 0;
  if (idx >= s.updated && idx < s.total) {
    std::string text("The ");
    text.append(kind_noun(kind_of(info))).append(" ").append(s.reference(idx));
    text.append(" waits for a model update");
    return m.fail(ZMR_ERROR_DATA_NOT_AVAILABLE, text);
  }
  return index_out_of_range(m, info, idx);
}

// Goes up to total, not updated, so that the attributes of an element just added can be set before
// the update that makes it readable.
int check_write_index(Model& m, const AttrInfo& info, int idx) {
  const ElementState& s = m.st(kind_of(info));
  if (idx >= 0 && idx < s.total) return 0;
  return index_out_of_range(m, info, idx);
}

}  // namespace

double attr_default(const AttrInfo& info) { return info.default_value; }

namespace {

// Indexes the model's arrays directly, so idx must already have passed check_read_index or be
// known to be below the updated count.
int read_element_field(Model& m, const AttrInfo& info, int idx, double& out) {
  const std::size_t i = static_cast<std::size_t>(idx);
  switch (id_of(info)) {
    case Id::LB:
      out = m.lb[i];
      return 0;
    case Id::UB:
      out = m.ub[i];
      return 0;
    case Id::Obj:
      out = m.obj[i];
      return 0;
    case Id::VType:
      // Characters travel as their code in a double, and get_element or read_list casts them back
      // to char.
      out = m.vtype[i];
      return 0;
    case Id::Sense:
      out = m.sense[i];
      return 0;
    case Id::RHS:
      out = m.rhs[i];
      return 0;
    case Id::QCSense:
      out = m.qconstrs[i].sense;
      return 0;
    case Id::QCRHS:
      out = m.qconstrs[i].rhs;
      return 0;
    case Id::GenConstrType:
      out = m.genconstrs[i].type;
      return 0;
    case Id::ObjN: {
      int sel = selector_value(m, info);
      if (int code = check_selector(m, info, sel, false)) return code;
      // Objective 0 has no coefficients of its own: they are the Obj column, so ObjN with
      // ObjNumber 0 and Obj always read the same number.
      if (sel == 0) {
        out = m.obj[i];
      } else {
        const Objective& o = m.objectives[static_cast<std::size_t>(sel)];
        // An empty coef stands for all zeros. store_element_num fills it at the first nonzero
        // write.
        out = o.coef.empty() ? 0.0 : o.coef[i];
      }
      return 0;
    }
    case Id::ScenNLB:
    case Id::ScenNUB:
    case Id::ScenNObj:
    case Id::ScenNRHS: {
      int sel = selector_value(m, info);
      if (int code = check_selector(m, info, sel, false)) return code;
      const Scenario& sc = m.scenarios[static_cast<std::size_t>(sel)];
      // The attributes differ only in which map of the scenario they use. Taking the map by
      // reference avoids copying it for each element read.
      const auto& map = id_of(info) == Id::ScenNLB    ? sc.lb
                        : id_of(info) == Id::ScenNUB  ? sc.ub
                        : id_of(info) == Id::ScenNObj ? sc.obj
                                                      : sc.rhs;
      out = scenario_value(map, idx);
      return 0;
    }
    default:
      return not_available(m, info);
  }
}

int read_element_statistic(Model& m, const AttrInfo& info, int idx, double& out) {
  if (id_of(info) != Id::PWLObjCvx) return not_available(m, info);
  auto it = m.pwl.find(idx);
  // A variable without a piecewise-linear objective reads as 0, the same as one whose function is
  // not convex.
  out = (it != m.pwl.end() && pwl_convex(it->second)) ? 1 : 0;
  return 0;
}

// Looks for a solve's result first and falls back to a basis given by the user. result_source
// decides which stored vector answers, so Xn may be read from X.
int read_element_result(Model& m, const AttrInfo& info, int idx, double& out) {
  const std::size_t i = static_cast<std::size_t>(idx);
  const AttrInfo* source = result_source(m, info);
  if (source == nullptr) return not_available(m, info);
  // Take 4 variables, SolutionNumber 2 and element 1: the entry is 2 * 4 + 1 = 9. The offset
  // applies only when Xn is stored itself, and result_source then guarantees a selector from 0 to
  // sol_count - 1. When X answers instead, the position is idx.
  const std::vector<double>* values = m.results.find_element(source->index);
  // Xn of solution k starts at k * NumVars.
  const std::size_t at = id_of(*source) == Id::Xn
                             ? static_cast<std::size_t>(selector_value(m, info)) *
                                       static_cast<std::size_t>(m.st(Kind::Var).updated) +
                                   i
                             : i;
  // The size test covers elements added after the solve, for which the stored vector has no entry.
  if (values != nullptr && at < values->size()) {
    out = (*values)[at];
    return 0;
  }
  // A basis the user gave is readable as given only while no solve has
  // answered since: once one has, it is a start for the next solve, and a
  // solve that made no basis of its own must not pass it off as one.
  if (info.settable && m.results.status == ZMR_LOADED) {
    const auto& extra = m.st(kind_of(info)).extra;
    auto col = extra.find(info.index);
    if (col != extra.end() && !col->second.nums.empty()) {
      out = col->second.num(i);
      return 0;
    }
  }
  return not_available(m, info);
}

}  // namespace

// Shared by the single reads, the lists and the availability probe. None of the readers below it
// checks idx, so the caller has to do it first. On failure the error is recorded in the model and
// out is not to be used.
int read_element_num(Model& m, const AttrInfo& info, int idx, double& out) {
  switch (info.source) {
    case AttrSource::Field:
      return read_element_field(m, info, idx, out);
    case AttrSource::Stat:
      return read_element_statistic(m, info, idx, out);
    case AttrSource::Result:
      return read_element_result(m, info, idx, out);
    case AttrSource::Column:
    case AttrSource::Count:
      break;
  }
  const auto& extra = m.st(kind_of(info)).extra;
  auto col = extra.find(info.index);
  // No column exists until some element of the attribute is written. Until then every element has
  // the default, which is a value and not an error.
  out = col == extra.end() ? info.default_value : col->second.num(static_cast<std::size_t>(idx));
  return 0;
}

// Names are kept apart from the other string columns because ElementState has a store of its own
// for them. An attribute that was never written reads as an empty string.
int read_element_str(Model& m, const AttrInfo& info, int idx, const char*& out) {
  const ElementState& s = m.st(kind_of(info));
  switch (id_of(info)) {
    case Id::VarName:
    case Id::ConstrName:
    case Id::QCName:
    case Id::GenConstrName:
      out = s.names.c_str(static_cast<std::size_t>(idx));
      return 0;
    default:
      break;
  }
  auto col = s.extra.find(info.index);
  out = col == s.extra.end() ? "" : col->second.c_str(static_cast<std::size_t>(idx));
  return 0;
}

// Applies one queued number to the model. It first notes in m.changes what moved and then stores
// the value. The selector is the one captured when the write was queued, not the parameter's
// present value. Values are not checked again: write_list did that before queueing.
void store_element_num(Model& m, const AttrInfo& info, int selector, int idx, double v) {
  const std::size_t i = static_cast<std::size_t>(idx);
  ElementState& s = m.st(kind_of(info));
  if (idx < 0 || idx >= s.total) return;  // gone since (cannot happen: deletions run last)
  // What the record of changes names; any other attribute that a build
  // reads gives it up below.
  switch (id_of(info)) {
    case Id::LB:
    case Id::UB:
    case Id::Obj:
    case Id::VType:
      m.changes.var(idx, s.total);
      break;
    case Id::Sense:
    case Id::RHS:
      m.changes.constr(idx, s.total);
      break;
    case Id::ObjN:
      // Objective 0 is the Obj column, so a write to it is recorded as a change of that variable.
      // The coefficients of the other objectives have no entry in the record, which is given up
      // instead.
      if (selector == 0) {
        m.changes.var(idx, s.total);
      } else {
        m.changes.lose();
      }
      break;
    default:
      if (!kept_out_of_builds(info)) m.changes.lose();
      break;
  }
  switch (id_of(info)) {
    case Id::LB:
      m.lb[i] = v;
      return;
    case Id::UB:
      m.ub[i] = v;
      return;
    case Id::Obj:
      m.obj[i] = v;
      return;
    case Id::VType:
      m.vtype[i] = static_cast<char>(v);
      return;
    case Id::Sense:
      m.sense[i] = static_cast<char>(v);
      return;
    case Id::RHS:
      m.rhs[i] = v;
      return;
    case Id::QCSense:
      m.qconstrs[i].sense = static_cast<char>(v);
      return;
    case Id::QCRHS:
      m.qconstrs[i].rhs = v;
      return;
    case Id::ObjN: {
      if (selector == 0) {
        m.obj[i] = v;
        return;
      }
      // An objective that does not exist when the write is applied is passed over without an
      // error.
      if (static_cast<std::size_t>(selector) >= m.objectives.size()) return;
      Objective& o = m.objectives[static_cast<std::size_t>(selector)];
      // Writing 0 into an all-zero objective changes nothing, so the vector stays empty. The first
      // nonzero value sizes it for all elements, including those still being added, and sets the
      // rest to 0.
      if (o.coef.empty()) {
        if (v == 0.0) return;
        o.coef.assign(static_cast<std::size_t>(s.total), 0.0);
      }
      o.coef[i] = v;
      return;
    }
    case Id::ScenNLB:
    case Id::ScenNUB:
    case Id::ScenNObj:
    case Id::ScenNRHS: {
      if (static_cast<std::size_t>(selector) >= m.scenarios.size()) return;
      Scenario& sc = m.scenarios[static_cast<std::size_t>(selector)];
      auto& map = id_of(info) == Id::ScenNLB    ? sc.lb
                  : id_of(info) == Id::ScenNUB  ? sc.ub
                  : id_of(info) == Id::ScenNObj ? sc.obj
                                                : sc.rhs;
      // Undefined means "as in the base model". Erasing the key keeps the map down to what the
      // scenario really changes, and scenario_value answers kUndefined for it again.
      if (v == kUndefined) {
        map.erase(idx);
      } else {
        map[idx] = v;
      }
      return;
    }
    default:
      break;
  }
  // Attributes without a case above live in a column made at the first write.
  auto [it, fresh] = s.extra.try_emplace(info.index);
  // Set once, when the column is new, so that elements never written keep reading as the
  // attribute's default, just as they did before the column existed.
  if (fresh) it->second.num_default = attr_default(info);
  it->second.set_num(i, v, static_cast<std::size_t>(s.total));
}

// Does not touch the record of changes: names and string columns pass without a note in it.
void store_element_str(Model& m, const AttrInfo& info, int idx, std::string_view v) {
  ElementState& s = m.st(kind_of(info));
  if (idx < 0 || idx >= s.total) return;
  switch (id_of(info)) {
    case Id::VarName:
    case Id::ConstrName:
    case Id::QCName:
    case Id::GenConstrName:
      s.names.set_str(static_cast<std::size_t>(idx), v, static_cast<std::size_t>(s.total));
      return;
    default:
      break;
  }
  s.extra[info.index].set_str(static_cast<std::size_t>(idx), v, static_cast<std::size_t>(s.total));
}

namespace {

// Applies one queued model-level write. As in store_element_num, the record of changes is settled
// before anything is stored, which matters for ModelSense: the old value is still there to compare
// with.
void store_model(Model& m, const OpModelWrite& w) {
  const std::size_t sel = static_cast<std::size_t>(w.selector);
  // The record of changes names the objective's constant; the name is not
  // built; anything else gives it up (a turned sense negates every cost).
  const Id id = id_of(*w.attr);
  if (id == Id::ObjCon || (id == Id::ObjNCon && sel == 0)) {
    // ObjNCon of objective 0 writes the same field as ObjCon, so both are recorded as the
    // objective's constant.
    m.changes.objective_constant();
  } else if (id != Id::ModelName && !(id == Id::ModelSense && m.model_sense == static_cast<int>(w.num))) {
    m.changes.lose();
  }
  switch (id) {
    case Id::ModelName:
      m.model_name = w.str;
      return;
    case Id::ModelSense:
      m.model_sense = static_cast<int>(w.num);
      return;
    case Id::ObjCon:
      m.obj_con = w.num;
      return;
    case Id::NumObj:
      // Shrinking drops the objectives at the end with all their data, and growing adds default
      // ones. The count was checked to be from 1 to 1000000 when it was queued, so objective 0
      // always remains.
      m.objectives.resize(static_cast<std::size_t>(w.num));
      return;
    case Id::NumScenarios:
      m.scenarios.resize(static_cast<std::size_t>(w.num));
      return;
    default:
      break;
  }
  if (w.attr->selector == AttrSelector::ObjNumber) {
    // The test comes before the reference is taken. A write for an objective that is no longer
    // there is dropped.
    if (sel >= m.objectives.size()) return;
    Objective& o = m.objectives[sel];
    switch (id_of(*w.attr)) {
      case Id::ObjNCon:
        if (sel == 0) {
          m.obj_con = w.num;
        } else {
          o.constant = w.num;
        }
        return;
      case Id::ObjNPriority:
        o.priority = static_cast<int>(w.num);
        return;
      case Id::ObjNWeight:
        o.weight = w.num;
        return;
      case Id::ObjNRelTol:
        o.reltol = w.num;
        return;
      case Id::ObjNAbsTol:
        o.abstol = w.num;
        return;
      case Id::ObjNName:
        o.name = w.str;
        return;
      default:
        return;
    }
  }
  // The only scenario attribute handled at model level. The others belong to single elements and
  // go through store_element_num.
  if (id_of(*w.attr) == Id::ScenNName && sel < m.scenarios.size()) m.scenarios[sel].name = w.str;
}

}  // namespace

// Runs through the elements in list order, so when an index appears twice the later value stays.
// The attribute's type decides whether strs or nums was filled. Returns true when the attribute is
// not marked as keeping the results.
bool apply_elem_write(Model& m, OpElemWrite& w) {
  for (std::size_t k = 0; k < w.ind.size(); ++k) {
    if (w.attr->type == AttrType::String) {
      store_element_str(m, *w.attr, w.ind[k], w.strs.view(k));
    } else {
      store_element_num(m, *w.attr, w.selector, w.ind[k], w.nums[k]);
    }
  }
  return !w.attr->keeps_results;
}

// Returns the same flag as apply_elem_write: true when results of an earlier solve do not outlast
// this write.
bool apply_model_write(Model& m, OpModelWrite& w) {
  store_model(m, w);
  return !w.attr->keeps_results;
}

}  // namespace libzemlor

using namespace libzemlor;

namespace {

// Where a list read finds the values of every updated element of `info`
// when each read would only take one entry of one array: the model's own
// arrays, a result of the last solve kept for every element, or a stored
// column (`base` null and `fill` when every element has the same value).
// False sends the read element by element, which also gives each failure
// its error.
struct BulkSource {
  const double* base = nullptr;
  double fill = 0.0;
};

// On true, src is filled for every updated element of the attribute. The pointer leads into the
// model's own storage, so it must be used before anything writes to the model.
bool bulk_source(Model& m, const AttrInfo& info, BulkSource& src) {
  const auto n = static_cast<std::size_t>(m.st(kind_of(info)).updated);
  auto from = [&](const std::vector<double>& v) {
    // A vector shorter than the number of updated elements would be read past its end. Refusing it
    // sends the read to the element readers, which handle missing entries one at a time.
    if (v.size() < n) return false;
    src.base = v.data();
    return true;
  };
  switch (info.source) {
    case AttrSource::Field:
      switch (id_of(info)) {
        case Id::LB:
          return from(m.lb);
        case Id::UB:
          return from(m.ub);
        case Id::Obj:
          return from(m.obj);
        case Id::RHS:
          return from(m.rhs);
        // The remaining fields are not kept as one double array: they are characters, members of
        // constraint records or depend on a selector.
        default:
          return false;
      }
    case AttrSource::Result: {
      // Xn of a later solution starts further on: read one by one.
      const AttrInfo* source = result_source(m, info);
      if (source == nullptr || id_of(*source) == Id::Xn) return false;
      const std::vector<double>* values = m.results.find_element(source->index);
      // With no stored result the element readers take over. They can still answer a basis from
      // the user's column, or give the error.
      return values != nullptr && from(*values);
    }
    case AttrSource::Column:
    case AttrSource::Count: {
      const auto& extra = m.st(kind_of(info)).extra;
      auto col = extra.find(info.index);
      // A column never written gives one value for all elements, so base stays null and read_list
      // fills the output with it.
      if (col == extra.end()) {
        src.fill = info.default_value;
        return true;
      }
      // A column can exist without numbers. Every element then has the column's default.
      if (col->second.nums.empty()) {
        src.fill = col->second.num_default;
        return true;
      }
      return from(col->second.nums);
    }
    case AttrSource::Stat:
      return false;
  }
  return false;
}

// True when every one of the len indices is in [0, limit); `run` tells
// whether they follow one another from ind[0] on. Plain integer compares
// and bit operations without an early exit: the compiler makes the pass
// run over whole vectors.
bool indices_below(const int* ind, int len, int limit, bool& run) {
  // The run is compared in unsigned arithmetic because first + k may pass the largest int for a
  // bad list, which would be undefined for signed numbers.
  const unsigned first = len > 0 ? static_cast<unsigned>(ind[0]) : 0u;
  int bad = 0;
  unsigned gaps = 0;  // nonzero once an index is not first + k
  for (int k = 0; k < len; ++k) {
    const int v = ind[k];
    bad |= static_cast<int>(v < 0) | static_cast<int>(v >= limit);
    gaps |= static_cast<unsigned>(v) ^ (first + static_cast<unsigned>(k));
  }
  run = gaps == 0;
  return bad == 0;
}

// Treats both as half-open byte ranges, so arrays that only touch do not overlap. The addresses
// are compared as integers because comparing pointers into different arrays has no defined order.
bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + b_bytes && y < x + a_bytes;
}

// Typed element read shared by the four element calls.
template <class Out>
int get_element(const char* fn, ZMRmodel* handle, const char* attrname, int element, AttrType type,
                Out* valueP) {
  trace::record(fn, "%s,%d", attrname, element);
  int code = 0;
  ReadLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return code;
  const AttrInfo* info = attr_for(*m, attrname, true, type, false, code);
  if (info == nullptr) return code;
  if ((code = check_read_index(*m, *info, element)) != 0) return code;
  if constexpr (std::is_same_v<Out, char*>) {
    const char* s = nullptr;
    if ((code = read_element_str(*m, *info, element, s)) != 0) return code;
    // A null valueP is allowed: the call still checks everything and reports errors. The string
    // belongs to the model, so the caller must neither change nor free it.
    if (valueP != nullptr) *valueP = const_cast<char*>(s);
  } else {
    double v = 0.0;
    if ((code = read_element_num(*m, *info, element, v)) != 0) return code;
    if (valueP != nullptr) *valueP = static_cast<Out>(v);
  }
  return 0;
}

// The elements of a list read or write: the len numbers of ind, or with
// ind null the run first, first + 1, ...
struct Elements {
  const int* ind;
  int first;
  int len;
  // For a run starting at 3, at(2) is 5. The sum is a plain int, so callers check the range in
  // long long before they go through a run.
  int at(int k) const { return ind != nullptr ? ind[k] : first + k; }
};

// Values read or written as they are.
struct AsIs {
  template <class T>
  T operator()(T v) const {
    return v;
  }
};

// The module's mapping of written values: an IEEE infinity becomes the
// library's of its sign.
struct LibraryInfinities {
  double bound;
  // A finite value passes unchanged. So does NaN, which check_num_value refuses afterwards.
  double operator()(double v) const { return std::isinf(v) ? (v > 0 ? bound : -bound) : v; }
};

// The module's mapping of library infinities: a value at or beyond the
// bound becomes the IEEE infinity of its sign, the caller's "undefined"
// stays. Selects rather than branches, so a pass over an array runs over
// whole vectors.
struct IeeeInfinities {
  double bound;
  double keep;
  double operator()(double v) const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // With a bound of 1e100, 2e100 becomes infinity, -1e100 becomes minus infinity and 5 stays 5.
    double w = v >= bound ? inf : v;
    w = v <= -bound ? -inf : w;
    // Compares the original v and comes last because keep may itself lie beyond the bound, where
    // the lines above would have turned it into an infinity.
    return v == keep ? v : w;
  }
};

// The body of the list reads, once the attribute and the arrays are
// checked: every element is checked before anything is written, and
// values receives map(value) for each.
template <class Out, class Map>
int read_list(Model& m, const AttrInfo& info, const Elements& el, Out* values, Map map) {
  const int len = el.len;
  const int updated = m.st(kind_of(info)).updated;
  bool run = el.ind == nullptr;
  // The sum is taken in long long because first + len can exceed an int. With 5 updated elements,
  // first 3 and len 4 give 7, which is refused.
  bool readable = run ? el.first >= 0 && static_cast<long long>(el.first) + len <= updated
                      : indices_below(el.ind, len, updated, run);
  if (!readable) {
    // The first bad index gives its error.
    for (int k = 0; k < len; ++k) {
      // For a run, the loop stops at the first index at or beyond the updated count. It therefore
      // returns before first + k could overflow.
      if (int code = check_read_index(m, info, el.at(k)); code != 0) return code;
    }
  }
  if constexpr (!std::is_same_v<Out, char*>) {
    // Every index is readable and every read would succeed: copy straight
    // into the output (unless it overlaps the indices being read).
    BulkSource src;
    const auto n = static_cast<std::size_t>(len);
    const bool apart = el.ind == nullptr || !overlap(values, n * sizeof(Out), el.ind, n * sizeof(int));
    // If the output overlapped the indices, writing one value would change an index not read yet.
    // Such calls take the buffered path below, which has used all the indices before it writes.
    if (len > 0 && apart && bulk_source(m, info, src)) {
      const int first = el.at(0);
      if (src.base == nullptr) {
        // All elements share one value, so the mapping is applied once.
        std::fill(values, values + n, map(static_cast<Out>(src.fill)));
      } else if (std::is_same_v<Out, double> && std::is_same_v<Map, AsIs> && run) {
        // Bytes can be copied only when source and output are both doubles, nothing is to be
        // mapped and the indices are consecutive. Indices 4, 5, 6 copy three doubles from base +
        // 4.
        std::memcpy(values, src.base + first, n * sizeof(Out));
      } else if (run) {
        const double* from = src.base + first;
        for (std::size_t k = 0; k < n; ++k) values[k] = map(static_cast<Out>(from[k]));
      } else {
        // Scattered indices are looked up one by one. They were all checked above, so no test is
        // needed in the loop.
        for (std::size_t k = 0; k < n; ++k) values[k] = map(static_cast<Out>(src.base[el.ind[k]]));
      }
      return 0;
    }
  }
  // Read everything first so that a failure leaves the output untouched.
  std::vector<Out> out(static_cast<std::size_t>(len));
  for (int k = 0; k < len; ++k) {
    if constexpr (std::is_same_v<Out, char*>) {
      const char* s = nullptr;
      if (int code = read_element_str(m, info, el.at(k), s); code != 0) return code;
      out[k] = const_cast<char*>(s);
    } else {
      double v = 0.0;
      if (int code = read_element_num(m, info, el.at(k), v); code != 0) return code;
      out[k] = map(static_cast<Out>(v));
    }
  }
  // The only place on this path that writes to the caller's array, reached once every read has
  // succeeded.
  std::copy(out.begin(), out.end(), values);
  return 0;
}

// The body of the list writes, once the attribute and the arrays are
// checked: every index and every value map(values[k]) is checked before
// anything is queued.
template <class In, class Map>
int write_list(Model& m, const AttrInfo& info, const Elements& el, const In* values, Map map) {
  const int len = el.len;
  // An empty list succeeds without queueing anything and without checking the selector, so it does
  // not mark the model as pending.
  if (len == 0) return 0;
  // The selector is stored with the operation. Changing ObjNumber between this call and the update
  // does not redirect the write.
  int sel = selector_value(m, info);
  // Checks against the counts that will hold after the update, so a new objective or scenario can
  // be filled in the same batch that creates it.
  if (int code = check_selector(m, info, sel, true); code != 0) return code;
  OpElemWrite op{&info, sel, {}, {}, {}};
  const int total = m.st(kind_of(info)).total;
  // The limit is total, so elements waiting for the update are accepted. The long long sum has the
  // same purpose as in read_list.
  bool run = el.ind == nullptr;
  bool writable = run ? el.first >= 0 && static_cast<long long>(el.first) + len <= total
                      : indices_below(el.ind, len, total, run);
  if (!writable) {
    // The first bad index gives its error.
    for (int k = 0; k < len; ++k) {
      if (int code = check_write_index(m, info, el.at(k)); code != 0) return code;
    }
  }
  if (el.ind != nullptr) {
    // Indices and values are copied because the caller may reuse its arrays before the update. The
    // single-element calls even pass the addresses of their own parameters.
    op.ind.assign(el.ind, el.ind + len);
  } else {
    op.ind.resize(static_cast<std::size_t>(len));
    for (int k = 0; k < len; ++k) op.ind[k] = el.first + k;
  }
  if constexpr (std::is_same_v<In, char*>) {
    for (int k = 0; k < len; ++k) {
      if (int code = check_str_value(m, info, values[k]); code != 0) return code;
      if (values[k] != nullptr)
        op.strs.set(static_cast<std::size_t>(k), values[k], static_cast<std::size_t>(len));
    }
  } else {
    // Grown by push_back: resize() of the empty vector made GCC 12 warn of
    // an unbounded copy (-Wstringop-overflow) that cannot happen.
    op.nums.reserve(static_cast<std::size_t>(len));
    for (int k = 0; k < len; ++k) {
      // The mapping runs before the check, so an IEEE infinity is judged in the library's form.
      // check_num_value may then change v again, and that final value is the one queued.
      double v = map(static_cast<double>(values[k]));
      if (int code = check_num_value(m, info, v); code != 0) return code;
      op.nums.push_back(v);
    }
  }
  // Operations are queued in the order of the calls, so of two writes to the same element the
  // later one is applied last.
  m.ops.emplace_back(std::move(op));
  m.pending = true;
  return 0;
}

template <class In>
int set_elements(const char* fn, ZMRmodel* handle, const char* attrname, int len, const int* ind,
                 const In* values, AttrType type) {
  // The arrays have not been checked at this point, so ind[0] is read only when there is one.
  // Otherwise -1 is recorded.
  trace::record(fn, "%s,%d,%d", attrname, len, len > 0 && ind != nullptr ? ind[0] : -1);
  int code = 0;
  CallLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return code;
  const AttrInfo* info = attr_for(*m, attrname, true, type, true, code);
  if (info == nullptr) return code;
  // Both arrays are checked before write_list reads from them. The indices come first, so their
  // error is given when both are bad.
  if ((code = check_array(*m, len, ind, "indices")) != 0) return code;
  if ((code = check_array(*m, len, values, "values")) != 0) return code;
  return write_list(*m, *info, Elements{ind, 0, len}, values, AsIs{});
}

template <class Out>
int get_list(const char* fn, ZMRmodel* handle, const char* attrname, int len, const int* ind, Out* values,
             AttrType type) {
  trace::record(fn, "%s,%d", attrname, len);
  int code = 0;
  CallLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return code;
  const AttrInfo* info = attr_for(*m, attrname, true, type, false, code);
  if (info == nullptr) return code;
  if ((code = check_array(*m, len, ind, "indices")) != 0) return code;
  if ((code = check_array(*m, len, values, "values")) != 0) return code;
  // Here ind has been through check_array, so the list always goes by given indices. Only
  // ZMRmodule_getdblattrs asks for a run by its first element.
  return read_list(*m, *info, Elements{ind, 0, len}, values, AsIs{});
}

// Takes the number and the string side by side and uses the one that type names; callers pass a
// dummy for the other. Like write_list, it queues the write only after every check has passed.
int set_model_attr(const char* fn, ZMRmodel* handle, const char* attrname, AttrType type, double num,
                   const char* str) {
  trace::record(fn, "%s", attrname);
  int code = 0;
  CallLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return code;
  const AttrInfo* info = attr_for(*m, attrname, false, type, true, code);
  if (info == nullptr) return code;
  int sel = selector_value(*m, *info);
  if ((code = check_selector(*m, *info, sel, true)) != 0) return code;
  OpModelWrite op{info, sel, 0.0, {}};
  if (type == AttrType::String) {
    if ((code = check_str_value(*m, *info, str)) != 0) return code;
    op.str = str == nullptr ? "" : str;
  } else {
    if ((code = check_num_value(*m, *info, num)) != 0) return code;
    op.num = num;
  }
  // Kept up to date when the write is queued, not when it is applied, so that later calls can
  // select the new objectives. With NumObj queued as 3, ObjNumber 2 is accepted right away for
  // writes, while reads still go by the present count. A refused value never gets here.
  if (id_of(*info) == Id::NumObj) m->num_obj_after = static_cast<int>(op.num);
  if (id_of(*info) == Id::NumScenarios) m->num_scen_after = static_cast<int>(op.num);
  m->ops.emplace_back(std::move(op));
  m->pending = true;
  return 0;
}

template <class Out>
int get_model_attr(const char* fn, ZMRmodel* handle, const char* attrname, AttrType type, Out* valueP) {
  trace::record(fn, "%s", attrname);
  int code = 0;
  ReadLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return code;
  const AttrInfo* info = attr_for(*m, attrname, false, type, false, code);
  if (info == nullptr) return code;
  if constexpr (std::is_same_v<Out, char*>) {
    const std::string* s = nullptr;
    if ((code = read_model_str(*m, *info, s)) != 0) return code;
    // Points into the model's own string, which the caller must not change or free. A null valueP
    // only tests whether the attribute can be read.
    if (valueP != nullptr) *valueP = const_cast<char*>(s->c_str());
  } else {
    double v = 0.0;
    if ((code = read_model_num(*m, *info, v)) != 0) return code;
    if (valueP != nullptr) *valueP = static_cast<Out>(v);
  }
  return 0;
}

}  // namespace

extern "C" {

ZMR_API int ZMRgetattrinfo(ZMRmodel*, const char* attrname, int* datatypeP, int* attrsizeP, int* settableP) {
  // Answered from the static table whatever the model, with no error
  // text: probes for unknown names must stay cheap and silent.
  trace::record("ZMRgetattrinfo", "%s", attrname);
  if (attrname == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  const AttrInfo* info = find_attr(attrname);
  if (info == nullptr) return ZMR_ERROR_UNKNOWN_ATTRIBUTE;
  // Each output pointer may be null, so a caller can ask for just the parts it needs. The type and
  // kind are given as the numbers of their enums.
  if (datatypeP != nullptr) *datatypeP = static_cast<int>(info->type);
  if (attrsizeP != nullptr) *attrsizeP = static_cast<int>(info->kind);
  if (settableP != nullptr) *settableP = info->settable ? 1 : 0;
  return 0;
}

ZMR_API int ZMRgetnumattributes(ZMRmodel* handle) {
  trace::record("ZMRgetnumattributes");
  // Tells an unknown model by a count of 0, as there is no error code in the return value.
  return registry::find_model(handle) == nullptr ? 0 : attr_count();
}

ZMR_API int ZMRgetattrname(ZMRmodel* handle, int index, char** nameP) {
  trace::record("ZMRgetattrname", "%d", index);
  Model* m = registry::find_model(handle);
  // For an unknown model the table is not asked. A null entry is passed on, so that
  // answer_row_name decides on the error.
  const AttrInfo* info = m == nullptr ? nullptr : attr_at(index);
  return answer_row_name(m, info, "Attribute", index, nameP);
}

// The pointer's type and AttrType::Int go together: attr_for refuses a name of another type, so a
// double attribute is reported as an error and never truncated to an int. The other typed calls
// work the same way.
ZMR_API int ZMRgetintattr(ZMRmodel* model, const char* attrname, int* valueP) {
  return guarded(model,
                 [&] { return get_model_attr("ZMRgetintattr", model, attrname, AttrType::Int, valueP); });
}

ZMR_API int ZMRgetdblattr(ZMRmodel* model, const char* attrname, double* valueP) {
  return guarded(model,
                 [&] { return get_model_attr("ZMRgetdblattr", model, attrname, AttrType::Double, valueP); });
}

ZMR_API int ZMRgetstrattr(ZMRmodel* model, const char* attrname, char** valueP) {
  return guarded(model,
                 [&] { return get_model_attr("ZMRgetstrattr", model, attrname, AttrType::String, valueP); });
}

// The int travels as a double, which holds every int exactly, and store_model casts it back. It
// becomes visible to reads once an update applies it.
ZMR_API int ZMRsetintattr(ZMRmodel* model, const char* attrname, int newvalue) {
  return guarded(model, [&] {
    return set_model_attr("ZMRsetintattr", model, attrname, AttrType::Int, newvalue, nullptr);
  });
}

ZMR_API int ZMRsetdblattr(ZMRmodel* model, const char* attrname, double newvalue) {
  return guarded(model, [&] {
    return set_model_attr("ZMRsetdblattr", model, attrname, AttrType::Double, newvalue, nullptr);
  });
}

ZMR_API int ZMRsetstrattr(ZMRmodel* model, const char* attrname, const char* newvalue) {
  return guarded(model, [&] {
    return set_model_attr("ZMRsetstrattr", model, attrname, AttrType::String, 0.0, newvalue);
  });
}

ZMR_API int ZMRgetcharattrelement(ZMRmodel* model, const char* attrname, int element, char* valueP) {
  return guarded(model, [&] {
    return get_element("ZMRgetcharattrelement", model, attrname, element, AttrType::Char, valueP);
  });
}

ZMR_API int ZMRgetintattrelement(ZMRmodel* model, const char* attrname, int element, int* valueP) {
  return guarded(model, [&] {
    return get_element("ZMRgetintattrelement", model, attrname, element, AttrType::Int, valueP);
  });
}

ZMR_API int ZMRgetdblattrelement(ZMRmodel* model, const char* attrname, int element, double* valueP) {
  return guarded(model, [&] {
    return get_element("ZMRgetdblattrelement", model, attrname, element, AttrType::Double, valueP);
  });
}

ZMR_API int ZMRgetstrattrelement(ZMRmodel* model, const char* attrname, int element, char** valueP) {
  return guarded(model, [&] {
    return get_element("ZMRgetstrattrelement", model, attrname, element, AttrType::String, valueP);
  });
}

// A list write of length 1. Passing the addresses of the parameters is fine because write_list
// copies both before this call returns.
ZMR_API int ZMRsetcharattrelement(ZMRmodel* model, const char* attrname, int element, char newvalue) {
  return guarded(model, [&] {
    return set_elements("ZMRsetcharattrelement", model, attrname, 1, &element, &newvalue, AttrType::Char);
  });
}

ZMR_API int ZMRsetintattrelement(ZMRmodel* model, const char* attrname, int element, int newvalue) {
  return guarded(model, [&] {
    return set_elements("ZMRsetintattrelement", model, attrname, 1, &element, &newvalue, AttrType::Int);
  });
}

ZMR_API int ZMRsetdblattrelement(ZMRmodel* model, const char* attrname, int element, double newvalue) {
  return guarded(model, [&] {
    return set_elements("ZMRsetdblattrelement", model, attrname, 1, &element, &newvalue, AttrType::Double);
  });
}

ZMR_API int ZMRsetstrattrelement(ZMRmodel* model, const char* attrname, int element, const char* newvalue) {
  // The const is cast away only so that the template sees char*, the type by which write_list
  // recognises strings. The text itself is only read.
  char* value = const_cast<char*>(newvalue);
  return guarded(model, [&] {
    return set_elements("ZMRsetstrattrelement", model, attrname, 1, &element, &value, AttrType::String);
  });
}

ZMR_API int ZMRgetcharattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char* values) {
  return guarded(model, [&] {
    return get_list("ZMRgetcharattrlist", model, attrname, len, ind, values, AttrType::Char);
  });
}

ZMR_API int ZMRgetintattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, int* values) {
  return guarded(
      model, [&] { return get_list("ZMRgetintattrlist", model, attrname, len, ind, values, AttrType::Int); });
}

ZMR_API int ZMRgetdblattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, double* values) {
  return guarded(model, [&] {
    return get_list("ZMRgetdblattrlist", model, attrname, len, ind, values, AttrType::Double);
  });
}

// A list read for the module in one pass: with ind null it reads len elements from first on, and
// it maps library infinities while copying. Since the mapping differs from AsIs, the plain memory
// copy is not used.
ZMR_API int ZMRmodule_getdblattrs(ZMRmodel* model, const char* attrname, int len, const int* ind, int first,
                                  double infinity, double keep, double* values) {
  trace::record("ZMRmodule_getdblattrs", "%s,%d", attrname, len);
  return guarded_model(model, [&](Model& m) {
    int code = 0;
    const AttrInfo* info = attr_for(m, attrname, true, AttrType::Double, false, code);
    if (info == nullptr) return code;
    // A null ind is valid here and means a run, so the array check, meant for lists that must have
    // indices, is skipped for it.
    if (ind != nullptr && (code = check_array(m, len, ind, "indices")) != 0) return code;
    if ((code = check_array(m, len, values, "values")) != 0) return code;
    return read_list(m, *info, Elements{ind, first, len}, values, IeeeInfinities{infinity, keep});
  });
}

// Resolves a name to the number that ZMRmodule_getdblattrelement takes. Only double element
// attributes get one, so a wrong name, level or type is reported here once instead of at each
// read.
ZMR_API int ZMRmodule_dblattrnumber(ZMRmodel* model, const char* attrname, int* numberP) {
  trace::record("ZMRmodule_dblattrnumber", "%s", attrname);
  return guarded_model(model, [&](Model& m) {
    int code = 0;
    const AttrInfo* info = attr_for(m, attrname, true, AttrType::Double, false, code);
    if (info == nullptr) return code;
    if (numberP != nullptr) *numberP = info->index;
    return 0;
  });
}

// The per-element read of the module: the name was resolved once, so the
// call does no text work; everything after the name is checked as
// ZMRgetdblattrelement checks it.
ZMR_API int ZMRmodule_getdblattrelement(ZMRmodel* model, int number, int element, double* valueP) {
  trace::record("ZMRmodule_getdblattrelement", "%d,%d", number, element);
  return guarded_read(model, [&](Model& m) {
    const AttrInfo* info = attr_at(number);
    // The number comes straight from the caller, so level and type are checked again. Without
    // this, a model attribute would reach kind_of, which has no element state for it.
    if (info == nullptr || info->kind == AttrKind::Model || info->type != AttrType::Double)
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                    "No double element attribute numbered " + std::to_string(number));
    // The number takes the place of the name only. The index is checked at every call, since the
    // count of updated elements can change between calls.
    int code = check_read_index(m, *info, element);
    if (code != 0) return code;
    double v = 0.0;
    if ((code = read_element_num(m, *info, element, v)) != 0) return code;
    if (valueP != nullptr) *valueP = v;
    return 0;
  });
}

// The counterpart of ZMRmodule_getdblattrs for writes: infinities are turned into the library's by
// the given bound before the values are checked. It takes no keep value, as only real IEEE
// infinities are mapped.
ZMR_API int ZMRmodule_setdblattrs(ZMRmodel* model, const char* attrname, int len, const int* ind, int first,
                                  double infinity, const double* values) {
  trace::record("ZMRmodule_setdblattrs", "%s,%d,%d", attrname, len,
                len > 0 ? (ind != nullptr ? ind[0] : first) : -1);
  return guarded_model(model, [&](Model& m) {
    int code = 0;
    const AttrInfo* info = attr_for(m, attrname, true, AttrType::Double, true, code);
    if (info == nullptr) return code;
    if (ind != nullptr && (code = check_array(m, len, ind, "indices")) != 0) return code;
    if ((code = check_array(m, len, values, "values")) != 0) return code;
    return write_list(m, *info, Elements{ind, first, len}, values, LibraryInfinities{infinity});
  });
}

ZMR_API int ZMRgetstrattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char** values) {
  return guarded(model, [&] {
    return get_list("ZMRgetstrattrlist", model, attrname, len, ind, values, AttrType::String);
  });
}

ZMR_API int ZMRsetcharattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char* values) {
  return guarded(model, [&] {
    return set_elements("ZMRsetcharattrlist", model, attrname, len, ind, values, AttrType::Char);
  });
}

ZMR_API int ZMRsetintattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, int* values) {
  return guarded(model, [&] {
    return set_elements("ZMRsetintattrlist", model, attrname, len, ind, values, AttrType::Int);
  });
}

ZMR_API int ZMRsetdblattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, double* values) {
  return guarded(model, [&] {
    return set_elements("ZMRsetdblattrlist", model, attrname, len, ind, values, AttrType::Double);
  });
}

ZMR_API int ZMRsetstrattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char** values) {
  return guarded(model, [&] {
    return set_elements("ZMRsetstrattrlist", model, attrname, len, ind, values, AttrType::String);
  });
}

// Only checks the model and the name. It reads no values, so success does not mean that the
// attribute has data; ZMRisattravailable answers that.
ZMR_API int ZMRprefetchattr(ZMRmodel* handle, const char* attrname) {
  trace::record("ZMRprefetchattr", "%s", attrname);
  int code = 0;
  CallLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return code;
  if (attrname == nullptr) return m->fail(ZMR_ERROR_NULL_ARGUMENT, "No attribute name");
  if (find_attr(attrname) == nullptr) {
    return m->fail(ZMR_ERROR_UNKNOWN_ATTRIBUTE, std::string("Unknown attribute '") + attrname + "'");
  }
  return 0;
}

// Finds out by trying: it runs the same readers as the get calls and looks only at whether they
// succeed. The present ObjNumber, ScenarioNumber or SolutionNumber therefore affects the answer.
// An unknown model or name gives 0, not an error code.
ZMR_API int ZMRisattravailable(ZMRmodel* handle, const char* attrname) {
  trace::record("ZMRisattravailable", "%s", attrname);
  Model* m = registry::find_model(handle);
  if (m == nullptr || attrname == nullptr) return 0;
  const AttrInfo* info = find_attr(attrname);
  if (info == nullptr) return 0;
  // Probing must not disturb the last error text the module may still read.
  std::string saved = m->last_error;
  bool ok = false;
  try {
    if (info->kind == AttrKind::Model) {
      if (info->type == AttrType::String) {
        const std::string* s = nullptr;
        ok = read_model_str(*m, *info, s) == 0;
      } else {
        double v = 0.0;
        ok = read_model_num(*m, *info, v) == 0;
      }
    } else if (m->st(kind_of(*info)).updated > 0) {
      if (info->type == AttrType::String) {
        const char* s = nullptr;
        ok = read_element_str(*m, *info, 0, s) == 0;
      } else {
        double v = 0.0;
        ok = read_element_num(*m, *info, 0, v) == 0;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  m->last_error = std::move(saved);
  return ok ? 1 : 0;
}

}  // extern "C"
