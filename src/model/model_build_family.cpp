// Constraint families: Model.addConstrs and the readers of a generator's
// loop variables (Model.__genexpr_key) that key each new constraint.
#include "model_build.h"

#include "docs/build_docs.h"
#include "model.h"
#include "util.h"

#include <string_view>

namespace zemlorpy::build {

namespace {

// What a reader needs: the generator's frame and the loop-variable names in
// key order; `single` marks the reader of a generator with one candidate
// name, which returns the value itself instead of a tuple.
struct KeyReader {
  Ref frame;
  Ref names;  // tuple of str
  bool single = false;

  Ref read() const {
    Ref locals = getattr(frame.get(), ZSTR("f_locals"));
    if (single) {
      if (PyTuple_GET_SIZE(names.get()) == 0) raise(PyExc_IndexError, "tuple index out of range");
      return check(PyObject_GetItem(locals.get(), PyTuple_GET_ITEM(names.get(), 0)));
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(names.get());
    Ref key = check(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* value = check(PyObject_GetItem(locals.get(), PyTuple_GET_ITEM(names.get(), i))).release();
      PyTuple_SET_ITEM(key.get(), i, value);
    }
    return key;
  }
};

bool contains(PyObject* seq, PyObject* item) { return check_rc(PySequence_Contains(seq, item)) == 1; }

// Stores that bind a local or cell variable, and the forms newer
// interpreters fuse them into (argval then holds a pair of names, the
// first of which is stored).
enum class Store { none, one, first_of_pair, both_of_pair };

Store store_kind(std::string_view op) {
  if (op == "STORE_FAST" || op == "STORE_DEREF" || op == "STORE_FAST_MAYBE_NULL") return Store::one;
  if (op == "STORE_FAST_LOAD_FAST") return Store::first_of_pair;
  if (op == "STORE_FAST_STORE_FAST") return Store::both_of_pair;
  return Store::none;
}

// Stores that never bind a local variable of the generator's code.
bool is_other_store(std::string_view op) {
  return op == "STORE_ATTR" || op == "STORE_SUBSCR" || op == "STORE_SLICE" || op == "STORE_GLOBAL" ||
         op == "STORE_NAME";
}

[[noreturn]] void unknown_bytecode(PyObject* opname) {
  raise_format(PyExc_RuntimeError,
               "Unable to read the loop variables of the generator: instruction %U is not known to this "
               "version of zemlorpy",
               opname);
}

// The loop variables in the order in which the code first stores them.
Ref loop_variable_order(PyObject* code, PyObject* candidates) {
  Ref dis = global(ZSTR("dis"));
  Ref instructions = call_method(dis.get(), ZSTR("get_instructions"), code);
  Ref order = check(PyList_New(0));
  auto take = [&](PyObject* name) {
    if (!PyUnicode_Check(name) || !contains(candidates, name) || contains(order.get(), name)) return;
    check_rc(PyList_Append(order.get(), name));
  };
  Ref it = check(PyObject_GetIter(instructions.get()));
  for (;;) {
    Ref ins = Ref::steal(PyIter_Next(it.get()));
    if (!ins) break;
    Ref opname = getattr(ins.get(), ZSTR("opname"));
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(opname.get(), &len);
    if (text == nullptr) throw_pending();
    std::string_view op(text, static_cast<std::size_t>(len));
    if (op.substr(0, 6) != "STORE_") continue;
    Store kind = store_kind(op);
    Ref argval = getattr(ins.get(), ZSTR("argval"));
    if (kind == Store::one) {
      take(argval.get());
    } else if (kind == Store::first_of_pair || kind == Store::both_of_pair) {
      Ref pair = check(PySequence_Tuple(argval.get()));
      Py_ssize_t count = kind == Store::both_of_pair ? PyTuple_GET_SIZE(pair.get()) : 1;
      for (Py_ssize_t i = 0; i < count && i < PyTuple_GET_SIZE(pair.get()); ++i)
        take(PyTuple_GET_ITEM(pair.get(), i));
    } else if (!is_other_store(op)) {
      // A store we cannot read could bind a loop variable: guessing would
      // give wrong keys without a word.
      unknown_bytecode(opname.get());
    }
  }
  if (PyErr_Occurred()) throw_pending();
  if (PyList_GET_SIZE(order.get()) == 0) {
    raise(PyExc_RuntimeError,
          "Unable to read the loop variables of the generator: no store of a loop variable was found");
  }
  return order;
}

KeyReader make_reader(PyObject* generator) {
  KeyReader r;
  r.frame = getattr(generator, ZSTR("gi_frame"));
  Ref code = getattr(r.frame.get(), ZSTR("f_code"));
  Ref cellvars = getattr(code.get(), ZSTR("co_cellvars"));
  Ref varnames = getattr(code.get(), ZSTR("co_varnames"));
  Ref rest = check(PySequence_GetSlice(varnames.get(), 1, PY_SSIZE_T_MAX));
  Ref candidates = check(PySequence_Concat(cellvars.get(), rest.get()));
  Ref as_tuple = check(PySequence_Tuple(candidates.get()));
  if (PyTuple_GET_SIZE(as_tuple.get()) < 2) {
    r.names = as_tuple;
    r.single = true;
    return r;
  }
  Ref order = loop_variable_order(code.get(), as_tuple.get());
  r.names = check(PyList_AsTuple(order.get()));
  return r;
}

Ref reader_call(Call& c) {
  PyObject* data = c.func->data;
  KeyReader r;
  r.frame = Ref::borrow(PyTuple_GET_ITEM(data, 0));
  r.names = Ref::borrow(PyTuple_GET_ITEM(data, 1));
  r.single = PyTuple_GET_ITEM(data, 2) == Py_True;
  return r.read();
}

ZEMLORPY_MODEL_MEMBER("__genexpr_key", genexpr_key_impl, nullptr, .kind = static_method, .params = {"x"});
Ref genexpr_key_impl(Call& c) {
  KeyReader r = make_reader(c[0]);
  FunctionDef def{.name = "<lambda>", .impl = reader_call, .params = {}};
  def.data = tuple({r.frame.get(), r.names.get(), r.single ? Py_True : Py_False});
  return make_function(std::move(def), "Model.__genexpr_key.<locals>.");
}

ZEMLORPY_MODEL_MEMBER("addConstrs", add_constrs_impl, docs::addConstrs, .params = {"constrs", "name"},
                      .defaults = {S("")});
Ref add_constrs_impl(Call& c) {
  PyObject* self = c[0];
  PyObject* generator = c[1];
  PyObject* name = c[2];
  KeyReader reader;
  try {
    reader = make_reader(generator);
  } catch (const PyErrorSet&) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw;
    PyErr_Clear();
    Ref text = str("Missing constraint index");
    raise_object(PyExc_KeyError, text.get());
  }
  Ref tupledict_class = global(ZSTR("tupledict"));
  Ref result = call(tupledict_class.get());
  Ref underscore = str("_");
  Ref empty = str("");
  const bool by_dict = PyDict_Check(name);
  const bool by_key = !by_dict && check_rc(PyObject_RichCompareBool(name, underscore.get(), Py_EQ)) == 1;
  Ref kwnames = tuple({ZSTR("name")});
  // A model whose class keeps Model's own addConstr is served by it
  // directly; a subclass that overrides it is called as such.
  Ref own = getattr(reinterpret_cast<PyObject*>(Py_TYPE(self)), ZSTR("addConstr"));
  Ref model_class = global(ZSTR("Model"));
  Ref base = getattr(model_class.get(), ZSTR("addConstr"));
  const bool direct = own.get() == base.get();
  Ref it = check(PyObject_GetIter(generator));
  for (;;) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) break;
    Ref key = reader.read();
    Ref element_name;
    if (by_dict) {
      element_name = call_method(name, ZSTR("get"), key.get(), empty.get());
    } else if (by_key) {
      element_name = key;
    } else {
      element_name = index_name(name, key.get());
    }
    Ref constr;
    if (direct) {
      constr = add_constr(self, item.get(), Py_None, Py_None, element_name.get());
    } else {
      PyObject* argv[] = {self, item.get(), element_name.get()};
      constr = check(PyObject_VectorcallMethod(ZSTR("addConstr"), argv, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                               kwnames.get()));
    }
    check_rc(PyObject_SetItem(result.get(), key.get(), constr.get()));
  }
  if (PyErr_Occurred()) throw_pending();
  return result;
}

}  // namespace

}  // namespace zemlorpy::build
