/*
 * Creates Python classes at run time by the steps of a class statement. The constructor resolves
 * the bases, picks the metaclass and prepares the namespace; the adding methods then store their
 * values there under mangled names, and function() remembers each function it makes. build() comes
 * last: it calls the metaclass, hands the finished class to the remembered functions and binds it
 * by name. add_type_method instead adds a function to a type that already exists.
 */
#include "runtime/classbuilder.h"

#include "runtime/compat.h"
#include "runtime/module.h"

#include <cstring>

namespace zemlorpy {

namespace {

// bases with __mro_entries__ replaced, as the class statement does.
Ref resolve_bases(PyObject* bases, bool& changed) {
  changed = false;
  Ref out = check(PyList_New(0));
  Py_ssize_t n = PyTuple_GET_SIZE(bases);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(bases, i);
    if (!PyType_Check(base)) {
      Ref entries = getattr_opt(base, ZSTR("__mro_entries__"));
      if (entries) {
        // The call gets the whole original tuple, and its answer may hold no base or several: (A,
        // g), where g answers (B, C), becomes (A, B, C). An empty answer still counts as a change.
        Ref got = call(entries.get(), bases);
        if (!PyTuple_Check(got.get())) raise(PyExc_TypeError, "__mro_entries__ must return a tuple");
        changed = true;
        check_rc(compat::list_extend(out.get(), got.get()));
        continue;
      }
    }
    check_rc(PyList_Append(out.get(), base));
  }
  return check(PyList_AsTuple(out.get()));
}

}  // namespace

ClassBuilder::ClassBuilder(const char* name, std::vector<PyObject*> bases, const char* doc,
                           std::source_location where)
    : name_(name) {
  note_statement(where);
  Ref orig = check(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // PyTuple_SET_ITEM takes over a reference, while the vector's pointers stay the caller's.
    Py_INCREF(bases[i]);
    PyTuple_SET_ITEM(orig.get(), static_cast<Py_ssize_t>(i), bases[i]);
  }
  bool changed = false;
  bases_ = resolve_bases(orig.get(), changed);
  // Kept only when an entry was replaced, so that an ordinary class gets no __orig_bases__.
  if (changed) orig_bases_ = orig;

  PyTypeObject* meta = compat::calculate_metaclass(&PyType_Type, bases_.get());
  // The Python error is already set at this point; the exception only carries it out.
  if (meta == nullptr) throw PyErrorSet{};
  meta_ = Ref::borrow(reinterpret_cast<PyObject*>(meta));

  Ref prepare = getattr_opt(meta_.get(), ZSTR("__prepare__"));
  Ref name_obj = str(name_);
  if (prepare) {
    // A metaclass may answer with a mapping that is not a dict, so the namespace is written
    // through PyObject_SetItem.
    ns_ = call(prepare.get(), name_obj.get(), bases_.get());
  } else {
    ns_ = check(PyDict_New());
  }
  check_rc(PyObject_SetItem(ns_.get(), ZSTR("__module__"), ZSTR("zemlorpy")));
  check_rc(PyObject_SetItem(ns_.get(), ZSTR("__qualname__"), name_obj.get()));
  if (doc != nullptr) {
    Ref doc_obj = str(doc);
    check_rc(PyObject_SetItem(ns_.get(), ZSTR("__doc__"), doc_obj.get()));
  }
  if (orig_bases_) check_rc(PyObject_SetItem(ns_.get(), ZSTR("__orig_bases__"), orig_bases_.get()));
}

// Private names are mangled as the Python compiler does it, with the class name's leading
// underscores dropped: in class _Foo, "__x" is stored as "_Foo__x", while "__init__" and "_x" stay
// as written.
std::string ClassBuilder::stored_name(const char* written) const {
  std::string w(written);
  if (w.size() > 2 && w[0] == '_' && w[1] == '_' &&
      !(w.size() >= 4 && w[w.size() - 1] == '_' && w[w.size() - 2] == '_')) {
    std::size_t start = name_.find_first_not_of('_');
    if (start == std::string::npos) return w;  // a class named only of underscores
    // Appended in place: "_" + ... made GCC 12 warn of an unbounded copy.
    std::string stored(1, '_');
    stored.append(name_, start, std::string::npos).append(w);
    return stored;
  }
  return w;
}

Ref ClassBuilder::function(FunctionDef def) {
  note_statement(def.where);
  Ref f = make_function(std::move(def), (name_ + ".").c_str());
  // A second reference, held until build() can give the function its class.
  functions_.push_back(f);
  return f;
}

void ClassBuilder::member(const char* name, PyObject* value) {
  Ref key = str(stored_name(name));
  check_rc(PyObject_SetItem(ns_.get(), key.get(), value));
}

PyObject* ClassBuilder::method(FunctionDef def) {
  // Copied first, because def is moved from before the name is needed again.
  std::string written = def.name;
  bool is_new = written == "__new__";
  Ref f = function(std::move(def));
  // Looking up __new__ must not bind it to an instance or class, hence the staticmethod wrapper.
  if (is_new) {
    Ref wrapped = call(reinterpret_cast<PyObject*>(&PyStaticMethod_Type), f.get());
    member(written.c_str(), wrapped.get());
  } else {
    member(written.c_str(), f.get());
  }
  // A borrowed pointer: functions_ keeps it alive until build(), and after that it lasts only as
  // long as the class or another owner holds it.
  return f.get();
}

PyObject* ClassBuilder::staticmethod(FunctionDef def) {
  std::string written = def.name;
  Ref f = function(std::move(def));
  Ref wrapped = call(reinterpret_cast<PyObject*>(&PyStaticMethod_Type), f.get());
  member(written.c_str(), wrapped.get());
  return f.get();
}

PyObject* ClassBuilder::classmethod(FunctionDef def) {
  std::string written = def.name;
  Ref f = function(std::move(def));
  Ref wrapped = call(reinterpret_cast<PyObject*>(&PyClassMethod_Type), f.get());
  member(written.c_str(), wrapped.get());
  return f.get();
}

void ClassBuilder::property(FunctionDef getter) {
  std::string written = getter.name;
  Ref g = function(std::move(getter));
  Ref p = call(reinterpret_cast<PyObject*>(&PyProperty_Type), g.get());
  member(written.c_str(), p.get());
}

void ClassBuilder::property(FunctionDef getter, FunctionDef setter) {
  std::string written = getter.name;
  Ref g = function(std::move(getter));
  Ref s = function(std::move(setter));
  Ref p = call(reinterpret_cast<PyObject*>(&PyProperty_Type), g.get(), s.get());
  member(written.c_str(), p.get());
}

// Takes ready-made callables and does not record them, so build() sets the class only on those
// that function() made.
void ClassBuilder::property_of(const char* name, PyObject* getter, PyObject* setter) {
  Ref p = setter != nullptr ? call(reinterpret_cast<PyObject*>(&PyProperty_Type), getter, setter)
                            : call(reinterpret_cast<PyObject*>(&PyProperty_Type), getter);
  member(name, p.get());
}

void ClassBuilder::data(const char* name, PyObject* value) { member(name, value); }

Ref ClassBuilder::build(std::source_location where) {
  note_statement(where);
  Ref name_obj = str(name_);
  Ref cls = call(meta_.get(), name_obj.get(), bases_.get(), ns_.get());
  // The class exists only after the metaclass call, so code run during that call sees functions
  // whose klass build() has not set yet. Each function owns a reference to the class, which
  // Py_XSETREF takes over, hence the increment.
  for (Ref& f : functions_) {
    auto* fo = reinterpret_cast<FunctionObject*>(f.get());
    Py_INCREF(cls.get());
    Py_XSETREF(fo->klass, cls.get());
  }
  functions_.clear();
  bind(name_.c_str(), cls.get(), where);
  return cls;
}

}  // namespace zemlorpy

namespace zemlorpy {

PyObject* add_type_method(PyTypeObject* type, FunctionDef def) {
  note_statement(def.where);
  std::string prefix = std::string(compat::type_name(type)) + ".";
  std::string name = def.name;
  Ref f = make_function(std::move(def), prefix.c_str());
  // Written straight into the type's dictionary, which bypasses the type's own attribute setting;
  // PyType_Modified must follow, or cached lookups could miss the new method.
  check_rc(PyDict_SetItemString(compat::type_dict(type), name.c_str(), f.get()));
  PyType_Modified(type);
  // Borrowed: the type's dictionary holds the reference once f is gone.
  return f.get();
}

}  // namespace zemlorpy
