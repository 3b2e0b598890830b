// The tests and errors that the handles and expressions share.
#include "expr_impl.h"

#include "names.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

// Supplies what the operators of handles and expressions share: number conversion, field reads,
// checked access to term stores, and the pickling steps. Operands pass through the scalar tests,
// with exact built-in types answered first and other types going through Python's own conversion.
// Term arrays are reached through lin_terms and quad_terms, which refuse absent or unequal lists
// before code indexes them together. For pickling, reduce_value names a reconstructor built by
// make_unpickle_function, which checks the checksum before it restores the state. The class
// pointers stay null until their classes exist, and the tests here tolerate that.
PyObject* var_class = nullptr;
PyObject* constr_class = nullptr;
PyObject* sos_class = nullptr;
PyObject* qconstr_class = nullptr;
PyObject* genconstr_class = nullptr;
PyObject* tempconstr_class = nullptr;
PyObject* genexpr_class = nullptr;

bool is_matrix_object(PyObject* obj) {
  // The scalar operands of every comparison are answered without a lookup.
  PyTypeObject* t = Py_TYPE(obj);
  // Only exact types take this shortcut; a subclass instance goes on to the three matrix tests.
  if (t == &PyFloat_Type || t == &PyLong_Type || t == &LinExprType || t == &QuadExprType || obj == Py_None ||
      reinterpret_cast<PyObject*>(t) == var_class)
    return false;
  return is_mvar(obj) || is_mlinexpr(obj) || is_mquadexpr(obj);
}

bool is_tupledict(PyObject* obj) {
  // Exact lists and tuples cannot be tupledicts, which spares these common arguments the lookup of
  // the global class.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return false;
  return is_instance_of_global(obj, ZSTR("tupledict"));
}

namespace {
// Types whose float conversion always fails, answered without raising.
bool never_scalar(PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  // These are exact type matches on purpose: a subclass of list or dict may define __float__, so
  // it has to go through the real conversion.
  return obj == Py_None || t == &LinExprType || t == &QuadExprType ||
         reinterpret_cast<PyObject*>(t) == var_class || t == &PyList_Type || t == &PyTuple_Type ||
         t == &PyDict_Type;
}
}  // namespace

// Out has a meaning only when the result is true; an int too large for a double leaves -1.0 in it.
// Text that Python's float accepts, such as "1.5", converts too.
bool try_double(PyObject* obj, double& out) {
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  if (PyLong_CheckExact(obj)) {
    // float(int) without the float object; a too large int raises the
    // same OverflowError.
    out = PyLong_AsDouble(obj);
    if (out == -1.0 && PyErr_Occurred()) {
      swallow_exception();
      return false;
    }
    return true;
  }
  if (never_scalar(obj)) return false;
  PyObject* f = PyNumber_Float(obj);
  if (f == nullptr) {
    swallow_exception();
    return false;
  }
  out = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  return true;
}

// Subclasses are left out because they may override multiplication. That includes bool, which then
// takes the slower route in products with the same numeric result.
bool plain_number(PyObject* obj) { return PyFloat_CheckExact(obj) || PyLong_CheckExact(obj); }

// Keeps the order of the coefficients: a multiplier of 2 with 1.5 and -3 gives 3 and -6. An int
// multiplier beyond the range of a double unwinds with OverflowError.
std::vector<double> products(PyObject* mult, const double* coeffs, std::size_t n) {
  std::vector<double> out;
  out.reserve(n);
  if (plain_number(mult)) {
    double m = to_double(mult);
    for (std::size_t i = 0; i < n; ++i) out.push_back(m * coeffs[i]);
    return out;
  }
  // The multiplier's own product may run Python code that changes the
  // record the coefficients come from: read them first.
  std::vector<double> in(coeffs, coeffs + n);
  for (std::size_t i = 0; i < n; ++i) {
    Ref c = from_double(in[i]);
    // The multiplier stays on the left, so its own __mul__ is asked first.
    Ref p = check(PyNumber_Multiply(mult, c.get()));
    out.push_back(to_double(p.get()));
  }
  return out;
}

// Same answer as try_double without the value. Float subclasses pass at once, and an int such as
// 10**400 is no scalar because it overflows a double.
bool is_scalar(PyObject* obj) {
  if (PyFloat_Check(obj)) return true;
  if (never_scalar(obj)) return false;
  if (PyLong_CheckExact(obj)) {
    double v = PyLong_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  PyObject* f = PyNumber_Float(obj);
  if (f == nullptr) {
    // The scalar test swallows what the conversion raises (an Exception;
    // interrupts and exits still propagate).
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrorSet{};
    PyErr_Clear();
    return false;
  }
  Py_DECREF(f);
  return true;
}

bool is_two(PyObject* exponent) {
  if (PyLong_CheckExact(exponent)) {
    // An int too large for long sets overflow instead of raising, so a huge exponent is simply not
    // two.
    int overflow = 0;
    return PyLong_AsLongAndOverflow(exponent, &overflow) == 2 && overflow == 0;
  }
  if (PyFloat_CheckExact(exponent)) return PyFloat_AS_DOUBLE(exponent) == 2.0;
  // True and False equal 1 and 0, so neither can be two.
  if (PyBool_Check(exponent)) return false;
  Ref two = from_long(2);
  // Other types decide by their own equality, so Decimal(2) is accepted. A result without a truth
  // value, such as that of a longer array, unwinds.
  Ref eq = check(PyObject_RichCompare(exponent, two.get(), Py_EQ));
  return check_rc(PyObject_IsTrue(eq.get())) == 1;
}

// Unlike try_double, this lets the conversion error through, for callers that cannot go on without
// a number.
double to_double(PyObject* obj) {
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  if (PyLong_CheckExact(obj)) {
    double d = PyLong_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    return d;
  }
  Ref f = check(PyNumber_Float(obj));
  return PyFloat_AS_DOUBLE(f.get());
}

Ref handle_field_opt(PyObject* handle, PyObject* name) { return generic_getattr_opt(handle, name); }

Ref handle_field(PyObject* handle, PyObject* name) {
  Ref v = handle_field_opt(handle, name);
  if (!v) raise_object(PyExc_AttributeError, name);
  return v;
}

// Two handles with the same model and number 4 get equal keys and merge. A negative number is no
// usable identity, so such a variable is keyed by its own address and merges only with itself.
VarKey var_key(PyObject* var) {
  long long index = var_colno(var);
  if (index < 0) return {nullptr, 0, var};
  Ref model = handle_field_opt(var, names::cmodel());
  // The key keeps a plain pointer while the local reference ends here, so it is good only as long
  // as the handle still holds its model.
  return {model.get(), index, nullptr};
}

// Returns the stored number as it is; callers that need a column index pass it through
// decode_index.
long long var_colno(PyObject* var) {
  Ref v = handle_field(var, names::colno());
  long long n = PyLong_AsLongLong(v.get());
  if (n == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return n;
}

// The vector frees only its array, so the references taken by append have to be given back here.
LinTerms::~LinTerms() {
  for (PyObject* v : vars) Py_DECREF(v);
}

QuadTerms::~QuadTerms() {
  for (PyObject* v : vars1) Py_DECREF(v);
  for (PyObject* v : vars2) Py_DECREF(v);
}

namespace {
[[noreturn]] void raise_no_list(const char* method) {
  raise_format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
}
}  // namespace

// Covers the record's own store only; terms in the cont chain are not seen, so readers that need
// the whole sum flatten first. A null store means the record was never constructed.
LinTerms& lin_terms(PyObject* e) {
  LinTerms* t = as_lin(e)->terms.get();
  if (t == nullptr || t->coeffs_none || t->vars_none)
    raise(PyExc_TypeError, "object of type 'NoneType' has no len()");
  // Callers index both arrays with one counter, which is sound only when the lengths match.
  if (t->coeffs.size() != t->vars.size())
    raise(PyExc_ValueError, "LinExpr coefficient and variable lists differ in length");
  return *t;
}

// Differs from lin_terms in the error for absent lists: AttributeError, as Python gives for
// None.append.
LinTerms& lin_terms_for_append(PyObject* e) {
  LinTerms* t = as_lin(e)->terms.get();
  if (t == nullptr || t->coeffs_none || t->vars_none) raise_no_list("append");
  if (t->coeffs.size() != t->vars.size())
    raise(PyExc_ValueError, "LinExpr coefficient and variable lists differ in length");
  return *t;
}

void memo_remember(ReduceMemo& memo, PyObject* record, PyObject* a, PyObject* b, PyObject* c) {
  // The old references are held until the function returns. Releasing them may run Python code,
  // and by then the memo is completely filled.
  TakenMemo old = memo_take(memo);
  Py_XINCREF(record);
  memo.record = record;
  PyObject* lists[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // A null list is allowed, so a record with fewer than three lists can use the same memo.
    Py_XINCREF(lists[i]);
    memo.lists[i] = lists[i];
  }
}

// Moves the references out without changing their counts. Clearing each slot is essential, as
// otherwise memo and result would both own the same reference.
TakenMemo memo_take(ReduceMemo& memo) {
  TakenMemo out;
  out.record = Ref::steal(memo.record);
  memo.record = nullptr;
  for (int i = 0; i < 3; ++i) {
    out.lists[i] = Ref::steal(memo.lists[i]);
    memo.lists[i] = nullptr;
  }
  return out;
}

// Multiplies by an int rather than a float, so an int operand stays an int: 3 gives -3, not -3.0.
Ref minus_one_times(PyObject* b) {
  static PyObject* const minus_one = PyLong_FromLong(-1);
  return check(PyNumber_Multiply(minus_one, b));
}

Ref double_list(const CoeffVec& v) {
  Ref out = check(PyList_New(static_cast<Py_ssize_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), from_double(v[i]).release());
  return out;
}

Ref object_list(const HandleVec& v) {
  Ref out = check(PyList_New(static_cast<Py_ssize_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i) {
    // PyList_SET_ITEM takes over a reference, so the list needs one of its own beside the one the
    // store holds.
    Py_INCREF(v[i]);
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), v[i]);
  }
  return out;
}

Ref instance_dict(PyObject* self) {
  // Instance dictionaries may live inside the object (3.11 on) and exist
  // as a dict only once asked for: ask the interpreter, never the layout.
  if (Py_TYPE(self)->tp_dictoffset == 0) return Ref{};
  return check(PyObject_GenericGetDict(self, nullptr));
}

// The dict goes last, after the fields: two fields and a dict make a tuple of three, and without a
// dict just the two. restore_instance_dict relies on this to find it by position.
Ref state_tuple(std::initializer_list<PyObject*> fields, const Ref& dict) {
  if (!dict) return tuple(fields);
  Ref out = check(PyTuple_New(static_cast<Py_ssize_t>(fields.size()) + 1));
  Py_ssize_t i = 0;
  for (PyObject* f : fields) {
    Py_INCREF(f);
    PyTuple_SET_ITEM(out.get(), i++, f);
  }
  // The copied Ref adds a reference that release hands to the tuple; the caller keeps its own.
  PyTuple_SET_ITEM(out.get(), i, Ref(dict).release());
  return out;
}

Ref reduce_value(PyObject* self, PyObject* unpickle_name, long checksum, bool set_state, PyObject* state) {
  Ref unpickle = global(unpickle_name);
  Ref sum = from_long(checksum);
  // The actual type of the instance is recorded, so an instance of a subclass is rebuilt as that
  // subclass.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
  if (set_state) {
    // With None in the arguments the reconstructor returns a bare object, and pickle then passes
    // the third item to __setstate__. In the other form unpickle_impl applies the state itself.
    Ref args = tuple({type, sum.get(), Py_None});
    return tuple({unpickle.get(), args.get(), state});
  }
  Ref args = tuple({type, sum.get(), state});
  return tuple({unpickle.get(), args.get()});
}

void raise_expected(const char* expected, PyObject* got) {
  raise_format(PyExc_TypeError, "Expected %s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

void check_list_item(PyObject* item) {
  // A list subclass is refused, since only None or an exact list counts as a term list.
  if (item != Py_None && !PyList_CheckExact(item)) raise_expected("list", item);
}

void check_record_item(PyObject* item, bool (*is_record)(PyObject*), const char* type_name) {
  if (item != Py_None && !is_record(item))
    raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(item)->tp_name, type_name);
}

// The result is borrowed from the tuple, so state must outlive its use.
PyObject* state_item(PyObject* state, Py_ssize_t i) {
  if (i >= PyTuple_GET_SIZE(state)) raise(PyExc_IndexError, "tuple index out of range");
  return PyTuple_GET_ITEM(state, i);
}

void restore_instance_dict(PyObject* self, PyObject* state, Py_ssize_t i) {
  // A state without this item was saved without a dict and is left alone. For i = 2, a tuple of
  // two returns here, and one of three updates from its last item.
  if (PyTuple_GET_SIZE(state) <= i) return;
  Ref dict = instance_dict(self);
  if (dict) call_method(dict.get(), ZSTR("update"), state_item(state, i));
}

TermsSnapshot snapshot(const LinTerms& t) {
  TermsSnapshot s;
  s.coeffs.assign(t.coeffs.begin(), t.coeffs.end());
  s.vars1.reserve(t.vars.size());
  for (PyObject* v : t.vars) s.vars1.push_back(Ref::borrow(v));
  return s;
}

// Entry i of the three vectors together forms one term. The lengths are not compared here, so the
// store should come from quad_terms.
TermsSnapshot snapshot(const QuadTerms& t) {
  TermsSnapshot s;
  s.coeffs.assign(t.coeffs.begin(), t.coeffs.end());
  s.vars1.reserve(t.vars1.size());
  for (PyObject* v : t.vars1) s.vars1.push_back(Ref::borrow(v));
  s.vars2.reserve(t.vars2.size());
  for (PyObject* v : t.vars2) s.vars2.push_back(Ref::borrow(v));
  return s;
}

// Checks the quadratic lists alone; the linear part is a separate record with its own check in
// lin_terms.
QuadTerms& quad_terms(PyObject* q) {
  QuadTerms* t = as_quad(q)->terms.get();
  if (t == nullptr || t->coeffs_none || t->vars1_none || t->vars2_none)
    raise(PyExc_TypeError, "object of type 'NoneType' has no len()");
  if (t->coeffs.size() != t->vars1.size() || t->coeffs.size() != t->vars2.size())
    raise(PyExc_ValueError, "QuadExpr coefficient and variable lists differ in length");
  return *t;
}

}  // namespace zemlorpy::expr

#include "runtime/function.h"

namespace zemlorpy::expr {

namespace {

struct UnpickleSpec {
  PyTypeObject* type;
  std::array<long, 3> accepted;
  // A Python % format with one place, filled with the checksum that was refused.
  const char* message;
  SetState setstate;
};

// Validates the checksum before anything is created, so state with an unknown layout never reaches
// setstate.
Ref unpickle_impl(Call& c) {
  const auto* spec = static_cast<const UnpickleSpec*>(PyCapsule_GetPointer(c.func->data, nullptr));
  if (spec == nullptr) throw PyErrorSet{};
  PyObject* type = c[0];
  PyObject* checksum = c[1];
  PyObject* state = c[2];
  if (!PyLong_Check(checksum)) raise(PyExc_TypeError, "an integer is required");
  long value = PyLong_AsLong(checksum);
  // An int that does not fit a long unwinds with OverflowError before the comparison.
  if (value == -1 && PyErr_Occurred()) throw PyErrorSet{};
  bool known = false;
  for (long a : spec->accepted) known = known || a == value;
  if (!known) {
    Ref pickle = check(PyImport_ImportModule("pickle"));
    Ref error = getattr(pickle.get(), "PickleError");
    Ref fmt = str(spec->message);
    Ref args = tuple({checksum});
    Ref text = check(PyUnicode_Format(fmt.get(), args.get()));
    raise_object(error.get(), text.get());
  }
  Ref new_method = getattr(reinterpret_cast<PyObject*>(spec->type), ZSTR("__new__"));
  // The type from the pickle is passed to the base record's __new__, so the object gets that type
  // while creation stays with the record type.
  Ref obj = call(new_method.get(), type);
  // None marks the form in which __setstate__ is called later, so the object is returned empty.
  if (state != Py_None) {
    if (!PyTuple_CheckExact(state)) raise_expected("tuple", state);
    spec->setstate(obj.get(), state);
  }
  return obj;
}

}  // namespace

Ref make_unpickle_function(const char* name, PyTypeObject* type, std::array<long, 3> accepted,
                           const char* message, SetState setstate) {
  // The capsule keeps a plain pointer to its entry. Holding each one in its own allocation keeps
  // that address fixed when the vector grows, and static storage keeps it valid for later calls.
  static std::vector<std::unique_ptr<UnpickleSpec>> specs;
  specs.push_back(std::make_unique<UnpickleSpec>(UnpickleSpec{type, accepted, message, setstate}));
  // The capsule has no name, so unpickle_impl must ask for it with a null name too, and no
  // destructor, since the vector owns the entry.
  Ref data = check(PyCapsule_New(specs.back().get(), nullptr, nullptr));
  return make_function({.name = name,
                        .impl = unpickle_impl,
                        .params = {"__pyx_type", "__pyx_checksum", "__pyx_state"},
                        .data = data});
}

}  // namespace zemlorpy::expr
