// Internals shared by the handle and expression topic files: the layout of
// the two expression records, the class objects of the handles, and the
// small tests and errors that every operator uses. Other topics use expr.h.
#pragma once

#include "records.h"
#include "runtime/py.h"
#include "runtime/zemlor_error.h"
#include "util.h"

#include <zemlor_c.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zemlorpy::expr {

constexpr Py_ssize_t kChainThreshold = 200;  // own terms at which `+` starts a link

// ---------------------------------------------------------------------------
// Errors

// Raises ZemlorError(ERROR_INVALID_ARGUMENT, text).
[[noreturn]] inline void raise_invalid(const char* text) { raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, text); }
[[noreturn]] inline void raise_invalid(PyObject* text) { raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, text); }
// Clears a pending Exception so that a guard "catching any exception" can
// go on; anything else (KeyboardInterrupt, SystemExit) keeps unwinding.
inline void swallow_exception() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrorSet{};
  PyErr_Clear();
}
inline Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }
inline bool is_not_implemented(const Ref& r) { return r.get() == Py_NotImplemented; }

// ---------------------------------------------------------------------------
// Classes made by the handle and expression topics (borrowed; they live as
// long as the module). Null until their topic has run.
extern PyObject* var_class;
extern PyObject* constr_class;
extern PyObject* sos_class;
extern PyObject* qconstr_class;
extern PyObject* genconstr_class;
extern PyObject* tempconstr_class;
extern PyObject* genexpr_class;

// The handle class of an element kind (1 Var, 2 Constr, 3 SOS, 4 QConstr,
// 5 GenConstr), or null for any other number.
inline PyObject* handle_class_of_kind(int element_kind) {
  switch (element_kind) {
    case 1:
      return var_class;
    case 2:
      return constr_class;
    case 3:
      return sos_class;
    case 4:
      return qconstr_class;
    case 5:
      return genconstr_class;
    default:
      return nullptr;
  }
}

inline bool is_instance(PyObject* obj, PyObject* cls) {
  return cls != nullptr && (reinterpret_cast<PyObject*>(Py_TYPE(obj)) == cls ||
                            PyType_IsSubtype(Py_TYPE(obj), reinterpret_cast<PyTypeObject*>(cls)));
}
inline bool is_var(PyObject* obj) { return is_instance(obj, var_class); }
inline bool is_constr(PyObject* obj) { return is_instance(obj, constr_class); }
inline bool is_linexpr(PyObject* obj) { return PyObject_TypeCheck(obj, &LinExprType); }
inline bool is_quadexpr(PyObject* obj) { return PyObject_TypeCheck(obj, &QuadExprType); }

bool is_matrix_object(PyObject* obj);  // MVar, MLinExpr or MQuadExpr
bool is_tupledict(PyObject* obj);

// ---------------------------------------------------------------------------
// Numbers

// True when the float conversion of obj succeeds (the module's scalar test).
bool is_scalar(PyObject* obj);
// The float conversion; unwinds with its error.
double to_double(PyObject* obj);
// The float conversion where failing is an expected answer: false when it
// raised an Exception (cleared), without unwinding.
bool try_double(PyObject* obj, double& out);
// mult * c as Python computes it, stored as a double: plain numbers
// multiply directly; any other multiplier goes through its own product
// (a text or Decimal then refuses with TypeError), whose result must
// convert to a float.
bool plain_number(PyObject* obj);
std::vector<double> products(PyObject* mult, const double* coeffs, std::size_t n);

// exponent == 2, the one power that an expression takes; a failing
// comparison unwinds.
bool is_two(PyObject* exponent);

// NaN or infinite after the float conversion.
inline bool not_finite(double v) { return v != v || v - v != 0.0; }

// ---------------------------------------------------------------------------
// Handle fields, read straight from the instance dictionary so that a
// handle made without __init__ never reaches __getattr__.
Ref handle_field(PyObject* handle, PyObject* name);      // AttributeError(name) when missing
Ref handle_field_opt(PyObject* handle, PyObject* name);  // empty when missing
long long var_colno(PyObject* var);

// ---------------------------------------------------------------------------
// The term arrays live in the interpreter's small-object allocator: most
// records hold a few terms and are made and freed at a high rate. Every
// use runs with the interpreter lock held.
template <class T>
struct PyAllocator {
  using value_type = T;
  PyAllocator() noexcept = default;
  template <class U>
  PyAllocator(const PyAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = PyMem_Malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { PyMem_Free(p); }
  template <class U>
  bool operator==(const PyAllocator<U>&) const noexcept {
    return true;
  }
};
using CoeffVec = std::vector<double, PyAllocator<double>>;
using HandleVec = std::vector<PyObject*, PyAllocator<PyObject*>>;

// ---------------------------------------------------------------------------
// Term stores. A record's coefficient and variable lists live in one store
// that the record shares only with the copies that copy.copy makes (the
// pickling protocol hands the same lists to the copy). A list may be None
// in a record restored from a hand-made state, and two lists may then
// differ in length: readers check that before reading.

struct LinTerms {
  CoeffVec coeffs;
  HandleVec vars;  // owned references to Var handles
  bool coeffs_none = false;
  bool vars_none = false;

  LinTerms() = default;
  LinTerms(const LinTerms&) = delete;
  LinTerms& operator=(const LinTerms&) = delete;
  ~LinTerms();
  void append(double c, PyObject* var) {
    coeffs.push_back(c);
    Py_INCREF(var);
    vars.push_back(var);
  }
  Py_ssize_t size() const { return static_cast<Py_ssize_t>(coeffs.size()); }
};

struct QuadTerms {
  CoeffVec coeffs;
  HandleVec vars1;  // owned
  HandleVec vars2;  // owned
  bool coeffs_none = false;
  bool vars1_none = false;
  bool vars2_none = false;

  QuadTerms() = default;
  QuadTerms(const QuadTerms&) = delete;
  QuadTerms& operator=(const QuadTerms&) = delete;
  ~QuadTerms();
  void append(double c, PyObject* v1, PyObject* v2) {
    coeffs.push_back(c);
    Py_INCREF(v1);
    vars1.push_back(v1);
    Py_INCREF(v2);
    vars2.push_back(v2);
  }
  Py_ssize_t size() const { return static_cast<Py_ssize_t>(coeffs.size()); }
};

struct LinExprObject {
  PyObject_HEAD double constant;
  std::shared_ptr<LinTerms> terms;  // null: never constructed (both lists None)
  PyObject* cont;                   // the older rest of the sum, or null
};

struct QuadExprObject {
  PyObject_HEAD PyObject* lin;       // LinExpr or null
  std::shared_ptr<QuadTerms> terms;  // null: never constructed
  PyObject* cont;                    // QuadExpr or null
};

inline LinExprObject* as_lin(PyObject* o) { return reinterpret_cast<LinExprObject*>(o); }
inline QuadExprObject* as_quad(PyObject* o) { return reinterpret_cast<QuadExprObject*>(o); }

// A private copy of a record's terms (own references), for loops that run
// Python code per term: that code may change or clear the record itself.
struct TermsSnapshot {
  std::vector<double> coeffs;
  std::vector<Ref> vars1;
  std::vector<Ref> vars2;  // empty for a LinExpr
};
TermsSnapshot snapshot(const LinTerms& t);
TermsSnapshot snapshot(const QuadTerms& t);

// The record's own terms, checked for use: both lists present and of equal
// length. Unwinds with TypeError or ValueError otherwise.
LinTerms& lin_terms(PyObject* e);
QuadTerms& quad_terms(PyObject* q);
// Same, for appending: a record without lists cannot grow.
LinTerms& lin_terms_for_append(PyObject* e);

// ---------------------------------------------------------------------------
// LinExpr core (linexpr.cpp)

Ref lin_new();                                      // exact, empty
Ref lin_from_term(double coeff, PyObject* var);     // exact, one term
Ref lin_copy(PyObject* e);                          // the copying constructor form
Ref lin_construct(PyObject* arg1, PyObject* arg2);  // LinExpr(arg1, arg2)
void lin_flatten(PyObject* e);
void lin_clear(PyObject* e);
Py_ssize_t lin_size(PyObject* e);  // flattens
// add(arg1, mult): mult_obj may be null, meaning the float mult.
void lin_add(PyObject* e, PyObject* arg, double mult, PyObject* mult_obj);
void lin_add_constant(PyObject* e, PyObject* constant);
void lin_mul(PyObject* e, PyObject* arg);
void lin_normalize(PyObject* e);
void lin_remove(PyObject* e, PyObject* which);
Ref lin_iadd(PyObject* e, PyObject* other);
Ref lin_isub(PyObject* e, PyObject* other);
Ref lin_imul(PyObject* e, PyObject* other);
Ref lin_text(PyObject* e);  // the readable text through the record's methods
Ref lin_value(PyObject* e);

// ---------------------------------------------------------------------------
// QuadExpr core (quadexpr.cpp)

Ref quad_new();
Ref quad_construct(PyObject* expr);  // QuadExpr(expr)
void quad_flatten(PyObject* q);
void quad_mul(PyObject* q, PyObject* expr);
void quad_add(PyObject* q, PyObject* expr, double mult, PyObject* mult_obj);
void quad_normalize(PyObject* q);

// ---------------------------------------------------------------------------
// TempConstr (tempconstr.cpp)

// TempConstr(lhs, sense, rhs) with the constructor's matrix rules.
Ref make_tempconstr(PyObject* lhs, PyObject* sense, PyObject* rhs);
// The sense texts, read from ZMR at each call.
Ref sense_less_equal();
Ref sense_greater_equal();
Ref sense_equal();

// Comparison of an expression record: the rule both record types share.
Ref record_richcompare(PyObject* self, PyObject* other, int op);

// ---------------------------------------------------------------------------
// Pickling

using SetState = void (*)(PyObject* self, PyObject* state);

// The record and lists that the last __reduce__ of a record type handed
// out, so that copy.copy, which passes those lists straight to the copy's
// __setstate__, makes the copy share the record's lists as the protocol
// does with real lists. Plain pointers holding strong references: nothing
// is released at process exit, after the interpreter is gone.
struct ReduceMemo {
  PyObject* record = nullptr;
  PyObject* lists[3] = {nullptr, nullptr, nullptr};
};
struct TakenMemo {
  Ref record;
  Ref lists[3];
};
void memo_remember(ReduceMemo& memo, PyObject* record, PyObject* a, PyObject* b, PyObject* c);
TakenMemo memo_take(ReduceMemo& memo);  // leaves the memo empty
// Fresh lists of a term store's coefficients and (new references of) handles.
Ref double_list(const CoeffVec& v);
Ref object_list(const HandleVec& v);
// A record's instance dict, or empty when its type has none.
Ref instance_dict(PyObject* self);
// The state tuple: the fields, then the instance dict when there is one.
Ref state_tuple(std::initializer_list<PyObject*> fields, const Ref& dict);
// What __reduce__ returns: the reconstructor named unpickle with the type and
// checksum, and the state either through __setstate__ (set_state) or passed
// to the reconstructor itself.
Ref reduce_value(PyObject* self, PyObject* unpickle_name, long checksum, bool set_state, PyObject* state);
// TypeError "Expected <what>, got <type>" of the pickled-state readers.
[[noreturn]] void raise_expected(const char* expected, PyObject* got);
void check_list_item(PyObject* item);  // None or an exact list
// A record field of a pickled state: None or a record of the named type.
void check_record_item(PyObject* item, bool (*is_record)(PyObject*), const char* type_name);
// Item i of a pickled state tuple; IndexError past its end.
PyObject* state_item(PyObject* state, Py_ssize_t i);
// Updates the record's instance dict from item i of the state, when the
// state has that item and the record has a dict.
void restore_instance_dict(PyObject* self, PyObject* state, Py_ssize_t i);
void lin_setstate_entry(PyObject* self, PyObject* state);
void quad_setstate_entry(PyObject* self, PyObject* state);
// The module-level reconstructor of one record type.
Ref make_unpickle_function(const char* name, PyTypeObject* type, std::array<long, 3> accepted,
                           const char* message, SetState setstate);

// Python text forms (linexpr.cpp), used by the quadratic text form.
std::string lin_pretty(PyObject* e);
Ref var_text(PyObject* var);
void append_coeff_prefix(std::string& out, double c);
bool handles_same(PyObject* a, PyObject* b);
// -1 * b as Python computes it.
Ref minus_one_times(PyObject* b);
// a / b for a record a: b converted to a float, refused when it is no number
// or zero, then a times its reciprocal.
Ref divide_record(PyObject* a, PyObject* b, Ref (*times)(PyObject*, PyObject*));

// ---------------------------------------------------------------------------
// Merge keys of the normalisers: a variable's model and number while it has
// one, else the handle itself, so variables of different models and
// variables without a number never merge.
struct VarKey {
  PyObject* model;
  long long index;
  PyObject* handle;
  bool operator==(const VarKey& o) const {
    return model == o.model && index == o.index && handle == o.handle;
  }
};
struct VarKeyHash {
  std::size_t operator()(const VarKey& k) const noexcept {
    std::size_t h = std::hash<long long>()(k.index);
    h ^= std::hash<const void*>()(k.model) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<const void*>()(k.handle) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};
VarKey var_key(PyObject* var);

}  // namespace zemlorpy::expr
