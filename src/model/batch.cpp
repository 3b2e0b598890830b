// Batch requests: Model.optimizeBatch submits a model to the library's batch
// service, and the class Batch is the handle of one request, addressed by
// its identifier from this or any other process. The service, its storage
// and its identifiers are the library's; this file passes identifiers,
// handles and texts and turns the library's codes into exceptions.
#include "capsule.h"
#include "docs/batch_docs.h"
#include "env.h"
#include "model.h"
#include "model_solve.h"
#include "runtime/classbuilder.h"
#include "util.h"

#include <zemlor_c.h>

#include <cstring>
#include <memory>

namespace zemlorpy {

namespace {

// The class object, kept for the isinstance test of __eq__ (the module, and
// with it the class, lives as long as the process once loaded).
PyObject* batch_class = nullptr;

// An instance field read without the __getattr__ fallback, which would ask
// the library about a field that is missing; an empty Ref when absent.
Ref field(PyObject* self, PyObject* name) {
  PyObject* value = PyObject_GenericGetAttr(self, name);
  if (value == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrorSet{};
    PyErr_Clear();
    return Ref();
  }
  return Ref::steal(value);
}

void set_field(PyObject* self, PyObject* name, PyObject* value) {
  check_rc(PyObject_GenericSetAttr(self, name, value));
}

// The pointer of a capsule field; nullptr when the field is None or absent.
void* field_pointer(PyObject* self, PyObject* name) {
  Ref value = field(self, name);
  return value ? capsule_pointer(value.get()) : nullptr;
}

ZMRbatch* cbatch(PyObject* self) { return static_cast<ZMRbatch*>(field_pointer(self, ZSTR("_cbatch"))); }
ZMRenv* cenv(PyObject* self) { return static_cast<ZMRenv*>(field_pointer(self, ZSTR("_cenv"))); }

void require_open(PyObject* self) {
  if (cbatch(self) == nullptr) raise_zemlor(0, "Batch has already been freed");
}

[[noreturn]] void raise_internal() {
  Ref code = zmr_constant(ZSTR("ERROR_INTERNAL"));
  Ref text = str("Unexpected internal error");
  raise_zemlor_object(code.get(), text.get());
}

// The attribute key the library takes (lower case, UTF-8) and its flags;
// a name the library refuses raises AttributeError with its text.
int attr_flags(PyObject* self, PyObject* name, Ref& key) {
  Ref lower = call_method(name, ZSTR("lower"));
  key = string_to_bytes(lower.get());
  int flags = 0;
  int rc = ZMRgetbatchattrflags(cbatch(self), library_text(key.get()), &flags);
  if (rc != 0) {
    Ref text = env_error_text(cenv(self));
    PyErr_SetObject(PyExc_AttributeError, text.get());
    throw PyErrorSet{};
  }
  return flags;
}

// ---- Model.optimizeBatch ----

ZEMLORPY_MODEL_MEMBER("optimizeBatch", optimize_batch, docs::batch::optimizeBatch);
Ref optimize_batch(Call& c) {
  PyObject* self = c[0];
  call_method(self, ZSTR("update"));
  ZMRsetsignal(model::cmodel(self));
  char id[ZMR_MAX_STRLEN + 1] = {};
  ZMRmodel* m = model::cmodel(self);
  const int code = call_released([m, &id] { return ZMRoptimizebatch(m, id); });
  if (code != 0) raise_zemlor(code, self);
  Ref bytes = check(PyBytes_FromString(id));
  return bytes_to_string(bytes.get());
}

// ---- construction and lifetime ----

Ref batch_new(Call& c) {
  PyObject* cls = c[0];
  Ref parent = super_of(c, cls);
  Ref base_new = getattr(parent.get(), ZSTR("__new__"));
  Ref self = call(base_new.get(), cls);
  setattr(self.get(), ZSTR("_cbatch"), Py_None);
  return self;
}

Ref batch_init(Call& c) {
  PyObject* self = c[0];
  Ref text = check(PyObject_Str(c[1]));
  Ref id = string_to_bytes(text.get());
  Ref env = Ref::borrow(c[2]);
  if (env.get() == Py_None) env = default_env(true);
  Ref env_capsule = getattr(env.get(), ZSTR("_cenv"));
  ZMRenv* e = static_cast<ZMRenv*>(capsule_pointer(env_capsule.get()));
  ZMRbatch* handle = nullptr;
  int rc = ZMRgetbatch(e, library_text(id.get()), &handle);
  if (rc != 0) raise_zemlor(rc, env.get());
  // The new handle is freed on any failure below; once stored, a handle
  // the object held before (a second __init__) is freed in its place.
  std::unique_ptr<ZMRbatch, int (*)(ZMRbatch*)> fresh(handle, &ZMRfreebatch);
  ZMRbatch* previous = cbatch(self);
  Ref batch_capsule = wrap_pointer(handle);
  Ref own_env = wrap_pointer(ZMRgetbatchenv(handle));
  setattr(self, ZSTR("_cbatch"), batch_capsule.get());
  fresh.release();
  setattr(self, ZSTR("_cenv"), own_env.get());
  setattr(self, ZSTR("_uenv"), env.get());
  if (previous != nullptr && previous != handle) ZMRfreebatch(previous);
  return none();
}

Ref batch_dispose(Call& c) {
  PyObject* self = c[0];
  setattr(self, ZSTR("_cenv"), Py_None);
  setattr(self, ZSTR("_uenv"), Py_None);
  ZMRbatch* handle = cbatch(self);
  if (handle == nullptr) return none();
  int rc = ZMRfreebatch(handle);
  // Disposed whatever the library says: the handle is never used again.
  setattr(self, ZSTR("_cbatch"), Py_None);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

Ref batch_eq(Call& c) {
  PyObject* self = c[0];
  PyObject* other = c[1];
  if (check_rc(PyObject_IsInstance(other, batch_class)) == 0) return py_bool(false);
  Ref mine = getattr(self, ZSTR("batchID"));
  Ref theirs = getattr(other, ZSTR("batchID"));
  return check(PyObject_RichCompare(mine.get(), theirs.get(), Py_EQ));
}

Ref batch_repr(Call& c) {
  PyObject* self = c[0];
  if (cbatch(self) == nullptr) return str("<zemlorpy.Batch, invalid or closed state>");
  Ref id = getattr(self, ZSTR("BatchID"));
  Ref format = str("<zemlorpy.Batch, ID {}>");
  return call_method(format.get(), ZSTR("format"), id.get());
}

// ---- attributes ----

Ref batch_getattr(Call& c) {
  PyObject* self = c[0];
  require_open(self);
  Ref key;
  int flags = attr_flags(self, c[1], key);
  const char* name = library_text(key.get());
  switch (flags & 0xF) {
    case 1: {
      int value = 0;
      ZMRgetbatchintattr(cbatch(self), name, &value);
      return from_long(value);
    }
    case 3: {
      char* value = nullptr;
      ZMRgetbatchstrattr(cbatch(self), name, &value);
      Ref bytes = check(PyBytes_FromString(value != nullptr ? value : ""));
      return bytes_to_string(bytes.get());
    }
    default:
      raise_internal();
  }
}

Ref batch_setattr(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  if (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_') {
    set_field(self, name, c[2]);
    return none();
  }
  require_open(self);
  Ref key;
  int flags = attr_flags(self, name, key);
  if (flags & 0x10) {
    PyErr_Format(PyExc_AttributeError, "Attribute '%U' cannot be set", name);
    throw PyErrorSet{};
  }
  raise_internal();
}

Ref batch_dir(Call& c) {
  PyObject* self = c[0];
  ZMRenv* e = cenv(self);
  Ref names = check(PySet_New(nullptr));
  Ref class_names = call(builtin("dir"), reinterpret_cast<PyObject*>(Py_TYPE(self)));
  call_method(names.get(), ZSTR("update"), class_names.get());
  Ref dict = field(self, ZSTR("__dict__"));
  if (dict) call_method(names.get(), ZSTR("update"), dict.get());
  const int n = ZMRgetnumbatchattributes(e);
  for (int k = 0; k < n; ++k) {
    char* name = nullptr;
    if (ZMRgetbatchattrname(e, k, &name) != 0 || name == nullptr) continue;
    Ref bytes = check(PyBytes_FromString(name));
    Ref text = bytes_to_string(bytes.get());
    check_rc(PySet_Add(names.get(), text.get()));
  }
  Ref list = check(PySequence_List(names.get()));
  check_rc(PyList_Sort(list.get()));
  return list;
}

// ---- requests ----

Ref request(Call& c, int (*call_library)(ZMRbatch*)) {
  PyObject* self = c[0];
  int rc = call_library(cbatch(self));
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

// Frees a text of the library on every path out.
struct LibraryText {
  char* text = nullptr;
  ~LibraryText() { ZMRfree(text); }
};

Ref batch_get_json(Call& c) {
  PyObject* self = c[0];
  LibraryText json;
  int rc = ZMRgetbatchjsonsolution(cbatch(self), &json.text);
  if (rc != 0) {
    json.text = nullptr;  // nothing is the caller's on a refusal
    raise_zemlor(rc, self);
  }
  const char* text = json.text != nullptr ? json.text : "";
  return check(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "strict"));
}

Ref batch_write_json(Call& c) {
  PyObject* self = c[0];
  ZMRbatch* handle = cbatch(self);
  Ref name = string_to_bytes(c[1]);
  int rc = ZMRwritebatchjsonsolution(handle, library_text(name.get()));
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

}  // namespace

ZEMLORPY_TOPIC(batch) {
  import_and_bind("sys");
  namespace d = docs::batch;
  ClassBuilder cls("Batch", {}, d::Batch);
  cls.method({.name = "__new__", .impl = batch_new, .params = {"cls"}, .varargs = "args", .varkw = "kwargs"});
  cls.method(
      {.name = "__init__", .impl = batch_init, .params = {"self", "batchID", "env"}, .defaults = {none()}});
  cls.method({.name = "__getattr__", .impl = batch_getattr, .params = {"self", "name"}});
  cls.method({.name = "__setattr__", .impl = batch_setattr, .params = {"self", "name", "value"}});
  cls.method({.name = "__del__",
              .impl = [](Call& c) { return call_method(c[0], ZSTR("dispose")); },
              .params = {"self"}});
  cls.method({.name = "dispose", .impl = batch_dispose, .params = {"self"}, .doc = d::dispose});
  cls.method({.name = "close",
              .impl = [](Call& c) { return call_method(c[0], ZSTR("dispose")); },
              .params = {"self"},
              .doc = d::close});
  cls.method({.name = "__enter__", .impl = [](Call& c) { return Ref::borrow(c[0]); }, .params = {"self"}});
  cls.method({.name = "__exit__",
              .impl =
                  [](Call& c) {
                    call_method(c[0], ZSTR("close"));
                    return py_bool(false);
                  },
              .params = {"self", "exc_type", "exc_value", "traceback"}});
  cls.method({.name = "__eq__", .impl = batch_eq, .params = {"self", "other"}});
  cls.method({.name = "__repr__", .impl = batch_repr, .params = {"self"}});
  cls.method({.name = "__dir__", .impl = batch_dir, .params = {"self"}});
  cls.method({.name = "abort",
              .impl = [](Call& c) { return request(c, &ZMRabortbatch); },
              .params = {"self"},
              .doc = d::abort});
  cls.method({.name = "retry",
              .impl = [](Call& c) { return request(c, &ZMRretrybatch); },
              .params = {"self"},
              .doc = d::retry});
  cls.method({.name = "discard",
              .impl = [](Call& c) { return request(c, &ZMRdiscardbatch); },
              .params = {"self"},
              .doc = d::discard});
  cls.method({.name = "update",
              .impl = [](Call& c) { return request(c, &ZMRupdatebatch); },
              .params = {"self"},
              .doc = d::update});
  cls.method(
      {.name = "getJSONSolution", .impl = batch_get_json, .params = {"self"}, .doc = d::getJSONSolution});
  cls.method({.name = "writeJSONSolution",
              .impl = batch_write_json,
              .params = {"self", "filename"},
              .doc = d::writeJSONSolution});
  Ref klass = cls.build();
  batch_class = klass.release();
}

}  // namespace zemlorpy
