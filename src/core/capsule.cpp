/*
 * Carries C pointers through Python as unnamed capsules and turns text into the form each side
 * needs. A null pointer travels as None, and an emptied capsule also reads back as null. NameText
 * builds on string_to_bytes for names that are not plain str, and holds the object its text points
 * into.
 */
#include "capsule.h"

#include <zemlor_c.h>

#include <cstring>

namespace zemlorpy {

namespace {
// Capsules cannot hold a null pointer, so an emptied one points here.
char emptied_marker;
}  // namespace

Ref wrap_pointer(void* p) {
  if (p == nullptr) return none();
  return check(PyCapsule_New(p, nullptr, nullptr));
}

void* capsule_pointer(PyObject* obj) {
  if (obj == Py_None) return nullptr;
  // A capsule cannot hold null, so null here means failure with the Python error already set.
  void* p = PyCapsule_GetPointer(obj, nullptr);
  if (p == nullptr) throw PyErrorSet{};
  return p == &emptied_marker ? nullptr : p;
}

void empty_capsule(PyObject* capsule) {
  if (capsule == Py_None || !PyCapsule_CheckExact(capsule)) return;
  check_rc(PyCapsule_SetPointer(capsule, &emptied_marker));
}

namespace {
Ref decode_replace(const char* text) {
  if (text == nullptr) text = "";
  // Malformed UTF-8 becomes U+FFFD instead of raising while an error is being reported.
  return check(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
}
}  // namespace

Ref env_error_text(void* env) { return decode_replace(ZMRgeterrormsg(static_cast<ZMRenv*>(env))); }

Ref model_error_text(void* model) { return decode_replace(ZMRgetmerrormsg(static_cast<ZMRmodel*>(model))); }

Ref string_to_bytes(PyObject* text) {
  if (PyBytes_Check(text)) return Ref::borrow(text);
  return call_method(text, ZSTR("encode"), ZSTR("UTF-8"));
}

Ref filename_text(PyObject* name) { return check(PyOS_FSPath(name)); }

Ref filename_to_bytes(PyObject* name) {
  Ref path = filename_text(name);
  return string_to_bytes(path.get());
}

Ref bytes_to_string(PyObject* bytes) {
  if (PyBytes_Check(bytes)) return call_method(bytes, ZSTR("decode"));
  return Ref::borrow(bytes);
}

void require_no_nul(const char* data, std::size_t size) {
  // A C string ends at its first NUL, so "a\0b" would be read as "a".
  if (std::memchr(data, '\0', size) != nullptr) raise(PyExc_ValueError, "embedded null byte");
}

NameText::NameText(PyObject* name) {
  if (PyUnicode_CheckExact(name)) {
    Py_ssize_t size = 0;
    // The str owns this buffer, so text_ is valid only while holder_ keeps the str alive.
    text_ = PyUnicode_AsUTF8AndSize(name, &size);
    if (text_ == nullptr) throw_pending();
    require_no_nul(text_, static_cast<std::size_t>(size));
    holder_ = Ref::borrow(name);
    return;
  }
  // A str subclass also lands here and may override encode, hence the bytes check.
  holder_ = string_to_bytes(name);
  if (!PyBytes_Check(holder_.get())) raise(PyExc_TypeError, "a name must encode to bytes");
  text_ = PyBytes_AS_STRING(holder_.get());
  require_no_nul(text_, static_cast<std::size_t>(PyBytes_GET_SIZE(holder_.get())));
}

}  // namespace zemlorpy
