// SOS and general constraints: stored exactly and read back. They always
// wait for the update and are numbered after the existing ones in call order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>

#include "entry.h"
#include "model.h"
#include "trace.h"

namespace libzemlor {
namespace {

// Passing the address of the by-value parameter lets one number go through the array check.
// Pending variables count as valid, so a constraint may name a variable that still waits for the
// update; a number outside the pre-update total gives 10006.
int check_var(Model& m, int var) { return check_indices(m, Kind::Var, 1, &var); }

// The array test must come first, because check_indices reads n entries of vars. A NULL vars is
// accepted only with n equal to 0, and then there is nothing left to check.
int check_vars(Model& m, int n, const int* vars) {
  int code = check_array(m, n, vars, "variables");
  if (code != 0) return code;
  return check_indices(m, Kind::Var, n, vars);
}

// Returns the code that fail files, so a check can file its text and leave in a single return
// statement.
int invalid(Model& m, std::string text) { return m.fail(ZMR_ERROR_INVALID_ARGUMENT, std::move(text)); }

// The caller must have run check_array on v already, since the entries are read without a NULL
// test. bad_coefficient refuses more than NaN and IEEE infinities: a value of 1e100 or beyond, of
// either sign, fails too. The first bad entry ends the scan.
int check_finite(Model& m, int n, const double* v, const char* what) {
  for (int k = 0; k < n; ++k) {
    if (bad_coefficient(v[k])) return invalid(m, std::string("Invalid ") + what + " (NaN or infinite)");
  }
  return 0;
}

// Function-constraint options are plain "key=value" pairs separated by
// spaces or commas; they are only ever stored and parsed as data. Each
// value must be one its parameter takes.
int check_options(Model& m, const char* options) {
  // NULL means no options, and must be caught before the std::string below is built from it.
  if (options == nullptr) return 0;
  static const ParamId kKeys[] = {ParamId::FuncPieces, ParamId::FuncPieceLength, ParamId::FuncPieceError,
                                  ParamId::FuncPieceRatio, ParamId::FuncNonlinear};
  std::string text(options);
  // The scratch parameter set exists only to try values out. It is built at the first well-formed
  // pair, so a call without options never pays for it, and it is dropped on return: no value
  // reaches an environment from here.
  std::optional<ParamValues> scratch;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Every separator ends an item, so two in a row give an empty item that is skipped. For "a=1,
    // b=2" the comma at 3 ends "a=1", the space at 4 ends an empty item, and "b=2" runs to the end
    // of the text. Spaces around '=' therefore do not work: "a = 1" splits into "a", "=" and "1",
    // and "a" is refused for lack of '='.
    std::size_t end = text.find_first_of(" ,\t", pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    // Steps over the separator. After the last item this is one past the size, which ends the
    // loop.
    pos = end + 1;
    if (item.empty()) continue;
    // The split is at the first '=', so any later one belongs to the value.
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) return invalid(m, "Invalid function-constraint option '" + item + "'");
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    bool known = false;
    // Only the keys listed in kKeys are accepted here, compared without regard to case. A
    // parameter that exists but is not in the list is refused as unknown.
    for (ParamId k : kKeys) known = known || strcasecmp(param_info(k).name, key.c_str()) == 0;
    if (!known) return invalid(m, "Unknown function-constraint option '" + key + "'");
    if (value.empty()) return invalid(m, "Invalid value for function-constraint option '" + key + "'");
    if (!scratch) scratch.emplace();
    // The dereference relies on the key having just matched a name in kKeys. Keep the unknown-key
    // test ahead of this line.
    ParamResult r = scratch->set_from_text(*find_param(key), value);
    if (!r.ok()) {
      // Passes on the code the parameter check chose, where the refusals above use the
      // invalid-argument code.
      return m.fail(r.code, "Invalid value for function-constraint option '" + key + "': " + r.message);
    }
  }
  return 0;
}

// Frame of all the general-constraint adders. The body checks its input and fills a fresh
// GenConstr; only when it returns 0 is the record appended, so a refused call queues no
// constraint. A new adder needs only such a body, and must return the nonzero code of any failed
// check.
template <class F>
int guarded_add(const char* fn, ZMRmodel* handle, const char* name, F&& body) {
  // Recorded before the handle is looked up, so calls that are then refused are traced as well.
  // The name goes through "%s" because it is the user's text and may contain percent signs.
  trace::record(fn, "%s", name == nullptr ? "" : name);
  return guarded_model(handle, [&](Model& m) -> int {
    int code = 0;
    // The name is checked before the body runs, so a call with both a bad name and a bad variable
    // reports the name.
    if ((code = check_name(m, name)) != 0) return code;
    GenConstr gc;
    if ((code = body(m, gc)) != 0) return code;
    append_genconstr(m, std::move(gc), name);
    return 0;
  });
}

// Shared path of MAX, MIN, AND, OR and NORM, which all store a resultant, an operand list and
// perhaps a constant. For NORM the constant is the choice of norm; for AND and OR has_constant is
// false and 0.0 is stored whatever was passed.
int add_operands(const char* fn, ZMRmodel* handle, const char* name, int type, int resvar, int nvars,
                 const int* vars, double constant, bool has_constant) {
  return guarded_add(fn, handle, name, [&](Model& m, GenConstr& gc) {
    int code = 0;
    if ((code = check_var(m, resvar)) != 0) return code;
    if ((code = check_vars(m, nvars, vars)) != 0) return code;
    // NaN has to go first: the comparisons with the constant further down are all false for it.
    if (has_constant && std::isnan(constant)) return invalid(m, "NaN constant");
    // x = max(x, y) or b = or(b, c) ties the resultant to itself: refused
    // for every kind alike.
    if (std::find(vars, vars + nvars, resvar) != vars + nvars) {
      // With nvars 0 the search range is empty and nothing matches. Operands repeated among
      // themselves are not refused: resultant 5 with operands 3, 3 passes, with operands 3, 5 it
      // does not.
      return invalid(m, "The resultant variable is also an operand");
    }
    // A constant at minus infinity adds nothing to a maximum, so with no operands either there
    // would be nothing to take the maximum of. With nvars 0 and constant 5 the constraint is
    // accepted.
    if (type == ZMR_GENCONSTR_MAX && nvars == 0 && constant <= -kInfinity) {
      return invalid(m, "MAX constraint without operands or constant");
    }
    // The mirror case: plus infinity is what adds nothing to a minimum.
    if (type == ZMR_GENCONSTR_MIN && nvars == 0 && constant >= kInfinity) {
      return invalid(m, "MIN constraint without operands or constant");
    }
    // The comparisons are exact, so 1.5 is refused. The infinity norm may be given as an IEEE
    // infinity or as any value from kInfinity up.
    if (type == ZMR_GENCONSTR_NORM &&
        !(constant == 0 || constant == 1 || constant == 2 || constant >= kInfinity)) {
      return invalid(m, "Invalid norm (expected 0, 1, 2 or infinity)");
    }
    gc.type = type;
    gc.res = resvar;
    gc.vars.assign(vars, vars + nvars);
    // IEEE infinities are stored as 1e100 with their sign, so that is what a later read returns
    // for them.
    gc.constant = has_constant ? clamp_infinite(constant) : 0.0;
    return 0;
  });
}

// Shared path of the constraints that tie y to a function of x. has_a marks the kinds with a
// parameter (EXPA, LOGA, POW); the others store 0.0 in its place.
int add_function(const char* fn, ZMRmodel* handle, const char* name, int type, int xvar, int yvar,
                 const char* options, double a, bool has_a) {
  return guarded_add(fn, handle, name, [&](Model& m, GenConstr& gc) {
    int code = 0;
    if ((code = check_var(m, xvar)) != 0) return code;
    if ((code = check_var(m, yvar)) != 0) return code;
    if (xvar == yvar) return invalid(m, "x and y must be different variables");
    if ((code = check_options(m, options)) != 0) return code;
    if (has_a) {
      // isfinite alone would let 1e100 through, which the library treats as infinite.
      if (!std::isfinite(a) || std::fabs(a) >= kInfinity) return invalid(m, "The parameter a must be finite");
      // Base 1 would make the power constant and leave the logarithm undefined. POW is left out on
      // purpose of this test, since there a is the exponent and may be negative, 0 or 1.
      if ((type == ZMR_GENCONSTR_EXPA || type == ZMR_GENCONSTR_LOGA) && (a <= 0 || a == 1)) {
        return invalid(m, "The base a must be positive and different from 1");
      }
    }
    gc.type = type;
    gc.x = xvar;
    gc.y = yvar;
    // A NULL must not be assigned to a std::string, so it is stored as the empty text. The text is
    // kept as the user wrote it, not in parsed form.
    gc.options = options == nullptr ? "" : options;
    gc.constant = has_a ? a : 0.0;
    return 0;
  });
}

// Getter front: the constraint `id` in updated numbering, of kind `type`.
const GenConstr* get_gc(const char* fn, ZMRmodel* handle, int id, int type, int& code) {
  trace::record(fn, "%d", id);
  CallLock lock;
  Model* m = lookup_model(handle, code, lock);
  if (m == nullptr) return nullptr;
  // Only updated constraints can be read. With 3 updated and 2 pending ones, ids 0 to 2 are valid
  // and 3 is refused until the update has run.
  if (id < 0 || id >= m->st(Kind::GenConstr).updated) {
    code = m->fail(ZMR_ERROR_INDEX_OUT_OF_RANGE,
                   "General constraint index " + std::to_string(id) + " out of range");
    return nullptr;
  }
  const GenConstr& gc = m->genconstrs[static_cast<std::size_t>(id)];
  // All kinds of general constraint share one numbering, so an id in range can still belong to
  // another kind, whose record fills other fields than this getter reads.
  if (gc.type != type) {
    code = m->fail(ZMR_ERROR_INVALID_ARGUMENT,
                   "General constraint " + std::to_string(id) + " is of another type");
    return nullptr;
  }
  // Tested after the type, so asking with the wrong getter reports the type even when the
  // constraint is broken.
  if (gc.broken) {
    code = m->fail(ZMR_ERROR_DATA_NOT_AVAILABLE,
                   "General constraint " + std::to_string(id) + " lost a variable it depends on");
    return nullptr;
  }
  code = 0;
  return &gc;
}

// Every output of the getters is optional: a NULL pointer means the caller does not want that
// value.
template <class T>
void put(T* out, T v) {
  if (out != nullptr) *out = v;
}

// The operand count is written, never read as a capacity, so vars must have room for all operands.
// A caller can ask first with vars NULL to learn the count, size the array, and call again.
int get_operands(const char* fn, ZMRmodel* handle, int id, int type, int* resvarP, int* nvarsP, int* vars,
                 double* constantP) {
  int code = 0;
  const GenConstr* gc = get_gc(fn, handle, id, type, code);
  if (gc == nullptr) return code;
  put(resvarP, gc->res);
  put(nvarsP, static_cast<int>(gc->vars.size()));
  if (vars != nullptr) std::copy(gc->vars.begin(), gc->vars.end(), vars);
  put(constantP, gc->constant);
  return 0;
}

// Reads back what add_function stored. The kinds without a parameter pass NULL for aP, so their
// stored 0.0 is not handed out.
int get_function(const char* fn, ZMRmodel* handle, int id, int type, int* xvarP, int* yvarP, double* aP) {
  int code = 0;
  const GenConstr* gc = get_gc(fn, handle, id, type, code);
  if (gc == nullptr) return code;
  put(xvarP, gc->x);
  put(yvarP, gc->y);
  put(aP, gc->constant);
  return 0;
}

}  // namespace

int check_pwl_points(Model& m, int count, const double* x, const double* y, int code, const char* what) {
  // These refusals carry check_array's own code; only the rules on the points below use the
  // caller's `code`.
  if (int c = check_array(m, count, x, "x values")) return c;
  if (int c = check_array(m, count, y, "y values")) return c;
  const std::string of = std::string(" of a ") + what;
  if (count < 2) return m.fail(code, std::string("A ") + what + " needs at least two points");
  for (int k = 0; k < count; ++k) {
    // Must precede the order tests: a comparison with NaN is false, so a NaN x would slip through
    // both of them.
    if (bad_coefficient(x[k]) || bad_coefficient(y[k])) {
      return m.fail(code, "Invalid point (" + std::to_string(x[k]) + ", " + std::to_string(y[k]) + ")" + of +
                              " (NaN or infinite)");
    }
    if (k == 0) continue;
    if (x[k] < x[k - 1]) return m.fail(code, "The x values" + of + " must be non-decreasing");
    // The x values up to k are known to be non-decreasing here, so x[k] equal to x[k - 2] means
    // that the point between them shares the value too. For x = 0, 1, 1, 2 nothing matches; for 0,
    // 1, 1, 1 the test fires at k = 3, where x[3] equals x[1].
    if (k >= 2 && x[k] == x[k - 2]) {
      return m.fail(code, "At most two points" + of + " may share an x value (" + std::to_string(x[k]) + ")");
    }
  }
  return 0;
}

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

// Adds several SOS constraints given as one flat member list. beg holds one start per set and no
// closing entry: with 5 members and beg = 0, 3 the first set takes positions 0 to 2 and the second
// 3 and 4.
ZMR_API int ZMRaddsos(ZMRmodel* handle, int numsos, int nummembers, int* types, int* beg, int* ind,
                      double* weight) {
  trace::record("ZMRaddsos", "%d,%d", numsos, nummembers);
  return guarded_model(handle, [&](Model& m) -> int {
    int code = 0;
    if ((code = check_array(m, numsos, types, "SOS types")) != 0) return code;
    if ((code = check_array(m, numsos, beg, "SOS starts")) != 0) return code;
    if ((code = check_array(m, nummembers, ind, "SOS members")) != 0) return code;
    if ((code = check_array(m, nummembers, weight, "SOS weights")) != 0) return code;
    // Numbers and weights are checked over the whole flat list before it is cut into sets, so the
    // loop below need only check the starts, the types and repeats.
    if ((code = check_indices(m, Kind::Var, nummembers, ind)) != 0) return code;
    if ((code = check_finite(m, nummembers, weight, "SOS weight")) != 0) return code;
    // The sets are built aside and appended only when all have passed, so a fault in a later set
    // leaves none of the earlier ones pending.
    std::vector<SOS> added;
    for (int s = 0; s < numsos; ++s) {
      int start = beg[s];
      // The last set has no following start and ends at nummembers.
      int end = s + 1 < numsos ? beg[s + 1] : nummembers;
      // These bounds keep the reads of ind and the copies below inside the arrays. beg = 3, 0 is
      // refused because the first set would start at 3 and end at 0.
      if (start < 0 || start > end || end > nummembers) return invalid(m, "Invalid SOS start array");
      if (types[s] != 1 && types[s] != 2) return invalid(m, "Invalid SOS type (expected 1 or 2)");
      if (start == end) return invalid(m, "An SOS constraint needs at least one member");
      // Made anew for each set: a variable may belong to several sets, but only once to each.
      std::unordered_set<int> seen;
      for (int k = start; k < end; ++k) {
        if (!seen.insert(ind[k]).second) {
          return m.fail(ZMR_ERROR_DUPLICATES,
                        "Variable " + std::to_string(ind[k]) + " appears twice in an SOS constraint");
        }
      }
      SOS sos;
      sos.type = types[s];
      sos.ind.assign(ind + start, ind + end);
      sos.weight.assign(weight + start, weight + end);
      added.push_back(std::move(sos));
    }
    // Appending in list order gives the sets their numbers in the order the caller listed them.
    for (SOS& s : added) append_sos(m, std::move(s));
    return 0;
  });
}

// The constant takes part like one more operand; minus infinity leaves it out, but then at least
// one operand is needed.
ZMR_API int ZMRaddgenconstrMax(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars,
                               double constant) {
  return add_operands("ZMRaddgenconstrMax", model, name, ZMR_GENCONSTR_MAX, resvar, nvars, vars, constant,
                      true);
}

// Here plus infinity is the constant that leaves the result to the operands alone.
ZMR_API int ZMRaddgenconstrMin(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars,
                               double constant) {
  return add_operands("ZMRaddgenconstrMin", model, name, ZMR_GENCONSTR_MIN, resvar, nvars, vars, constant,
                      true);
}

// The single argument is stored in x and not in the operand list, which is where
// ZMRgetgenconstrAbs looks for it. That is why this adder does not go through add_operands.
ZMR_API int ZMRaddgenconstrAbs(ZMRmodel* model, const char* name, int resvar, int argvar) {
  return guarded_add("ZMRaddgenconstrAbs", model, name, [&](Model& m, GenConstr& gc) {
    int code = 0;
    if ((code = check_var(m, resvar)) != 0) return code;
    if ((code = check_var(m, argvar)) != 0) return code;
    if (resvar == argvar) return invalid(m, "The resultant and the argument must be different variables");
    gc.type = ZMR_GENCONSTR_ABS;
    gc.res = resvar;
    gc.x = argvar;
    return 0;
  });
}

ZMR_API int ZMRaddgenconstrAnd(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars) {
  return add_operands("ZMRaddgenconstrAnd", model, name, ZMR_GENCONSTR_AND, resvar, nvars, vars, 0.0, false);
}

ZMR_API int ZMRaddgenconstrOr(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars) {
  return add_operands("ZMRaddgenconstrOr", model, name, ZMR_GENCONSTR_OR, resvar, nvars, vars, 0.0, false);
}

ZMR_API int ZMRaddgenconstrNorm(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars,
                                double which) {
  return add_operands("ZMRaddgenconstrNorm", model, name, ZMR_GENCONSTR_NORM, resvar, nvars, vars, which,
                      true);
}

// The linear part is held as parallel arrays, vars and coefs, next to the binary variable in x and
// its triggering value in binval. The right-hand side shares the constant field.
ZMR_API int ZMRaddgenconstrIndicator(ZMRmodel* model, const char* name, int binvar, int binval, int nvars,
                                     const int* ind, const double* val, char sense, double rhs) {
  return guarded_add("ZMRaddgenconstrIndicator", model, name, [&](Model& m, GenConstr& gc) {
    int code = 0;
    if ((code = check_var(m, binvar)) != 0) return code;
    if (binval != 0 && binval != 1) return invalid(m, "The indicator value must be 0 or 1");
    if ((code = check_vars(m, nvars, ind)) != 0) return code;
    if ((code = check_array(m, nvars, val, "coefficients")) != 0) return code;
    if ((code = check_finite(m, nvars, val, "coefficient")) != 0) return code;
    if ((code = check_sense(m, sense)) != 0) return code;
    // Only NaN is refused: an infinite right-hand side is accepted and clamped to 1e100 with its
    // sign when stored.
    if (std::isnan(rhs)) return invalid(m, "NaN right-hand side");
    gc.type = ZMR_GENCONSTR_INDICATOR;
    gc.x = binvar;
    gc.binval = binval;
    gc.vars.assign(ind, ind + nvars);
    gc.coefs.assign(val, val + nvars);
    // Merges repeats and drops zeros, so fewer terms may be read back than were passed. Variables
    // 2, 5, 2 with coefficients 1, 4, -1 sum to 0 for variable 2, and only variable 5 with 4
    // remains.
    normalise_terms(gc.vars, gc.coefs);
    gc.sense = sense;
    gc.constant = clamp_infinite(rhs);
    return 0;
  });
}

ZMR_API int ZMRaddgenconstrPWL(ZMRmodel* model, const char* name, int xvar, int yvar, int npts,
                               const double* x, const double* y) {
  return guarded_add("ZMRaddgenconstrPWL", model, name, [&](Model& m, GenConstr& gc) {
    int code = 0;
    if ((code = check_var(m, xvar)) != 0) return code;
    if ((code = check_var(m, yvar)) != 0) return code;
    // The check covers both the array pointers and the points, so the copies below can take npts
    // entries from each.
    if ((code = check_pwl_points(m, npts, x, y, ZMR_ERROR_INVALID_ARGUMENT, "piecewise-linear constraint")) !=
        0)
      return code;
    gc.type = ZMR_GENCONSTR_PWL;
    gc.x = xvar;
    gc.y = yvar;
    gc.xs.assign(x, x + npts);
    gc.ys.assign(y, y + npts);
    return 0;
  });
}

ZMR_API int ZMRaddgenconstrPoly(ZMRmodel* model, const char* name, int xvar, int yvar, int plen,
                                const double* p, const char* options) {
  return guarded_add("ZMRaddgenconstrPoly", model, name, [&](Model& m, GenConstr& gc) {
    int code = 0;
    if ((code = check_var(m, xvar)) != 0) return code;
    if ((code = check_var(m, yvar)) != 0) return code;
    if (xvar == yvar) return invalid(m, "x and y must be different variables");
    // check_array accepts a count of 0, so the empty polynomial has to be refused separately.
    if (plen < 1) return invalid(m, "A polynomial needs at least one coefficient");
    if ((code = check_array(m, plen, p, "coefficients")) != 0) return code;
    if ((code = check_finite(m, plen, p, "polynomial coefficient")) != 0) return code;
    if ((code = check_options(m, options)) != 0) return code;
    gc.type = ZMR_GENCONSTR_POLY;
    gc.x = xvar;
    gc.y = yvar;
    // Stored without merging or dropping zeros, because a coefficient's position says which term
    // it belongs to.
    gc.coefs.assign(p, p + plen);
    gc.options = options == nullptr ? "" : options;
    return 0;
  });
}

// Defines one exported adder for a function without a parameter. ## builds the function's name and
// # the same name as text for the trace, so the two cannot drift apart.
#define ZMR_FUNCTION_ADDER(Name, TYPE)                                                                \
  ZMR_API int ZMRaddgenconstr##Name(ZMRmodel* model, const char* name, int xvar, int yvar,            \
                                    const char* options) {                                            \
    return add_function("ZMRaddgenconstr" #Name, model, name, TYPE, xvar, yvar, options, 0.0, false); \
  }
// Becomes ZMRaddgenconstrExp, which calls add_function with a = 0.0 and has_a false. Each kind
// added here also needs its line in the getter list below to be readable.
ZMR_FUNCTION_ADDER(Exp, ZMR_GENCONSTR_EXP)
ZMR_FUNCTION_ADDER(Log, ZMR_GENCONSTR_LOG)
ZMR_FUNCTION_ADDER(Logistic, ZMR_GENCONSTR_LOGISTIC)
ZMR_FUNCTION_ADDER(Sin, ZMR_GENCONSTR_SIN)
ZMR_FUNCTION_ADDER(Cos, ZMR_GENCONSTR_COS)
ZMR_FUNCTION_ADDER(Tan, ZMR_GENCONSTR_TAN)
#undef ZMR_FUNCTION_ADDER

#define ZMR_FUNCTION_A_ADDER(Name, TYPE)                                                           \
  ZMR_API int ZMRaddgenconstr##Name(ZMRmodel* model, const char* name, int xvar, int yvar,         \
                                    const char* options, double a) {                               \
    return add_function("ZMRaddgenconstr" #Name, model, name, TYPE, xvar, yvar, options, a, true); \
  }
ZMR_FUNCTION_A_ADDER(ExpA, ZMR_GENCONSTR_EXPA)
ZMR_FUNCTION_A_ADDER(LogA, ZMR_GENCONSTR_LOGA)
ZMR_FUNCTION_A_ADDER(Pow, ZMR_GENCONSTR_POW)
#undef ZMR_FUNCTION_A_ADDER

ZMR_API int ZMRgetgenconstrMax(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                               double* constantP) {
  // A constraint added with minus infinity for the constant reads back as -1e100, which stands for
  // no constant.
  return get_operands("ZMRgetgenconstrMax", model, id, ZMR_GENCONSTR_MAX, resvarP, nvarsP, vars, constantP);
}

ZMR_API int ZMRgetgenconstrMin(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                               double* constantP) {
  return get_operands("ZMRgetgenconstrMin", model, id, ZMR_GENCONSTR_MIN, resvarP, nvarsP, vars, constantP);
}

// Reads the argument from x, where the ABS adder put it; the operand list of such a record stays
// empty.
ZMR_API int ZMRgetgenconstrAbs(ZMRmodel* model, int id, int* resvarP, int* argvarP) {
  int code = 0;
  const GenConstr* gc = get_gc("ZMRgetgenconstrAbs", model, id, ZMR_GENCONSTR_ABS, code);
  if (gc == nullptr) return code;
  put(resvarP, gc->res);
  put(argvarP, gc->x);
  return 0;
}

ZMR_API int ZMRgetgenconstrAnd(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars) {
  // AND has no constant, so the NULL keeps the stored filler 0.0 from the caller's view.
  return get_operands("ZMRgetgenconstrAnd", model, id, ZMR_GENCONSTR_AND, resvarP, nvarsP, vars, nullptr);
}

ZMR_API int ZMRgetgenconstrOr(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars) {
  return get_operands("ZMRgetgenconstrOr", model, id, ZMR_GENCONSTR_OR, resvarP, nvarsP, vars, nullptr);
}

ZMR_API int ZMRgetgenconstrNorm(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                                double* whichP) {
  // The choice of norm comes back from the constant field; the infinity norm reads as 1e100, even
  // if it was given as an IEEE infinity.
  return get_operands("ZMRgetgenconstrNorm", model, id, ZMR_GENCONSTR_NORM, resvarP, nvarsP, vars, whichP);
}

// The count is that of the merged terms, and ind and val each need room for that many entries.
// Either array can be left NULL on its own.
ZMR_API int ZMRgetgenconstrIndicator(ZMRmodel* model, int id, int* binvarP, int* binvalP, int* nvarsP,
                                     int* ind, double* val, char* senseP, double* rhsP) {
  int code = 0;
  const GenConstr* gc = get_gc("ZMRgetgenconstrIndicator", model, id, ZMR_GENCONSTR_INDICATOR, code);
  if (gc == nullptr) return code;
  put(binvarP, gc->x);
  put(binvalP, gc->binval);
  put(nvarsP, static_cast<int>(gc->vars.size()));
  if (ind != nullptr) std::copy(gc->vars.begin(), gc->vars.end(), ind);
  if (val != nullptr) std::copy(gc->coefs.begin(), gc->coefs.end(), val);
  put(senseP, gc->sense);
  put(rhsP, gc->constant);
  return 0;
}

ZMR_API int ZMRgetgenconstrPWL(ZMRmodel* model, int id, int* xvarP, int* yvarP, int* nptsP, double* x,
                               double* y) {
  int code = 0;
  const GenConstr* gc = get_gc("ZMRgetgenconstrPWL", model, id, ZMR_GENCONSTR_PWL, code);
  if (gc == nullptr) return code;
  put(xvarP, gc->x);
  put(yvarP, gc->y);
  // xs and ys were filled with the same number of points, so one count serves both arrays.
  put(nptsP, static_cast<int>(gc->xs.size()));
  if (x != nullptr) std::copy(gc->xs.begin(), gc->xs.end(), x);
  if (y != nullptr) std::copy(gc->ys.begin(), gc->ys.end(), y);
  return 0;
}

// plenP receives the number of coefficients, zeros included, as they were passed to the adder. The
// options text is not among the outputs.
ZMR_API int ZMRgetgenconstrPoly(ZMRmodel* model, int id, int* xvarP, int* yvarP, int* plenP, double* p) {
  int code = 0;
  const GenConstr* gc = get_gc("ZMRgetgenconstrPoly", model, id, ZMR_GENCONSTR_POLY, code);
  if (gc == nullptr) return code;
  put(xvarP, gc->x);
  put(yvarP, gc->y);
  put(plenP, static_cast<int>(gc->coefs.size()));
  if (p != nullptr) std::copy(gc->coefs.begin(), gc->coefs.end(), p);
  return 0;
}

// Counterpart of the adder macro: the NULL in the last place drops the parameter that these kinds
// do not have. The type passed must be the one used by the adder of the same name, or get_gc
// refuses every constraint of that kind.
#define ZMR_FUNCTION_GETTER(Name, TYPE)                                                   \
  ZMR_API int ZMRgetgenconstr##Name(ZMRmodel* model, int id, int* xvarP, int* yvarP) {    \
    return get_function("ZMRgetgenconstr" #Name, model, id, TYPE, xvarP, yvarP, nullptr); \
  }
ZMR_FUNCTION_GETTER(Exp, ZMR_GENCONSTR_EXP)
ZMR_FUNCTION_GETTER(Log, ZMR_GENCONSTR_LOG)
ZMR_FUNCTION_GETTER(Logistic, ZMR_GENCONSTR_LOGISTIC)
ZMR_FUNCTION_GETTER(Sin, ZMR_GENCONSTR_SIN)
ZMR_FUNCTION_GETTER(Cos, ZMR_GENCONSTR_COS)
ZMR_FUNCTION_GETTER(Tan, ZMR_GENCONSTR_TAN)
#undef ZMR_FUNCTION_GETTER

#define ZMR_FUNCTION_A_GETTER(Name, TYPE)                                                          \
  ZMR_API int ZMRgetgenconstr##Name(ZMRmodel* model, int id, int* xvarP, int* yvarP, double* aP) { \
    return get_function("ZMRgetgenconstr" #Name, model, id, TYPE, xvarP, yvarP, aP);               \
  }
ZMR_FUNCTION_A_GETTER(ExpA, ZMR_GENCONSTR_EXPA)
ZMR_FUNCTION_A_GETTER(LogA, ZMR_GENCONSTR_LOGA)
ZMR_FUNCTION_A_GETTER(Pow, ZMR_GENCONSTR_POW)
#undef ZMR_FUNCTION_A_GETTER

}  // extern "C"
