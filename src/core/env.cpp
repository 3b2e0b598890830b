// Env: one solver environment of the library, with its parameters, its log
// output and its tune environments; and the log-callback trampoline through
// which the library's log reaches sys.stdout and the "zemlorpy" logger.
#include "env.h"

#include "capsule.h"
#include "docs/env_docs.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"
#include "trampolines.h"

#include <climits>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlorpy {

// ---- API for other topics ----

ZMRenv* env_handle(PyObject* env) {
  Ref cenv = getattr(env, names::cenv());
  return pointer_of<ZMRenv>(cenv.get());
}

Ref default_env(bool create) {
  Ref zemlor = global("zemlor");
  return call_method(zemlor.get(), names::getdefaultenv(), create ? Py_True : Py_False);
}

Ref borrowed_env(ZMRenv* cenv) {
  if (cenv == nullptr) return none();
  Ref capsule = wrap_pointer(cenv);
  Ref env_class = global("Env");
  // Env(logfilename, empty, params, cenv): only cenv is looked at.
  return call(env_class.get(), ZSTR(""), Py_False, Py_None, capsule.get());
}

const char* library_text(PyObject* bytes) {
  if (!PyBytes_Check(bytes))
    raise_format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(bytes)->tp_name);
  const char* data = PyBytes_AS_STRING(bytes);
  if (std::strlen(data) != static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)))
    raise(PyExc_ValueError, "embedded null byte");
  return data;
}

// ---- Shared helpers of the parameter code ----

namespace env_detail {

int to_c_int(PyObject* value) {
  Ref number;
  if (PyLong_Check(value)) {
    number = Ref::borrow(value);
  } else {
    PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
    if (nb != nullptr && nb->nb_int != nullptr) {
      number = check(nb->nb_int(value));
    } else if (nb != nullptr && nb->nb_index != nullptr) {
      number = check(nb->nb_index(value));
    } else {
      raise(PyExc_TypeError, "an integer is required");
    }
    if (!PyLong_Check(number.get()))
      raise_format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(number.get())->tp_name);
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  if (overflow != 0 || v > INT_MAX || v < INT_MIN)
    raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(v);
}

}  // namespace env_detail

using env_detail::to_c_int;

namespace {

bool is_default_keyword(PyObject* value) {
  if (!PyUnicode_Check(value)) return false;
  Ref upper = call_method(value, ZSTR("upper"));
  return check_rc(PyObject_RichCompareBool(upper.get(), ZSTR("DEFAULT"), Py_EQ)) == 1;
}

bool attr_truthy(PyObject* obj, PyObject* name) {
  Ref value = getattr(obj, name);
  return truthy(value.get());
}

// Text the library hands out, decoded as _bytestostring decodes it
// (strict UTF-8); at most `size` bytes are read.
Ref library_string(const char* text, std::size_t size) {
  std::size_t n = strnlen(text, size);
  return check(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(n), nullptr));
}

double library_infinity() {
  Ref zmr = global("ZMR");
  Ref inf = getattr(zmr.get(), ZSTR("INFINITY"));
  double v = PyFloat_AsDouble(inf.get());
  if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return v;
}

Ref mapped_double(double v, double infinity) {
  if (v >= infinity) return from_double(Py_HUGE_VAL);
  if (v <= -infinity) return from_double(-Py_HUGE_VAL);
  return from_double(v);
}

Ref empty_list() { return check(PyList_New(0)); }

}  // namespace

// ---- Parameter lookup and information ----

Ref env_detail::param_list(PyObject* self, PyObject* paramname) {
  if (!PyUnicode_Check(paramname)) return empty_list();
  Ref name_bytes = string_to_bytes(paramname);
  const char* name = library_text(name_bytes.get());
  ZMRenv* env = env_handle(self);
  if (ZMRgetparamtype(env, name) >= 0) {
    Ref one = check(PyList_New(1));
    Py_INCREF(paramname);
    PyList_SET_ITEM(one.get(), 0, paramname);
    return one;
  }
  int n = ZMRgetnumparams(env);
  Ref pattern = call_method(paramname, ZSTR("upper"));
  Ref names = empty_list();
  Ref uppers = empty_list();
  for (int i = 0; i < n; ++i) {
    char* raw = nullptr;
    ZMRgetparamname(env_handle(self), i, &raw);
    if (raw == nullptr) continue;
    Ref name_obj = library_string(raw, std::strlen(raw));
    Ref upper = call_method(name_obj.get(), ZSTR("upper"));
    check_rc(PyList_Append(names.get(), name_obj.get()));
    check_rc(PyList_Append(uppers.get(), upper.get()));
  }
  // fnmatch.filter applies exactly the test fnmatch.fnmatch applies to each
  // name, in one call, and hands back the very objects that matched.
  Ref fnmatch = global("fnmatch");
  Ref filter = getattr(fnmatch.get(), ZSTR("filter"));
  Ref matched = call(filter.get(), uppers.get(), pattern.get());
  Ref result = empty_list();
  Py_ssize_t m = check_size(PyList_Size(matched.get()));
  Py_ssize_t j = 0;
  Py_ssize_t count = PyList_GET_SIZE(uppers.get());
  for (Py_ssize_t i = 0; i < count && j < m; ++i) {
    if (PyList_GET_ITEM(matched.get(), j) != PyList_GET_ITEM(uppers.get(), i)) continue;
    check_rc(PyList_Append(result.get(), PyList_GET_ITEM(names.get(), i)));
    ++j;
  }
  return result;
}

Ref env_detail::param_info(PyObject* self, PyObject* paramname) {
  Ref name_bytes = string_to_bytes(paramname);
  const char* name = library_text(name_bytes.get());
  // Every out-value starts defined: the library writes them only on success.
  int flags = 0;
  ZMRgetparamflags(env_handle(self), name, &flags);
  int type = ZMRgetparamtype(env_handle(self), name);
  Ref flags_obj = from_long(flags);
  if (type == 1) {
    int value = 0, min = 0, max = 0, def = 0;
    ZMRgetintparaminfo(env_handle(self), name, &value, &min, &max, &def);
    Ref v = from_long(value), lo = from_long(min), hi = from_long(max), d = from_long(def);
    return tuple({paramname, reinterpret_cast<PyObject*>(&PyLong_Type), v.get(), lo.get(), hi.get(), d.get(),
                  flags_obj.get()});
  }
  if (type == 2) {
    double value = 0.0, min = 0.0, max = 0.0, def = 0.0;
    ZMRgetdblparaminfo(env_handle(self), name, &value, &min, &max, &def);
    double inf = library_infinity();
    Ref v = mapped_double(value, inf), lo = mapped_double(min, inf);
    Ref hi = mapped_double(max, inf), d = mapped_double(def, inf);
    return tuple({paramname, reinterpret_cast<PyObject*>(&PyFloat_Type), v.get(), lo.get(), hi.get(), d.get(),
                  flags_obj.get()});
  }
  if (type == 3) {
    constexpr int kBuffer = 512;
    char def_buffer[kBuffer] = {};
    char value_buffer[kBuffer] = {};
    ZMRgetstrparaminfo(env_handle(self), name, nullptr, def_buffer);
    int length = 0;
    ZMRgetlongstrparam(env_handle(self), name, value_buffer, kBuffer, &length);
    Ref value;
    if (length > kBuffer - 1) {
      std::vector<char> long_buffer(static_cast<std::size_t>(length) + 1, '\0');
      int again = 0;
      ZMRgetlongstrparam(env_handle(self), name, long_buffer.data(), length + 1, &again);
      value = library_string(long_buffer.data(), long_buffer.size() - 1);
    } else {
      value = library_string(value_buffer, kBuffer - 1);
    }
    Ref d = library_string(def_buffer, kBuffer - 1);
    Ref empty = str("");
    return tuple({paramname, reinterpret_cast<PyObject*>(&PyUnicode_Type), value.get(), empty.get(),
                  empty.get(), d.get(), flags_obj.get()});
  }
  return none();
}

namespace {

[[noreturn]] void raise_unknown_parameter(PyObject* paramname) {
  Ref empty = str("");
  Ref shown = check(PyObject_Format(paramname, empty.get()));
  Ref text = check(PyUnicode_FromFormat("Unknown parameter '%U'", shown.get()));
  raise_zemlor(0, text.get());
}

Ref item(PyObject* sequence, Py_ssize_t i) {
  Ref index = from_long(i);
  return check(PyObject_GetItem(sequence, index.get()));
}

// ---- Setting, resetting, reading and writing ----

bool set_one(PyObject* self, PyObject* paraminfo, PyObject* newval) {
  Ref value = Ref::borrow(newval);
  if (is_default_keyword(value.get())) value = item(paraminfo, 5);
  Ref name_obj = item(paraminfo, 0);
  Ref name_bytes = string_to_bytes(name_obj.get());
  const char* name = library_text(name_bytes.get());
  Ref type = item(paraminfo, 1);
  auto is_type = [&](PyTypeObject* t) {
    return check_rc(PyObject_RichCompareBool(type.get(), reinterpret_cast<PyObject*>(t), Py_EQ)) == 1;
  };
  int rc = 0;
  if (is_type(&PyLong_Type)) {
    int v = to_c_int(value.get());
    rc = ZMRsetintparam(env_handle(self), name, v);
  } else if (is_type(&PyFloat_Type)) {
    double v = PyFloat_AsDouble(value.get());
    if (v == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    rc = ZMRsetdblparam(env_handle(self), name, v);
  } else if (is_type(&PyUnicode_Type)) {
    if (!PyUnicode_Check(value.get()) && !PyBytes_Check(value.get())) {
      raise_format(PyExc_TypeError, "Parameter %S takes a str value, not '%.200s'", name_obj.get(),
                   Py_TYPE(value.get())->tp_name);
    }
    Ref v = string_to_bytes(value.get());
    const char* text = library_text(v.get());
    rc = ZMRsetstrparam(env_handle(self), name, text);
  } else {
    return false;
  }
  if (rc != 0) raise_zemlor(rc, self);
  return true;
}

bool is_default_env(PyObject* self) {
  Ref current = default_env(false);
  return current.get() == self;
}

Ref main_models() {
  Ref zemlor = global("zemlor");
  return call_method(zemlor.get(), ZSTR("_getmodels"));
}

// The model of each (name, model) pair that zemlor._getmodels() lists.
template <class Body>
void for_each_main_model(Body&& body) {
  Ref pairs = main_models();
  Ref iter = check(PyObject_GetIter(pairs.get()));
  while (Ref pair = Ref::steal(PyIter_Next(iter.get()))) {
    Ref model = item(pair.get(), 1);
    body(model.get());
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
}

void require_live(PyObject* self) {
  Ref cenv = getattr(self, names::cenv());
  if (cenv.get() == Py_None) raise_zemlor(-1, "Invalid Environment");
  // An environment the library owns (a model's auxiliary ones) may have
  // been freed by it while this object still holds the address: the
  // library answers no parameter count for a handle it no longer knows.
  if (ZMRgetnumparams(env_handle(self)) <= 0) raise_zemlor(-1, "Invalid Environment");
}

}  // namespace

void env_detail::set_param(PyObject* self, PyObject* paramname_in, PyObject* newval_in) {
  require_live(self);
  Ref paramname = Ref::borrow(paramname_in);
  Ref names = env_detail::param_list(self, paramname.get());
  Py_ssize_t n = PyList_GET_SIZE(names.get());
  if (n > 1) {
    Ref listed = check(PyObject_Str(names.get()));
    Ref text = check(PyUnicode_FromFormat("Multiple matching parameters: %U", listed.get()));
    raise_zemlor(0, text.get());
  }
  if (n == 1) paramname = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
  Ref info = env_detail::param_info(self, paramname.get());
  if (info.get() == Py_None) raise_unknown_parameter(paramname.get());
  Ref newval = Ref::borrow(newval_in);
  if (is_default_keyword(newval.get())) newval = item(info.get(), 5);
  bool ok = set_one(self, info.get(), newval.get());
  if (!ok || !is_default_env(self)) return;
  // A setting on the default environment reaches the models of the main
  // program, which were made from it and hold their own copies.
  for_each_main_model([&](PyObject* model) {
    Ref env = getattr(model, names::env());
    call_method(env.get(), ZSTR("_Env__setone"), info.get(), newval.get());
  });
}

Ref env_detail::change_list(PyObject* env) {
  Ref names = call_method(env, names::paramlist(), ZSTR("*"));
  Ref changes = empty_list();
  Ref iter = check(PyObject_GetIter(names.get()));
  Ref user_defined = str("(user-defined)");
  while (Ref name = Ref::steal(PyIter_Next(iter.get()))) {
    Ref info = call_method(env, names::get_param_info(), name.get());
    Ref flags_obj = item(info.get(), 6);
    unsigned long flags = PyLong_AsUnsignedLongMask(flags_obj.get());
    if (flags == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw PyErrorSet{};
    flags &= 0xffffffffUL;
    Ref current = item(info.get(), 2);
    Ref def = item(info.get(), 5);
    bool differs = check_rc(PyObject_RichCompareBool(current.get(), def.get(), Py_NE)) == 1;
    if (!differs || (flags & 0x10) != 0) continue;
    Ref shown = (flags & 0x20) != 0 ? user_defined : current;
    Ref entry = tuple({name.get(), shown.get()});
    check_rc(PyList_Append(changes.get(), entry.get()));
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  Py_ssize_t n = PyList_GET_SIZE(changes.get());
  if (n == 0) return str("No parameter changes");
  Ref text = str("Parameter changes: ");
  Ref equals = str("="), sep = str(", ");
  Ref pieces = empty_list();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = PyList_GET_ITEM(changes.get(), i);
    Ref name_text = check(PyObject_Str(PyTuple_GET_ITEM(entry, 0)));
    Ref value_text = check(PyObject_Str(PyTuple_GET_ITEM(entry, 1)));
    check_rc(PyList_Append(pieces.get(), name_text.get()));
    check_rc(PyList_Append(pieces.get(), equals.get()));
    check_rc(PyList_Append(pieces.get(), value_text.get()));
    check_rc(PyList_Append(pieces.get(), sep.get()));
  }
  // The last ", " goes.
  check_rc(PyList_SetSlice(pieces.get(), PyList_GET_SIZE(pieces.get()) - 1, PyList_GET_SIZE(pieces.get()),
                           nullptr));
  check_rc(PyList_Insert(pieces.get(), 0, text.get()));
  Ref empty = str("");
  return check(PyUnicode_Join(empty.get(), pieces.get()));
}

namespace {

void env_message(PyObject* self, PyObject* msg) {
  if (!attr_truthy(self, ZSTR("_empty"))) {
    Ref line = check(PyNumber_Add(msg, ZSTR("\n")));
    Ref bytes = string_to_bytes(line.get());
    if (!PyBytes_Check(bytes.get()))
      raise_format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(bytes.get())->tp_name);
    ZMRmsg(env_handle(self), PyBytes_AS_STRING(bytes.get()));
    return;
  }
  // An unstarted environment has no log yet: show the text directly unless
  // output is switched off.
  Ref info = env_detail::param_info(self, ZSTR("outputflag"));
  Ref flag = item(info.get(), 2);
  Ref zero = from_long(0);
  if (check_rc(PyObject_RichCompareBool(flag.get(), zero.get(), Py_NE)) == 1) call(builtin("print"), msg);
}

// ---- Env members ----

void dispose(PyObject* self);

Ref env_new(Call& c) {
  PyObject* cls = c[0];
  Ref parent = super_of(c, cls);
  Ref base_new = getattr(parent.get(), ZSTR("__new__"));
  Ref self = call(base_new.get(), cls);
  setattr(self.get(), names::cenv(), Py_None);
  return self;
}

Ref env_init(Call& c) {
  PyObject* self = c[0];
  PyObject* logfilename = c[1];
  PyObject* empty = c[2];
  PyObject* params = c[3];
  PyObject* cenv = c[4];
  PyObject* is_default = c[5];
  // __init__ run again on a live environment would drop it unfreed; it goes
  // as dispose() takes it, unless it is the very one given again.
  if (Ref held = getattr_opt(self, names::cenv()); held && held.get() != Py_None && held.get() != cenv)
    dispose(self);
  setattr(self, ZSTR("_default"), Py_False);
  setattr(self, names::cenv(), Py_None);
  setattr(self, ZSTR("_user"), Py_True);
  setattr(self, ZSTR("_empty"), Py_False);
  if (cenv != Py_None) {
    setattr(self, names::cenv(), cenv);
    setattr(self, ZSTR("_user"), Py_False);
    return none();
  }
  setattr(self, ZSTR("_empty"), Py_True);
  Ref zmr = global("ZMR");
  Ref major_obj = getattr(zmr.get(), ZSTR("VERSION_MAJOR"));
  int major = to_c_int(major_obj.get());
  Ref minor_obj = getattr(zmr.get(), ZSTR("VERSION_MINOR"));
  int minor = to_c_int(minor_obj.get());
  Ref technical_obj = getattr(zmr.get(), ZSTR("VERSION_TECHNICAL"));
  int technical = to_c_int(technical_obj.get());
  ZMRenv* created = nullptr;
  int rc = ZMRemptyenvadvinternal(&created, 0, major, minor, technical, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
  // Kept before the code is looked at, so that the error text of the new
  // environment is there to read and the half-made environment is freed.
  Ref capsule = wrap_pointer(created);
  setattr(self, names::cenv(), capsule.get());
  if (rc != 0) raise_zemlor(rc, self);
  Ref name_bytes = string_to_bytes(logfilename);
  const char* name = library_text(name_bytes.get());
  rc = ZMRsetstrparam(env_handle(self), "LogFile", name);
  if (rc != 0) raise_zemlor(rc, self);
  rc = ZMRsetlogcallbackfuncenv(env_handle(self), &logcallbackstub, nullptr);
  if (rc != 0) raise_zemlor(rc, self);
  if (params != Py_None) {
    Ref items = call_method(params, ZSTR("items"));
    Ref iter = check(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal(PyIter_Next(iter.get()))) {
      Ref seq = check(PySequence_Tuple(pair.get()));
      if (PyTuple_GET_SIZE(seq.get()) != 2)
        raise_format(PyExc_ValueError, "too many values to unpack (expected 2)");
      env_detail::set_param(self, PyTuple_GET_ITEM(seq.get(), 0), PyTuple_GET_ITEM(seq.get(), 1));
    }
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  if (truthy(empty)) return none();
  setattr(self, ZSTR("_empty"), Py_False);
  rc = ZMRstartenv(env_handle(self));
  if (rc != 0) raise_zemlor(rc, self);
  if (truthy(is_default)) setattr(self, ZSTR("_default"), Py_True);
  return none();
}

Ref env_repr(Call& c) {
  PyObject* self = c[0];
  Ref cenv = getattr(self, names::cenv());
  if (cenv.get() == Py_None) return str("<zemlorpy.Env, invalid or closed state>");
  Ref changes = env_detail::change_list(self);
  return check(PyUnicode_FromFormat("<zemlorpy.Env, %U>", changes.get()));
}

// Env objects whose environment a file call on another thread works on,
// with the number of such calls; read and changed with the lock held.
std::unordered_map<PyObject*, int>& in_file_call() {
  static std::unordered_map<PyObject*, int> table;
  return table;
}

void dispose(PyObject* self) {
  Ref cenv = getattr(self, names::cenv());
  if (cenv.get() == Py_None || !attr_truthy(self, ZSTR("_user"))) return;
  if (in_file_call().count(self) != 0 && !attr_truthy(global("zemlor").get(), ZSTR("_exiting"))) {
    raise_zemlor(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS,
                 "The environment cannot be freed while a file is read or written on another thread");
  }
  if (attr_truthy(self, ZSTR("_default"))) {
    Ref zemlor = global("zemlor");
    if (!attr_truthy(zemlor.get(), ZSTR("_exiting"))) {
      ZMRmsg(env_handle(self), "Freeing default Zemlor environment\n");
    } else {
      // At exit the models of the main program go before their environment.
      for_each_main_model([](PyObject* model) { call_method(model, ZSTR("close")); });
    }
  }
  const int rc = ZMRfreeenv(env_handle(self));
  // A parameter file still read or written on another thread: the
  // environment stays, unless the process is leaving anyway.
  if (rc == ZMR_ERROR_OPTIMIZATION_IN_PROGRESS && !attr_truthy(global("zemlor").get(), ZSTR("_exiting"))) {
    raise_zemlor(rc, self);
  }
  setattr(self, names::cenv(), Py_None);
}

Ref env_dispose(Call& c) {
  dispose(c[0]);
  return none();
}

Ref env_reset_params(Call& c) {
  PyObject* self = c[0];
  require_live(self);
  env_message(self, ZSTR("Reset all parameters"));
  int rc = ZMRresetparams(env_handle(self));
  if (rc != 0) raise_zemlor(rc, self);
  Ref zemlor = global("zemlor");
  if (attr_truthy(zemlor.get(), names::interactive()) && is_default_env(self))
    env_detail::set_param(self, ZSTR("LogFile"), ZSTR("zemlor.log"));
  if (is_default_env(self)) {
    for_each_main_model([](PyObject* model) {
      Ref env = getattr(model, names::env());
      ZMRresetparams(env_handle(env.get()));
    });
    env_message(self, ZSTR("Reset all parameters to their default values"));
  }
  return none();
}

}  // namespace

int released_env_call(PyObject* env, const std::function<int(ZMRenv*)>& call) {
  ZMRenv* handle = env_handle(env);
  auto& table = in_file_call();
  ++table[env];
  struct Leave {
    std::unordered_map<PyObject*, int>& table;
    PyObject* env;
    ~Leave() {
      if (--table[env] == 0) table.erase(env);
    }
  } leave{table, env};
  return call_released([&call, handle] { return call(handle); });
}

namespace {

Ref env_read_params(Call& c) {
  PyObject* self = c[0];
  Ref name_bytes = filename_to_bytes(c[1]);
  const char* name = library_text(name_bytes.get());
  int rc = released_env_call(self, [name](ZMRenv* e) { return ZMRreadparams(e, name); });
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

Ref env_write_params(Call& c) {
  PyObject* self = c[0];
  Ref path = filename_text(c[1]);
  PyObject* filename = path.get();
  Ref name_bytes = filename_to_bytes(filename);
  const char* name = library_text(name_bytes.get());
  int rc = released_env_call(self, [name](ZMRenv* e) { return ZMRwriteparams(e, name); });
  if (rc != 0) raise_zemlor(rc, self);
  // A file named by bytes is shown by its text form, so that a written file
  // is never reported as a failure.
  Ref shown;
  if (PyBytes_Check(filename)) {
    shown = check(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(filename), PyBytes_GET_SIZE(filename), "replace"));
  } else {
    shown = Ref::borrow(filename);
  }
  Ref text = check(PyNumber_Add(ZSTR("Wrote non-default parameter settings to file "), shown.get()));
  env_message(self, text.get());
  return none();
}

Ref env_start(Call& c) {
  PyObject* self = c[0];
  setattr(self, ZSTR("_empty"), Py_False);
  int rc = ZMRstartenv(env_handle(self));
  if (rc != 0) {
    setattr(self, ZSTR("_empty"), Py_True);
    raise_zemlor(rc, self);
  }
  return Ref::borrow(self);
}

Ref env_get_comm_stats(Call& c) {
  double d[6] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  ZMRgetcommstats(env_handle(c[0]), &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
  Ref result = check(PyDict_New());
  const char* keys[6] = {"recvtime", "recvbytes", "recvmsgs", "sendtime", "sendbytes", "sendmsgs"};
  for (int i = 0; i < 6; ++i) {
    Ref v = from_double(d[i]);
    check_rc(PyDict_SetItemString(result.get(), keys[i], v.get()));
  }
  return result;
}

Ref env_tune_models(Call& c) {
  PyObject* self = c[0];
  PyObject* models = c[1];
  Py_ssize_t n = check_size(PyObject_Length(models));
  if (n > INT_MAX) raise(PyExc_OverflowError, "value too large to convert to int");
  // One entry per model, grown as they come (the reported length does not
  // size it); the vector releases itself on every path out.
  std::vector<ZMRmodel*> array;
  Ref iter = check(PyObject_GetIter(models));
  Py_ssize_t filled = 0;
  while (Ref model = Ref::steal(PyIter_Next(iter.get()))) {
    if (filled == n) {
      // Never passed with more or fewer entries than the count given.
      raise(PyExc_RuntimeError, "models changed size during iteration");
    }
    Ref cmodel = getattr(model.get(), names::cmodel());
    array.push_back(pointer_of<ZMRmodel>(cmodel.get()));
    ++filled;
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  if (filled != n) raise(PyExc_RuntimeError, "models changed size during iteration");
  int rc = ZMRtunemodels(env_handle(self), static_cast<int>(n), array.data());
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

Ref env_get_tune_env(Call& c) {
  PyObject* self = c[0];
  PyObject* num = c[1];
  Ref zero = from_long(0);
  if (check_rc(PyObject_RichCompareBool(num, zero.get(), Py_LT)) == 1)
    raise_zemlor(-1, "Environment number must be non-negative");
  int number = to_c_int(num);
  ZMRenv* tune = ZMRgettuneenv(env_handle(self), number);
  return borrowed_env(tune);
}

}  // namespace

// ---- The log-callback trampoline ----

namespace {

void log_text(char* msg) {
  Ref bytes = check(PyBytes_FromString(msg));
  Ref text = bytes_to_string(bytes.get());
  // Looked up at each call, so a replaced sys.stdout receives the text.
  Ref out = Ref::borrow(PySys_GetObject("stdout"));
  if (!out) raise(PyExc_RuntimeError, "lost sys.stdout");
  call_method(out.get(), ZSTR("write"), text.get());
  call_method(out.get(), ZSTR("flush"));
  Ref line = text;
  Py_ssize_t n = check_size(PyUnicode_GetLength(text.get()));
  if (n > 0 && PyUnicode_READ_CHAR(text.get(), n - 1) == '\n')
    line = check(PyUnicode_Substring(text.get(), 0, n - 1));
  Ref logging = check(PyImport_ImportModule("logging"));
  Ref logger = call_method(logging.get(), ZSTR("getLogger"), ZSTR("zemlorpy"));
  call_method(logger.get(), ZSTR("info"), line.get());
}

// Prints the pending exception with its traceback, then hands it to the
// unraisable hook: nothing may unwind into the library.
void report_log_failure() {
  SavedError failure;
  failure.display();
  failure.restore();
  PyObject* where = PyUnicode_FromString("zemlorpy.logcallbackstub");
  PyErr_WriteUnraisable(where);
  Py_XDECREF(where);
  PyErr_Clear();
}

// Log writes in progress, and a writer's KeyboardInterrupt that no solve
// took, owned here until it is raised; all under the interpreter lock.
int log_writes = 0;
PyObject* log_interrupt = nullptr;
bool log_interrupt_queued = false;

// Runs on the main thread as soon as it runs Python code again (at the
// latest when the library call that was logging returns) and raises the
// kept exception there. A pending call, unlike PyErr_SetInterrupt, does not
// depend on SIGINT being handled by Python: a process started with SIGINT
// ignored (`cmd &`, nohup) loses nothing either. Inside a log write it
// waits: the writer would take it for its own failure, and every later
// line would be lost to it; the write queues it again when it ends.
int raise_log_interrupt(void*) {
  log_interrupt_queued = false;
  if (log_writes > 0 || log_interrupt == nullptr) return 0;
  PyObject* exc = std::exchange(log_interrupt, nullptr);
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exc);
#else
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc, PyException_GetTraceback(exc));
#endif
  return -1;
}

// Takes the pending KeyboardInterrupt; a second one before the first is
// raised adds nothing.
void keep_log_interrupt() {
  SavedError interrupt;
  if (log_interrupt == nullptr) log_interrupt = interrupt.take().release();
}

void queue_log_interrupt() {
  if (log_interrupt == nullptr || log_interrupt_queued) return;
  if (Py_AddPendingCall(&raise_log_interrupt, nullptr) == 0) {
    log_interrupt_queued = true;
    return;
  }
  Py_CLEAR(log_interrupt);
  PyErr_SetInterrupt();  // the queue is full: the best that is left
}

}  // namespace

int logcallbackstub(char* msg, void*) {
  PyGILState_STATE state = PyGILState_Ensure();
  ++log_writes;
  try {
    log_text(msg);
  } catch (...) {
    set_from_current_exception();
    // A Ctrl-C may not unwind into the library, nor be lost. The solve whose
    // log this is stops at once, as for a Ctrl-C in its callback, and
    // raises it when it ends; the rest of its log is still written.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      if (!keep_log_interrupt_of()) keep_log_interrupt();
    } else {
      report_log_failure();
    }
  }
  --log_writes;
  queue_log_interrupt();
  PyGILState_Release(state);
  return 0;
}

ZEMLORPY_TOPIC(env) {
  ClassBuilder cls("Env", {}, docs::env::Env);
  cls.method({.name = "__new__", .impl = env_new, .params = {"cls"}, .varargs = "args", .varkw = "kwargs"});
  cls.method({.name = "__init__",
              .impl = env_init,
              .params = {"self", "logfilename", "empty", "params", "cenv", "isDefault"},
              .defaults = {str(""), py_bool(false), none(), none(), py_bool(false)}});
  cls.method({.name = "__del__",
              .impl = [](Call& c) { return call_method(c[0], ZSTR("close")); },
              .params = {"self"}});
  cls.method({.name = "__repr__", .impl = env_repr, .params = {"self"}});
  cls.method({.name = "__enter__", .impl = [](Call& c) { return Ref::borrow(c[0]); }, .params = {"self"}});
  cls.method({.name = "__exit__",
              .impl =
                  [](Call& c) {
                    call_method(c[0], ZSTR("close"));
                    return py_bool(false);
                  },
              .params = {"self", "exc_type", "exc_value", "traceback"}});
  cls.method({.name = "_paramlist",
              .impl = [](Call& c) { return env_detail::param_list(c[0], c[1]); },
              .params = {"self", "paramname"}});
  cls.method({.name = "_message",
              .impl =
                  [](Call& c) {
                    env_message(c[0], c[1]);
                    return none();
                  },
              .params = {"self", "msg"}});
  cls.method({.name = "_getParamInfo",
              .impl = [](Call& c) { return env_detail::param_info(c[0], c[1]); },
              .params = {"self", "paramname"}});
  cls.method({.name = "_getCommStats", .impl = env_get_comm_stats, .params = {"self"}});
  cls.method({.name = "__setone",
              .impl = [](Call& c) { return py_bool(set_one(c[0], c[1], c[2])); },
              .params = {"self", "paraminfo", "newval"}});
  cls.method({.name = "getParam",
              .impl =
                  [](Call& c) {
                    Ref info = env_detail::param_info(c[0], c[1]);
                    if (info.get() == Py_None) raise_unknown_parameter(c[1]);
                    return item(info.get(), 2);
                  },
              .params = {"self", "paramname"},
              .doc = docs::env::Env_getParam});
  cls.method({.name = "setParam",
              .impl =
                  [](Call& c) {
                    env_detail::set_param(c[0], c[1], c[2]);
                    return none();
                  },
              .params = {"self", "paramname", "newval"},
              .doc = docs::env::Env_setParam});
  cls.method({.name = "resetParams",
              .impl = env_reset_params,
              .params = {"self"},
              .doc = docs::env::Env_resetParams});
  cls.method({.name = "readParams",
              .impl = env_read_params,
              .params = {"self", "filename"},
              .doc = docs::env::Env_readParams});
  cls.method({.name = "writeParams",
              .impl = env_write_params,
              .params = {"self", "filename"},
              .doc = docs::env::Env_writeParams});
  cls.method({.name = "start", .impl = env_start, .params = {"self"}, .doc = docs::env::Env_start});
  cls.method({.name = "dispose", .impl = env_dispose, .params = {"self"}, .doc = docs::env::Env_dispose});
  cls.method({.name = "close",
              .impl = [](Call& c) { return call_method(c[0], ZSTR("dispose")); },
              .params = {"self"},
              .doc = docs::env::Env_close});
  cls.method({.name = "tuneModels",
              .impl = env_tune_models,
              .params = {"self", "models"},
              .doc = docs::env::Env_tuneModels});
  cls.method({.name = "getTuneEnv",
              .impl = env_get_tune_env,
              .params = {"self", "num"},
              .doc = docs::env::Env_getTuneEnv});
  cls.method({.name = "discardTuneEnvs",
              .impl =
                  [](Call& c) {
                    ZMRdiscardtuneenvs(env_handle(c[0]));
                    return none();
                  },
              .params = {"self"},
              .doc = docs::env::Env_discardTuneEnvs});
  cls.build();
}

}  // namespace zemlorpy
