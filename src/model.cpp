// The assembly of the Model class: the one place where the order of its
// members, their kinds, parameter names and defaults are fixed. The bodies
// are registered by the topic files that own them (see model.h).
#include "model.h"

#include "docs/model_docs.h"
#include "runtime/classbuilder.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace zemlorpy::model {

namespace {

// Joins member bodies, registered by name from elsewhere, with a fixed table of signatures to
// build the Python class Model. The registration constructors fill two maps, one for functions and
// one for nested classes, and note repeated names in a list. The topic at the end first rejects
// repeated and unknown names, then walks the table and hands a definition for each row it keeps to
// ClassBuilder. Registrations have to be in place before the topic runs, since it reads the maps
// just once. The maps are function-local statics, so a registration made during static
// initialization finds them constructed whichever source file is initialized first.
std::map<std::string, MemberBody, std::less<>>& member_bodies() {
  static std::map<std::string, MemberBody, std::less<>> bodies;
  return bodies;
}

// Holds functions that build the classes, not the classes, so no Python object is needed at
// registration. As in the map above, std::less<> allows a lookup by string_view without making a
// std::string.
std::map<std::string, Ref (*)(), std::less<>>& nested_classes() {
  static std::map<std::string, Ref (*)(), std::less<>> builders;
  return builders;
}

}  // namespace

// Names registered more than once: two files claiming one member is a
// mistake the assembly reports instead of silently keeping one body.
std::vector<std::string>& duplicate_members() {
  // Shared by both registration constructors, which only record the clash; the topic turns it into
  // a Python exception later, when the module is being set up.
  static std::vector<std::string> names;
  return names;
}

// emplace leaves an existing entry alone and reports false, so the first body stays in the map and
// the second name goes to the duplicates.
MemberRegistration::MemberRegistration(const char* name, Impl impl, const char* doc) {
  if (!member_bodies().emplace(name, MemberBody{impl, doc}).second) duplicate_members().push_back(name);
}

// Follows the same rule as for bodies: the first builder is kept and a repeated name is noted.
NestedClassRegistration::NestedClassRegistration(const char* name, Ref (*build)()) {
  if (!nested_classes().emplace(name, build).second) duplicate_members().push_back(name);
}

// Answers null for an unregistered name. The pointer goes into a std::map node, so later
// registrations do not invalidate it.
const MemberBody* find_member(std::string_view name) {
  auto& bodies = member_bodies();
  auto it = bodies.find(name);
  return it == bodies.end() ? nullptr : &it->second;
}

// The declaration reads: a function taking a name and returning a pointer to a function without
// parameters that returns a Ref. Null means that no builder was registered.
Ref (*find_nested_class(std::string_view name))() {
  auto& builders = nested_classes();
  auto it = builders.find(name);
  return it == builders.end() ? nullptr : it->second;
}

namespace {

// The kind decides two things in the topic: whether self is put before the listed parameters, and
// which ClassBuilder call receives the definition.
enum class MemberKind { method, static_method, property, nested_class };

// A default value as the member table writes it: None, False, an int, a
// float or a text.
struct Default {
  // The order of the alternatives matters, because make() switches on their position. A new type
  // belongs at the end, with a case of its own.
  std::variant<std::monostate, bool, long, double, const char*> value;
  // Turns the stored value into a Python object only while the class is being assembled, so the
  // static table itself holds plain C++ values and no references.
  Ref make() const {
    // Index 1 is bool, 2 long, 3 double and 4 text. Keeping bool apart from long is what makes
    // False arrive in Python as False and not as 0.
    switch (value.index()) {
      case 1:
        return py_bool(std::get<bool>(value));
      case 2:
        return from_long(std::get<long>(value));
      case 3:
        return from_double(std::get<double>(value));
      case 4:
        return str(std::get<const char*>(value));
      // Index 0, the monostate, stands for None.
      default:
        return none();
    }
  }
};

// A default-constructed variant holds its first alternative, the monostate, which make() turns
// into Python's None.
const Default None{};
const Default False{false};
// The parameter type picks the alternative: I(0) stores a long and F(0.0) a double, so the
// signatures get the int 0 and the float 0.0 respectively.
Default I(long v) { return Default{v}; }
Default F(double v) { return Default{v}; }
// Only the pointer is kept, so the text must live as long as the table; string literals do.
Default S(const char* v) { return Default{v}; }

// The table rows fill these fields by position, so their order is part of the table's format. A
// row with a name alone, such as getVars, is a method that takes just self.
struct Member {
  const char* name;
  MemberKind kind = MemberKind::method;
  std::vector<const char*> params{};
  // Defaults belong to the last parameters, as in Python. setObjectiveN lists seven parameters and
  // five defaults, so expr and index are required, and priority gets 0, weight 1.0, abstol 1e-6,
  // reltol 0.0 and name the empty text.
  std::vector<Default> defaults{};
  // Null means that the member takes no extra positional arguments; varkw below says the same for
  // keywords.
  const char* varargs = nullptr;
  const char* varkw = nullptr;
};

// The members in definition order. Parameters are those after self for
// methods and all of them for static methods.
const std::vector<Member>& members() {
  constexpr MemberKind stat = MemberKind::static_method;
  constexpr MemberKind prop = MemberKind::property;
  // Built once, on the first call. Bodies and builders are matched to rows by exact text, so a
  // name changed here must change in its registration too, leading underscores included.
  static const std::vector<Member> table = {
      {"__new__", stat, {"cls"}, {}, "args", "kwargs"},
      {"__init__", MemberKind::method, {"name", "env", "cmodel"}, {S(""), None, None}},
      {"__dir__"},
      {"__del__"},
      {"dispose"},
      {"_typename", prop},
      {"_typeenum", prop},
      {"close"},
      {"__enter__"},
      {"__exit__", MemberKind::method, {"exc_type", "exc_value", "traceback"}},
      {"__repr__"},
      {"__indexname", stat, {"name", "index"}},
      {"__genexpr_key", stat, {"x"}},
      {"__listify", MemberKind::nested_class},
      {"_splitlongmessage", MemberKind::method, {"longstring", "sep", "length"}, {S(" "), I(90)}},
      {"display", MemberKind::method, {"obj"}, {None}},
      {"__getattr__", MemberKind::method, {"name"}},
      {"__setattr__", MemberKind::method, {"name", "value"}},
      {"__setup", MemberKind::method, {"empty"}, {False}},
      {"__getVar", MemberKind::method, {"j"}},
      {"__getConstr", MemberKind::method, {"i"}},
      {"__getSOS", MemberKind::method, {"s"}},
      {"__getQConstr", MemberKind::method, {"i"}},
      {"__getGenConstr", MemberKind::method, {"i"}},
      {"_owns", MemberKind::method, {"object"}},
      {"__isAttrAvailable", MemberKind::method, {"attrname"}},
      {"getVars"},
      {"getConstrs"},
      {"getJSONSolution"},
      {"getSOSs"},
      {"getQConstrs"},
      {"getGenConstrs"},
      {"getVarByName", MemberKind::method, {"name"}},
      {"getConstrByName", MemberKind::method, {"name"}},
      {"getConcurrentEnv", MemberKind::method, {"num"}},
      {"discardConcurrentEnvs"},
      {"getMultiobjEnv", MemberKind::method, {"num"}},
      {"discardMultiobjEnvs"},
      {"optimize", MemberKind::method, {"callback"}, {None}},
      {"optimizeBatch"},
      {"computeIIS", MemberKind::method, {"callback"}, {None}},
      {"tune"},
      {"getTuneResult", MemberKind::method, {"i"}},
      {"remove", MemberKind::method, {"items"}},
      {"_removeone", MemberKind::method, {"item"}},
      {"reset", MemberKind::method, {"clearall"}, {I(0)}},
      {"update"},
      {"copy", MemberKind::method, {"env"}, {None}},
      {"write", MemberKind::method, {"filename"}},
      {"getParamInfo", MemberKind::method, {"paramname"}},
      {"setObjective", MemberKind::method, {"expr", "sense"}, {None}},
      {"setObjectiveN",
       MemberKind::method,
       {"expr", "index", "priority", "weight", "abstol", "reltol", "name"},
       {I(0), F(1.0), F(1e-6), F(0.0), S("")}},
      {"getObjective", MemberKind::method, {"index"}, {None}},
      {"setPWLObj", MemberKind::method, {"var", "x", "y"}},
      {"getPWLObj", MemberKind::method, {"var"}},
      {"setParam", MemberKind::method, {"paramname", "newval"}},
      {"resetParams"},
      {"read", MemberKind::method, {"filename"}},
      {"getAttr", MemberKind::method, {"attrname", "objs"}, {None}},
      {"setAttr", MemberKind::method, {"attrname", "arg1", "arg2"}, {None}},
      {"prefetchAttr", MemberKind::method, {"attrname"}},
      {"message", MemberKind::method, {"msg"}},
      {"relax"},
      {"fixed"},
      {"convertToFixed"},
      {"presolve"},
      {"dualize"},
      {"feasibility"},
      {"linearize"},
      {"singleScenarioModel"},
      {"__feasrelax",
       MemberKind::method,
       {"relaxobjtype", "minrelax", "vlen", "clen", "vars", "lbpen", "ubpen", "constrs", "rhspen"}},
      {"feasRelaxS", MemberKind::method, {"relaxobjtype", "minrelax", "vrelax", "crelax"}},
      {"feasRelax",
       MemberKind::method,
       {"relaxobjtype", "minrelax", "vars", "lbpen", "ubpen", "constrs", "rhspen"}},
      {"printAttr", MemberKind::method, {"attrname", "filter"}, {S("*")}},
      {"_getConstrName", MemberKind::method, {"index"}},
      {"printQuality"},
      {"printStats"},
      {"addVar",
       MemberKind::method,
       {"lb", "ub", "obj", "vtype", "name", "column"},
       {F(0.0), F(1e100), F(0.0), S("C"), S(""), None}},
      {"addVars", MemberKind::method, {}, {}, "indexes", "kwargs"},
      {"addMVar",
       MemberKind::method,
       {"shape", "lb", "ub", "obj", "vtype", "name"},
       {None, None, None, None, None}},
      {"addLConstr", MemberKind::method, {"lhs", "sense", "rhs", "name"}, {None, None, S("")}},
      {"__addConstr", MemberKind::method, {"expr", "sense", "lower", "upper", "name"}},
      {"_addNDConstr", MemberKind::method, {"ndle", "sense", "name"}},
      {"_addNDQConstr", MemberKind::method, {"ndqe", "sense", "name"}},
      {"addConstr", MemberKind::method, {"lhs", "sense", "rhs", "name"}, {None, None, S("")}},
      {"addQConstr", MemberKind::method, {"lhs", "sense", "rhs", "name"}, {None, None, S("")}},
      {"addRange", MemberKind::method, {"expr", "lower", "upper", "name"}, {S("")}},
      {"addConstrs", MemberKind::method, {"constrs", "name"}, {S("")}},
      {"_createX", MemberKind::method, {"x"}},
      {"_nd_indexed_names", stat, {"prefix", "shape"}},
      {"addMConstr", MemberKind::method, {"A", "x", "sense", "b", "name"}, {S("")}},
      {"addMQConstr",
       MemberKind::method,
       {"Q", "c", "sense", "rhs", "xQ_L", "xQ_R", "xc", "name"},
       {None, None, None, S("")}},
      {"getA"},
      {"getQ"},
      {"_v811_setMObjective", MemberKind::method, {"Q", "c"}},
      {"setMObjective",
       MemberKind::method,
       {"Q", "c", "constant", "xQ_L", "xQ_R", "xc", "sense"},
       {None, None, None, None}},
      {"addSOS", MemberKind::method, {"type", "vars", "wts"}, {None}},
      {"addGenConstrMax", MemberKind::method, {"resvar", "vars", "constant", "name"}, {None, S("")}},
      {"addGenConstrMin", MemberKind::method, {"resvar", "vars", "constant", "name"}, {None, S("")}},
      {"addGenConstrAbs", MemberKind::method, {"resvar", "argvar", "name"}, {S("")}},
      {"addGenConstrAnd", MemberKind::method, {"resvar", "vars", "name"}, {S("")}},
      {"addGenConstrOr", MemberKind::method, {"resvar", "vars", "name"}, {S("")}},
      {"addGenConstrNorm", MemberKind::method, {"resvar", "vars", "which", "name"}, {S("")}},
      {"addGenConstrIndicator",
       MemberKind::method,
       {"binvar", "binval", "lhs", "sense", "rhs", "name"},
       {None, None, S("")}},
      {"_addSingleGenConstrIndicator",
       MemberKind::method,
       {"binvar", "binval", "myvars", "mycoeffs", "sense", "rhs", "name"}},
      {"_addNDGenConstrIndicator", MemberKind::method, {"binvar", "binval", "lhs", "sense", "rhs", "name"}},
      {"addGenConstrPWL", MemberKind::method, {"xvar", "yvar", "xpts", "ypts", "name"}, {S("")}},
      {"addGenConstrPoly", MemberKind::method, {"xvar", "yvar", "p", "name", "options"}, {S(""), S("")}},
      {"addGenConstrExp", MemberKind::method, {"xvar", "yvar", "name", "options"}, {S(""), S("")}},
      {"addGenConstrLogistic", MemberKind::method, {"xvar", "yvar", "name", "options"}, {S(""), S("")}},
      {"addGenConstrExpA", MemberKind::method, {"xvar", "yvar", "a", "name", "options"}, {S(""), S("")}},
      {"addGenConstrLog", MemberKind::method, {"xvar", "yvar", "name", "options"}, {S(""), S("")}},
      {"addGenConstrLogA", MemberKind::method, {"xvar", "yvar", "a", "name", "options"}, {S(""), S("")}},
      {"addGenConstrPow", MemberKind::method, {"xvar", "yvar", "a", "name", "options"}, {S(""), S("")}},
      {"addGenConstrSin", MemberKind::method, {"xvar", "yvar", "name", "options"}, {S(""), S("")}},
      {"addGenConstrCos", MemberKind::method, {"xvar", "yvar", "name", "options"}, {S(""), S("")}},
      {"addGenConstrTan", MemberKind::method, {"xvar", "yvar", "name", "options"}, {S(""), S("")}},
      {"getCoeff", MemberKind::method, {"constr", "var"}},
      {"chgCoeff", MemberKind::method, {"constr", "var", "newvalue"}},
      {"getCol", MemberKind::method, {"var"}},
      {"getRow", MemberKind::method, {"constr"}},
      {"getSOS", MemberKind::method, {"sos"}},
      {"getQCRow", MemberKind::method, {"qc"}},
      {"getGenConstrMax", MemberKind::method, {"genconstr"}},
      {"getGenConstrMin", MemberKind::method, {"genconstr"}},
      {"getGenConstrAbs", MemberKind::method, {"genconstr"}},
      {"getGenConstrAnd", MemberKind::method, {"genconstr"}},
      {"getGenConstrOr", MemberKind::method, {"genconstr"}},
      {"getGenConstrNorm", MemberKind::method, {"genconstr"}},
      {"getGenConstrIndicator", MemberKind::method, {"genconstr"}},
      {"getGenConstrPWL", MemberKind::method, {"genconstr"}},
      {"getGenConstrPoly", MemberKind::method, {"genconstr"}},
      {"getGenConstrExp", MemberKind::method, {"genconstr"}},
      {"getGenConstrExpA", MemberKind::method, {"genconstr"}},
      {"getGenConstrLog", MemberKind::method, {"genconstr"}},
      {"getGenConstrLogA", MemberKind::method, {"genconstr"}},
      {"getGenConstrPow", MemberKind::method, {"genconstr"}},
      {"getGenConstrLogistic", MemberKind::method, {"genconstr"}},
      {"getGenConstrSin", MemberKind::method, {"genconstr"}},
      {"getGenConstrCos", MemberKind::method, {"genconstr"}},
      {"getGenConstrTan", MemberKind::method, {"genconstr"}},
      {"terminate"},
      {"singularVectors"},
      {"cbProceed"},
      {"cbStopOneMultiObj", MemberKind::method, {"objnum"}},
      {"cbGet", MemberKind::method, {"what"}},
      {"_map_coldata_to_vars", stat, {"coldata", "v", "dtype"}, {None}},
      {"cbGetNodeRel", MemberKind::method, {"vars"}},
      {"cbGetSolution", MemberKind::method, {"vars"}},
      {"cbSetSolution", MemberKind::method, {"vars", "solution"}},
      {"cbUseSolution"},
      {"cbCut", MemberKind::method, {"lhs", "sense", "rhs"}, {None, None}},
      {"cbLazy", MemberKind::method, {"lhs", "sense", "rhs"}, {None, None}},
      {"_cbCutOrLazy", MemberKind::method, {"lhs", "sense", "isCut"}},
      {"__getupdatemode"},
  };
  return table;
}

// The body of a member whose topic has not been built into this module.
Ref not_available(Call& c) {
  // func->data holds the member's name as a str, put there by the topic for exactly this body; %U
  // requires such an object.
  PyErr_Format(PyExc_NotImplementedError, "Model.%U is not available in this build of zemlorpy",
               c.func->data);
  // PyErr_Format only sets the Python error; this call leaves the function by a C++ exception,
  // which is why no return follows.
  throw_pending();
}

}  // namespace

}  // namespace zemlorpy::model

namespace zemlorpy {

// The order here matters: both registry checks come before the class is begun, so a bad
// registration raises RuntimeError and no partly filled Model is built.
ZEMLORPY_TOPIC(model) {
  for (const char* name : {"types", "gc", "itertools", "re", "dis", "numbers"}) import_and_bind(name);
  {
    // The text buffer is always the standard one: importing a module that
    // happens to be called StringIO from sys.path would run whatever file
    // of that name lies in the working directory.
    Ref io = check(PyImport_ImportModule("io"));
    Ref text_buffer = getattr(io.get(), ZSTR("StringIO"));
    // The class itself is bound, not an instance, so code using this name creates its own buffers.
    bind("ZMRStringIO", text_buffer.get());
  }

  // Only the first repeated name is reported; others show up once that one is resolved.
  if (!model::duplicate_members().empty())
    raise_format(PyExc_RuntimeError, "Model member '%s' has more than one body",
                 model::duplicate_members().front().c_str());
  // A body registered under a name the class does not have would never be
  // bound; a misspelt name must not pass unnoticed.
  for (const auto& [name, body] : model::member_bodies()) {
    // Compares the registered name with the rows one by one. The table is short and this runs only
    // during assembly, so no index is kept for it.
    bool known = false;
    for (const model::Member& m : model::members()) known = known || name == m.name;
    if (!known) raise_format(PyExc_RuntimeError, "'%s' is not a member of Model", name.c_str());
  }

  ClassBuilder cls("Model", {}, model::docs::Model);
  using model::MemberKind;
  // Walking the table, not the maps, gives the class its members in table order; the maps are
  // sorted by name and would lose it.
  for (const model::Member& m : model::members()) {
    // Nested classes have no parameters or function body, so they are dealt with first and skip
    // the rest of the loop.
    if (m.kind == MemberKind::nested_class) {
      auto build = model::find_nested_class(m.name);
      if (build == nullptr) continue;
      Ref nested = build();
      cls.member(m.name, nested.get());
      continue;
    }
    const model::MemberBody* body = model::find_member(m.name);
    // Printing a model must work before the inspection topic supplies its
    // text form: the interpreter's own one stands in.
    if (body == nullptr && std::string_view(m.name) == "__repr__") continue;

    std::vector<const char*> params;
    // Properties get self as well as methods. The static rows list all their parameters, so
    // __new__ names cls itself: addVar becomes (self, lb, ub, ...), while __new__ stays (cls,
    // *args, **kwargs).
    if (m.kind != MemberKind::static_method) params.push_back("self");
    params.insert(params.end(), m.params.begin(), m.params.end());
    std::vector<Ref> defaults;
    // Keeps the table's order, which pairs the values with the last parameters. Putting self in
    // front does not disturb this, since the pairing counts from the end.
    for (const model::Default& d : m.defaults) defaults.push_back(d.make());
    // Designated initializers must follow the order in which FunctionDef declares its fields. The
    // two vectors are moved from here and not used again in this pass.
    FunctionDef def{.name = m.name,
                    .impl = body != nullptr ? body->impl : model::not_available,
                    .params = std::move(params),
                    .defaults = std::move(defaults),
                    .varargs = m.varargs,
                    .varkw = m.varkw,
                    .doc = body != nullptr ? body->doc : nullptr};
    if (body == nullptr) def.data = str(m.name);
    // Tested before the kind, because the row is marked static and would otherwise take the next
    // branch. That mark serves only to keep self out of the parameters; the definition itself goes
    // in through method().
    if (std::string_view(m.name) == "__new__") {
      cls.method(std::move(def));
    } else if (m.kind == MemberKind::static_method) {
      cls.staticmethod(std::move(def));
    } else if (m.kind == MemberKind::property) {
      // The definition acts as the getter. The property rows list no parameters, so it takes self
      // alone.
      cls.property(std::move(def));
    } else {
      cls.method(std::move(def));
    }
  }
  // Comes after the loop, when all members have been handed over. An exception thrown earlier, for
  // instance by a nested class builder, skips this call and Model is not built.
  cls.build();
}

}  // namespace zemlorpy
