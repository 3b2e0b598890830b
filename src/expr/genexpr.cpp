// General expressions: GenExpr and its six kinds, the functions that make
// them (max_, min_, abs_, and_, or_, norm and the aliases all_, any_) and
// the operand splicer.
#include "docs/expr_docs.h"
#include "expr_impl.h"
#include "runtime/classbuilder.h"
#include "runtime/compat.h"
#include "runtime/module.h"

#include <string>

namespace zemlorpy::expr {

namespace {

// NumPy arrays and scalars, recognised only when NumPy is loaded (there
// can be none otherwise).
bool numpy_instance(PyObject* obj, const char* cls_name) {
  // Both lookups return borrowed references, so neither is released here. A missing "numpy" entry
  // gives null with no exception set, and the answer is then false without importing anything.
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* np = PyDict_GetItemString(modules, "numpy");
  if (np == nullptr) return false;
  Ref cls = getattr_opt(np, intern_forever(cls_name));
  // A missing attribute, or one that is not a type, counts as no match; the cast below is valid
  // only for a type object.
  if (!cls || !PyType_Check(cls.get())) return false;
  return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(cls.get()));
}

// Builds one flat operand list from the arguments, in order. Anything that list += accepts is
// spliced in and the rest is appended whole: ([x, y], z), with a z that cannot be iterated, gives
// [x, y, z]. A str can be iterated, so it is spliced by its characters.
Ref concat(PyObject* args) {
  Ref result = check(PyList_New(0));
  // The PyTuple macros do not check their argument, so args must be a real tuple; the callers pass
  // the packed varargs in c[0].
  Py_ssize_t n = PyTuple_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* arg = PyTuple_GET_ITEM(args, i);
    // NumPy would answer the list's += with an array of sums; splice an
    // array by its elements and keep a NumPy scalar whole instead.
    if (numpy_instance(arg, "ndarray")) {
      // flat walks an array of any number of dimensions in row-major order, so a 2 by 2 array adds
      // four operands.
      Ref flat = getattr(arg, ZSTR("flat"));
      Ref items = check(PySequence_List(flat.get()));
      check_rc(compat::list_extend(result.get(), items.get()));
      continue;
    }
    if (numpy_instance(arg, "generic")) {
      check_rc(PyList_Append(result.get(), arg));
      continue;
    }
    try {
      Ref taken = is_tupledict(arg) ? call_method(arg, ZSTR("values")) : Ref::borrow(arg);
      // The number protocol is asked before list concatenation, so an operand whose own addition
      // accepts a list may answer with an object of another type. That is why result is reassigned
      // and why the handler below turns it back into a list before appending.
      result = check(PyNumber_InPlaceAdd(result.get(), taken.get()));
    } catch (const PyErrorSet&) {
      swallow_exception();
      if (!PyList_Check(result.get())) result = check(PySequence_List(result.get()));
      check_rc(PyList_Append(result.get(), arg));
    }
  }
  return result;
}

Ref concat_impl(Call& c) { return concat(c[0]); }

// Serves as both __eq__ and __ne__ of GenExpr, so a comparison raises instead of falling back to
// object identity.
Ref refuse_comparison(Call&) {
  raise_zemlor(
      ZMR_ERROR_INVALID_ARGUMENT,
      "General expressions can only be the right hand side part of an assignment to a single variable");
}

// The %U format of PyUnicode_FromFormat needs a str object, so other values are converted first.
Ref text_of(PyObject* value) {
  if (PyUnicode_Check(value)) return Ref::borrow(value);
  return check(PyObject_Str(value));
}

// One kind of general expression: its class name, its attributes and the
// model method that adds it.
struct GenKind {
  const char* class_name;
  // Names both the constructor parameter and the instance attribute that holds the operand or
  // operands.
  const char* attr1;
  const char* attr2;  // nullptr for one attribute
  // Looked up on the model by name when the constraint is added, not when the expression is made.
  const char* adder;
  bool which_first;  // the norm shows its order before the operands
  const char* doc;
};

// The kinds need static lifetime: build_kind stores their addresses in capsules, and gen_kind
// reads them on each later method call.
const GenKind abs_kind{"GenExprAbs", "argvar", nullptr, "addGenConstrAbs", false, docs::GenExprAbs};
const GenKind and_kind{"GenExprAnd", "argvars", nullptr, "addGenConstrAnd", false, docs::GenExprAnd};
const GenKind or_kind{"GenExprOr", "argvars", nullptr, "addGenConstrOr", false, docs::GenExprOr};
const GenKind max_kind{"GenExprMax", "argvars", "constant", "addGenConstrMax", false, docs::GenExprMax};
const GenKind min_kind{"GenExprMin", "argvars", "constant", "addGenConstrMin", false, docs::GenExprMin};
const GenKind norm_kind{"GenExprNorm", "argvars", "which", "addGenConstrNorm", true, docs::GenExprNorm};

// Recovers the kind from the capsule attached to the called method. The capsule is made with a
// null name, so the lookup must pass a null name too; a mismatch sets an exception and returns
// null.
const GenKind& gen_kind(Call& c) {
  void* p = PyCapsule_GetPointer(c.func->data, nullptr);
  if (p == nullptr) throw PyErrorSet{};
  return *static_cast<const GenKind*>(p);
}

// One body serves every kind. c[2] may be read only when attr2 is set, because build_kind declares
// the third parameter under the same condition.
Ref gen_init(Call& c) {
  const GenKind& k = gen_kind(c);
  setattr(c[0], intern_forever(k.attr1), c[1]);
  if (k.attr2 != nullptr) setattr(c[0], intern_forever(k.attr2), c[2]);
  return none();
}

Ref gen_repr(Call& c) {
  const GenKind& k = gen_kind(c);
  PyObject* self = c[0];
  Ref a = getattr(self, intern_forever(k.attr1));
  Ref ta = text_of(a.get());
  if (k.attr2 == nullptr) return check(PyUnicode_FromFormat("<zemlor.%s: (%U)>", k.class_name, ta.get()));
  Ref b = getattr(self, intern_forever(k.attr2));
  Ref tb = text_of(b.get());
  // The two texts swap places here: operands [1, 2] with which = 2 show as GenExprNorm-2: ([1,
  // 2]), while the max kind with constant 3 shows as GenExprMax: ([1, 2]), constant=3.
  if (k.which_first)
    return check(PyUnicode_FromFormat("<zemlor.%s-%U: (%U)>", k.class_name, tb.get(), ta.get()));
  return check(PyUnicode_FromFormat("<zemlor.%s: (%U), constant=%U>", k.class_name, ta.get(), tb.get()));
}

// Forwards to the model's own method: for the max kind this is model.addGenConstrMax(resvar,
// argvars, constant, name). The attributes are read now, so changes made to them after
// construction count.
Ref gen_add_as_constr(Call& c) {
  const GenKind& k = gen_kind(c);
  PyObject* self = c[0];
  Ref adder = getattr(c[1], intern_forever(k.adder));
  Ref a = getattr(self, intern_forever(k.attr1));
  if (k.attr2 == nullptr) return call(adder.get(), c[2], a.get(), c[3]);
  Ref b = getattr(self, intern_forever(k.attr2));
  return call(adder.get(), c[2], a.get(), b.get(), c[3]);
}

void build_kind(const GenKind& k, PyObject* base) {
  ClassBuilder cls(k.class_name, {base}, k.doc);
  // A capsule holds a plain void pointer, hence the const_cast; gen_kind puts the const back.
  // There is no destructor because the kind is static.
  Ref data = check(PyCapsule_New(const_cast<GenKind*>(&k), nullptr, nullptr));
  std::vector<const char*> params{"self", k.attr1};
  if (k.attr2 != nullptr) params.push_back(k.attr2);
  cls.method({.name = "__init__", .impl = gen_init, .params = params, .data = data});
  cls.method({.name = "__repr__", .impl = gen_repr, .params = {"self"}, .data = data});
  cls.method({.name = "_addAsConstr",
              .impl = gen_add_as_constr,
              .params = {"self", "model", "resvar", "name"},
              .data = data});
  cls.build();
}

// The single operand is passed on whole, without the splicing that the variadic functions do.
Ref abs_impl(Call& c) {
  Ref cls = global("GenExprAbs");
  return call(cls.get(), c[0]);
}
// Splicing makes and_(x, y) and and_([x, y]) store the same operand list when x and y are single
// operands.
Ref and_impl(Call& c) {
  Ref cls = global("GenExprAnd");
  Ref ops = concat(c[0]);
  return call(cls.get(), ops.get());
}
Ref or_impl(Call& c) {
  Ref cls = global("GenExprOr");
  Ref ops = concat(c[0]);
  return call(cls.get(), ops.get());
}
// c[0] is the tuple of operands and c[1] the keyword-only constant, which arrives as None when
// left out and is stored that way.
Ref max_impl(Call& c) {
  Ref cls = global("GenExprMax");
  Ref ops = concat(c[0]);
  return call(cls.get(), ops.get(), c[1]);
}
Ref min_impl(Call& c) {
  Ref cls = global("GenExprMin");
  Ref ops = concat(c[0]);
  return call(cls.get(), ops.get(), c[1]);
}
// The vector is stored as the caller gave it; it is neither copied nor spliced.
Ref norm_impl(Call& c) {
  Ref cls = global("GenExprNorm");
  return call(cls.get(), c[0], c[1]);
}

void bind_function(FunctionDef def) {
  // The name is copied out first because def is moved into make_function on the next line.
  std::string name = def.name;
  Ref f = make_function(std::move(def));
  bind(name.c_str(), f.get());
}

}  // namespace

ZEMLORPY_TOPIC(genexpr) {
  bind_function({.name = "_special_gcargs_concat", .impl = concat_impl, .varargs = "args"});
  {
    // GenExpr has to exist before any build_kind call, since base() finds it by its global name.
    ClassBuilder cls("GenExpr", {}, docs::GenExpr);
    cls.method({.name = "__ne__", .impl = refuse_comparison, .params = {"self", "other"}});
    cls.method({.name = "__eq__", .impl = refuse_comparison, .params = {"self", "other"}});
    Ref klass = cls.build();
    genexpr_class = klass.get();
  }
  auto base = [] { return global("GenExpr"); };
  build_kind(abs_kind, base().get());
  bind_function({.name = "abs_",
                 .impl = abs_impl,
                 .params = {"argvar"},
                 .doc = "Return expression for the absolute value of argvar"});
  build_kind(and_kind, base().get());
  bind_function(
      {.name = "and_", .impl = and_impl, .varargs = "args", .doc = "Return expression for logical 'and' "});
  // all_ is the same function object as and_, so it can be bound only after and_; any_ follows or_
  // in the same way.
  bind("all_", global("and_").get());
  build_kind(or_kind, base().get());
  bind_function(
      {.name = "or_", .impl = or_impl, .varargs = "args", .doc = "Return expression for logical 'or' "});
  bind("any_", global("or_").get());
  build_kind(max_kind, base().get());
  bind_function({.name = "max_",
                 .impl = max_impl,
                 .varargs = "args",
                 .kwonly = {"constant"},
                 .kwdefaults = {{"constant", none()}},
                 .doc = "Return expression for maximum"});
  build_kind(min_kind, base().get());
  bind_function({.name = "min_",
                 .impl = min_impl,
                 .varargs = "args",
                 .kwonly = {"constant"},
                 .kwdefaults = {{"constant", none()}},
                 .doc = "Return expression for minimum"});
  build_kind(norm_kind, base().get());
  bind_function({.name = "norm",
                 .impl = norm_impl,
                 .params = {"argvars", "which"},
                 .doc = "Return expression for norm of a vector"});
}

}  // namespace zemlorpy::expr
