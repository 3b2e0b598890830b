// Pointer capsules: how C environments, models, batches and callback data
// are held by Python objects, and the readers of the library's error texts.
#pragma once

#include "runtime/py.h"

namespace zemlorpy {

// A null pointer gives None; any other pointer a new nameless capsule.
Ref wrap_pointer(void* p);

// None and an emptied capsule give nullptr; a capsule gives its pointer.
// Anything else unwinds with the capsule call's ValueError.
void* capsule_pointer(PyObject* obj);

// Empties a capsule shared by many holders, so that every one of them
// passes a null pointer to the library from now on.
void empty_capsule(PyObject* capsule);

template <class T>
T* pointer_of(PyObject* obj) {
  return static_cast<T*>(capsule_pointer(obj));
}

// The library's last error texts, decoded with replacement so that making
// an exception never fails on a bad byte.
Ref env_error_text(void* env);
Ref model_error_text(void* model);

// Python text to the UTF-8 bytes the library takes, and back.
Ref string_to_bytes(PyObject* text);
Ref bytes_to_string(PyObject* bytes);

// Unwinds with ValueError "embedded null byte" when the text holds a NUL:
// the library would read a name only up to it, and so take another name.
void require_no_nul(const char* data, std::size_t size);

// A name as the library takes it: a view of a text's UTF-8 form, or of
// bytes as they are; anything else fails as the text conversion does
// (AttributeError). The view lives as long as the object does. A name
// holding a NUL is refused (require_no_nul).
class NameText {
 public:
  explicit NameText(PyObject* name);
  const char* c_str() const { return text_; }

 private:
  Ref holder_;
  const char* text_ = nullptr;
};

// A file name (str, bytes or os.PathLike) as str or bytes; TypeError for
// anything else.
Ref filename_text(PyObject* name);

// The same as the UTF-8 bytes the library takes.
Ref filename_to_bytes(PyObject* name);

}  // namespace zemlorpy
