// Model files: the library reads and writes them; the module expands
// wildcard patterns and updates the model before writing model and
// attribute files.
#include "capsule.h"
#include "docs/model_docs.h"
#include "env.h"
#include "model.h"
#include "model_solve.h"
#include "util.h"

#include <zemlor_c.h>

#include <optional>

namespace zemlorpy::model {

namespace {

bool contains(PyObject* filename, const char* what) {
  Ref needle = str(what);
  Ref found = call_method(filename, ZSTR("find"), needle.get());
  Ref minus_one = from_long(-1);
  return check_rc(PyObject_RichCompareBool(found.get(), minus_one.get(), Py_NE)) == 1;
}

// The library may block on the file (a pipe, a slow disk): other threads
// run meanwhile. The library keeps the model busy for the call, refusing
// other threads' calls on it; the module's own mark refuses dispose and the
// solving members, unless the call comes from the model's own solve, which
// marks it already.
int released_file_call(PyObject* self, int (*call)(ZMRmodel*, const char*), const char* name) {
  ZMRmodel* m = cmodel(self);
  std::optional<solve::SolveMark> mark;
  if (!solve::in_solve(self)) mark.emplace(self);
  return call_released([call, m, name] { return call(m, name); });
}

// A name with a NUL byte is refused: the library would stop at it and
// read or write another file than the one asked for.
const char* c_text(const Ref& bytes) { return library_text(bytes.get()); }

ZEMLORPY_MODEL_MEMBER("read", model_read, docs::read, .params = {"filename"});
Ref model_read(Call& c) {
  PyObject* self = c[0];
  // A freed model has no library model to read into, nor a log for the
  // no-match notice.
  require_live(self);
  Ref filename = filename_text(c[1]);
  if (contains(filename.get(), "*") || contains(filename.get(), "?")) {
    Ref glob = check(PyImport_ImportModule("glob"));
    Ref matches = call_method(glob.get(), ZSTR("glob"), filename.get());
    if (check_size(PyObject_Size(matches.get())) == 0) {
      Ref text = check(PyUnicode_FromFormat("No file matching '%S' found", filename.get()));
      call_method(self, ZSTR("message"), text.get());
      return none();
    }
    filename = check(PySequence_GetItem(matches.get(), 0));
  }
  Ref name = filename_to_bytes(filename.get());
  int rc = released_file_call(self, &ZMRread, c_text(name));
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

ZEMLORPY_MODEL_MEMBER("write", model_write, docs::write, .params = {"filename"});
Ref model_write(Call& c) {
  PyObject *self = c[0], *filename = c[1];
  require_live(self);
  Ref name = filename_to_bytes(filename);
  const char* text = c_text(name);
  if (ZMRismodelfile(text) != 0 || ZMRisattrfile(text) != 0) call_method(self, ZSTR("update"));
  int rc = released_file_call(self, &ZMRwrite, text);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

}  // namespace

}  // namespace zemlorpy::model
