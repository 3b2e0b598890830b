// The assembly of the Model class: the one place where the order of its
// members is fixed. Each body is registered, with its signature and help
// text, by the topic file that owns it (see model.h).
#include "model.h"

#include "docs/model_docs.h"
#include "runtime/classbuilder.h"

#include <map>
#include <string>
#include <vector>

namespace zemlorpy::model {

namespace {

std::map<std::string, MemberBody, std::less<>>& member_bodies() {
  static std::map<std::string, MemberBody, std::less<>> bodies;
  return bodies;
}

std::map<std::string, Ref (*)(), std::less<>>& nested_classes() {
  static std::map<std::string, Ref (*)(), std::less<>> builders;
  return builders;
}

// Names registered more than once: two files claiming one member is a
// mistake the assembly reports instead of silently keeping one body.
std::vector<std::string>& duplicate_members() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

Ref Default::make() const {
  switch (value.index()) {
    case 1:
      return py_bool(std::get<bool>(value));
    case 2:
      return from_long(std::get<long>(value));
    case 3:
      return from_double(std::get<double>(value));
    case 4:
      return str(std::get<const char*>(value));
    default:
      return none();
  }
}

MemberRegistration::MemberRegistration(const char* name, Impl impl, const char* doc, Signature signature,
                                       std::source_location where) {
  MemberBody body{impl, doc, std::move(signature), where};
  if (!member_bodies().emplace(name, std::move(body)).second) duplicate_members().push_back(name);
}

NestedClassRegistration::NestedClassRegistration(const char* name, Ref (*build)()) {
  if (!nested_classes().emplace(name, build).second) duplicate_members().push_back(name);
}

const MemberBody* find_member(std::string_view name) {
  auto& bodies = member_bodies();
  auto it = bodies.find(name);
  return it == bodies.end() ? nullptr : &it->second;
}

Ref (*find_nested_class(std::string_view name))() {
  auto& builders = nested_classes();
  auto it = builders.find(name);
  return it == builders.end() ? nullptr : it->second;
}

namespace {

// The members in definition order: methods, properties, static methods and
// the nested class alike.
const std::vector<const char*>& member_order() {
  static const std::vector<const char*> order = {
      "__new__",
      "__init__",
      "__dir__",
      "__del__",
      "dispose",
      "_typename",
      "_typeenum",
      "close",
      "__enter__",
      "__exit__",
      "__repr__",
      "__indexname",
      "__genexpr_key",
      "__listify",
      "_splitlongmessage",
      "display",
      "__getattr__",
      "__setattr__",
      "__setup",
      "__getVar",
      "__getConstr",
      "__getSOS",
      "__getQConstr",
      "__getGenConstr",
      "_owns",
      "__isAttrAvailable",
      "getVars",
      "getConstrs",
      "getJSONSolution",
      "getSOSs",
      "getQConstrs",
      "getGenConstrs",
      "getVarByName",
      "getConstrByName",
      "getConcurrentEnv",
      "discardConcurrentEnvs",
      "getMultiobjEnv",
      "discardMultiobjEnvs",
      "optimize",
      "optimizeBatch",
      "computeIIS",
      "tune",
      "getTuneResult",
      "remove",
      "_removeone",
      "reset",
      "update",
      "copy",
      "write",
      "getParamInfo",
      "setObjective",
      "setObjectiveN",
      "getObjective",
      "setPWLObj",
      "getPWLObj",
      "setParam",
      "resetParams",
      "read",
      "getAttr",
      "setAttr",
      "prefetchAttr",
      "message",
      "relax",
      "fixed",
      "convertToFixed",
      "presolve",
      "dualize",
      "feasibility",
      "linearize",
      "singleScenarioModel",
      "__feasrelax",
      "feasRelaxS",
      "feasRelax",
      "printAttr",
      "_getConstrName",
      "printQuality",
      "printStats",
      "addVar",
      "addVars",
      "addMVar",
      "addLConstr",
      "__addConstr",
      "_addNDConstr",
      "_addNDQConstr",
      "addConstr",
      "addQConstr",
      "addRange",
      "addConstrs",
      "_createX",
      "_nd_indexed_names",
      "addMConstr",
      "addMQConstr",
      "getA",
      "getQ",
      "_v811_setMObjective",
      "setMObjective",
      "addSOS",
      "addGenConstrMax",
      "addGenConstrMin",
      "addGenConstrAbs",
      "addGenConstrAnd",
      "addGenConstrOr",
      "addGenConstrNorm",
      "addGenConstrIndicator",
      "_addSingleGenConstrIndicator",
      "_addNDGenConstrIndicator",
      "addGenConstrPWL",
      "addGenConstrPoly",
      "addGenConstrExp",
      "addGenConstrLogistic",
      "addGenConstrExpA",
      "addGenConstrLog",
      "addGenConstrLogA",
      "addGenConstrPow",
      "addGenConstrSin",
      "addGenConstrCos",
      "addGenConstrTan",
      "getCoeff",
      "chgCoeff",
      "getCol",
      "getRow",
      "getSOS",
      "getQCRow",
      "getGenConstrMax",
      "getGenConstrMin",
      "getGenConstrAbs",
      "getGenConstrAnd",
      "getGenConstrOr",
      "getGenConstrNorm",
      "getGenConstrIndicator",
      "getGenConstrPWL",
      "getGenConstrPoly",
      "getGenConstrExp",
      "getGenConstrExpA",
      "getGenConstrLog",
      "getGenConstrLogA",
      "getGenConstrPow",
      "getGenConstrLogistic",
      "getGenConstrSin",
      "getGenConstrCos",
      "getGenConstrTan",
      "terminate",
      "singularVectors",
      "cbProceed",
      "cbStopOneMultiObj",
      "cbGet",
      "_map_coldata_to_vars",
      "cbGetNodeRel",
      "cbGetSolution",
      "cbSetSolution",
      "cbUseSolution",
      "cbCut",
      "cbLazy",
      "_cbCutOrLazy",
      "__getupdatemode",
  };
  return order;
}

bool listed(std::string_view name) {
  for (const char* m : member_order())
    if (name == m) return true;
  return false;
}

// Refuses, before anything is bound, a registration the class could not
// place: a misspelt name must not pass unnoticed, nor a member left
// without a body.
void check_registrations() {
  if (!duplicate_members().empty())
    raise_format(PyExc_RuntimeError, "Model member '%s' has more than one body",
                 duplicate_members().front().c_str());
  for (const auto& [name, body] : member_bodies())
    if (!listed(name)) raise_format(PyExc_RuntimeError, "'%s' is not a member of Model", name.c_str());
  for (const auto& [name, build] : nested_classes())
    if (!listed(name)) raise_format(PyExc_RuntimeError, "'%s' is not a member of Model", name.c_str());
  for (const char* name : member_order()) {
    // Printing a model must work before the inspection topic supplies its
    // text form, and a model builds without the nested class: the
    // interpreter's own text form stands in, the class is left out.
    std::string_view written = name;
    if (written == "__repr__" || written == "__listify") continue;
    if (find_member(written) == nullptr)
      raise_format(PyExc_RuntimeError, "Model member '%s' is registered nowhere", name);
  }
}

FunctionDef function_def(const char* name, const MemberBody& body) {
  const Signature& sig = body.signature;
  std::vector<const char*> params;
  if (sig.kind != MemberKind::static_method) params.push_back("self");
  params.insert(params.end(), sig.params.begin(), sig.params.end());
  std::vector<Ref> defaults;
  for (const Default& d : sig.defaults) defaults.push_back(d.make());
  return FunctionDef{.name = name,
                     .impl = body.impl,
                     .params = std::move(params),
                     .defaults = std::move(defaults),
                     .varargs = sig.varargs,
                     .varkw = sig.varkw,
                     .doc = body.doc,
                     .where = body.where};
}

void add_member(ClassBuilder& cls, const char* name) {
  if (auto build = find_nested_class(name)) {
    Ref nested = build();
    cls.member(name, nested.get());
    return;
  }
  const MemberBody* body = find_member(name);
  if (body == nullptr) return;
  FunctionDef def = function_def(name, *body);
  if (std::string_view(name) == "__new__") {
    cls.method(std::move(def));
  } else if (body->signature.kind == MemberKind::static_method) {
    cls.staticmethod(std::move(def));
  } else if (body->signature.kind == MemberKind::property) {
    cls.property(std::move(def));
  } else {
    cls.method(std::move(def));
  }
}

}  // namespace

}  // namespace zemlorpy::model

namespace zemlorpy {

ZEMLORPY_TOPIC(model) {
  for (const char* name : {"types", "gc", "itertools", "re", "dis", "numbers"}) import_and_bind(name);
  {
    // The text buffer is always the standard one: importing a module that
    // happens to be called StringIO from sys.path would run whatever file
    // of that name lies in the working directory.
    Ref io = check(PyImport_ImportModule("io"));
    Ref text_buffer = getattr(io.get(), ZSTR("StringIO"));
    bind("ZMRStringIO", text_buffer.get());
  }

  model::check_registrations();
  ClassBuilder cls("Model", {}, model::docs::Model);
  for (const char* name : model::member_order()) model::add_member(cls, name);
  Ref built = cls.build();
  model::install_model_getattro(reinterpret_cast<PyTypeObject*>(built.get()));
  model::keep_own_members(reinterpret_cast<PyTypeObject*>(built.get()));
  PyObject* get_attr =
      PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(built.get())->tp_dict, ZSTR("getAttr"));
  if (get_attr == nullptr) throw_pending();
  model::keep_own_getattr(get_attr);
}

}  // namespace zemlorpy
