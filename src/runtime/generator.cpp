/*
 * Produces a generator-like object whose items come from C++ steps instead of a Python frame.
 * Creating one only stores the operands; the first request calls start to obtain an iterator, from
 * which that request and later ones pull an item and pass it through produce, if there is one.
 * Iteration and send share that path, while throw and close go straight to finishing. The started,
 * finished and running flags decide what a request may do, and a finished object yields nothing
 * more.
 */
#include "runtime/generator.h"

#include <structmember.h>

namespace zemlorpy {

namespace {

struct GenObject {
  PyObject_HEAD PyObject* name;
  PyObject* qualname;
  PyObject* owner;
  PyObject* vals;
  // Null until the first step has run start, and null again after gen_finish.
  PyObject* iter;
  PyObject* weakreflist;
  // Not owned: the table given to make_generator must outlive the generator, as one with static
  // storage does.
  const GenSteps* steps;
  bool started;
  bool finished;
  bool running;
};

// The flag is set first because dropping a last reference can run Python code, and if that code
// asks this generator for an item it finds it finished. A repeated call does nothing more, since
// Py_CLEAR skips null fields.
void gen_finish(GenObject* g) {
  g->finished = true;
  Py_CLEAR(g->iter);
  Py_CLEAR(g->owner);
  Py_CLEAR(g->vals);
}

// The next value, or an empty Ref at the end (no exception set).
Ref gen_step(GenObject* g) {
  // Over two items, the first call runs start and returns item one, the second returns item two,
  // the third finds the iterator exhausted and finishes, and a fourth stops here.
  if (g->finished) return Ref{};
  // Raised outside the try block, so a re-entrant request fails without itself finishing the
  // generator whose step is still under way.
  if (g->running) raise(PyExc_ValueError, "generator already executing");
  // The destructor resets the flag on a normal return and on a throw alike; otherwise one failed
  // step would leave the generator looking busy.
  struct Running {
    GenObject* g;
    explicit Running(GenObject* gen) : g(gen) { g->running = true; }
    ~Running() { g->running = false; }
  } running(g);
  try {
    if (!g->started) {
      // Set before start runs: if start throws, the handler below finishes the generator, and
      // start is not tried again.
      g->started = true;
      g->iter = g->steps->start(g->owner, g->vals).release();
    }
    Ref item = Ref::steal(PyIter_Next(g->iter));
    if (!item) {
      // PyIter_Next returns null both at the end and on failure; only a pending exception tells
      // them apart.
      if (PyErr_Occurred()) throw PyErrorSet{};
      gen_finish(g);
      return Ref{};
    }
    if (g->steps->produce == nullptr) return item;
    return g->steps->produce(g->owner, item.get());
  } catch (...) {
    gen_finish(g);
    throw;
  }
}

PyObject* gen_iternext(PyObject* self) {
  return guard([&] { return gen_step(reinterpret_cast<GenObject*>(self)); });
}

// There is no body to receive a sent value, so after the first step it is ignored and send acts
// like next. Unlike tp_iternext, a method may not return null without an exception, hence the
// explicit StopIteration.
PyObject* gen_send(PyObject* self, PyObject* value) {
  auto* g = reinterpret_cast<GenObject*>(self);
  return guard([&]() -> Ref {
    if (!g->started && !g->finished && value != Py_None)
      raise(PyExc_TypeError, "can't send non-None value to a just-started generator");
    Ref next = gen_step(g);
    if (!next && !PyErr_Occurred()) {
      PyErr_SetNone(PyExc_StopIteration);
      throw PyErrorSet{};
    }
    return next;
  });
}

PyObject* gen_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  auto* g = reinterpret_cast<GenObject*>(self);
  return guard([&]() -> Ref {
    if (nargs < 1 || nargs > 3)
      raise_format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
    PyObject* type = args[0];
    PyObject* value = nargs > 1 ? args[1] : Py_None;
    // The body has no handler: the exception ends the generator and
    // propagates to the caller.
    gen_finish(g);
    // An instance is raised as it stands. For a class, value becomes the constructor argument, and
    // None means no argument.
    if (PyExceptionInstance_Check(type)) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type)), type);
    } else if (PyExceptionClass_Check(type)) {
      PyErr_SetObject(type, value);
    } else {
      raise_format(PyExc_TypeError,
                   "exceptions must be classes or instances deriving from BaseException, not %s",
                   Py_TYPE(type)->tp_name);
    }
    throw PyErrorSet{};
  });
}

PyObject* gen_close(PyObject* self, PyObject*) {
  gen_finish(reinterpret_cast<GenObject*>(self));
  Py_RETURN_NONE;
}

int gen_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* g = reinterpret_cast<GenObject*>(self);
  Py_VISIT(g->owner);
  Py_VISIT(g->vals);
  Py_VISIT(g->iter);
  return 0;
}

// Drops the references that can take part in a cycle. The two names stay until gen_dealloc,
// because gen_repr formats qualname.
int gen_clear(PyObject* self) {
  auto* g = reinterpret_cast<GenObject*>(self);
  Py_CLEAR(g->owner);
  Py_CLEAR(g->vals);
  Py_CLEAR(g->iter);
  return 0;
}

// Untracking comes first so that the collector cannot visit a half-cleared object. Weak references
// are cleared while the fields are still intact, as their callbacks may run Python code.
void gen_dealloc(PyObject* self) {
  auto* g = reinterpret_cast<GenObject*>(self);
  PyObject_GC_UnTrack(self);
  if (g->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
  gen_clear(self);
  Py_CLEAR(g->name);
  Py_CLEAR(g->qualname);
  PyObject_GC_Del(self);
}

PyObject* gen_repr(PyObject* self) {
  auto* g = reinterpret_cast<GenObject*>(self);
  return PyUnicode_FromFormat("<generator object %U at %p>", g->qualname, self);
}

PyObject* gen_get_running(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<GenObject*>(self)->running);
}

PyObject* gen_get_none(PyObject*, void*) { Py_RETURN_NONE; }

PyMethodDef gen_methods[] = {
    {"send", gen_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gen_throw)), METH_FASTCALL, nullptr},
    {"close", gen_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyMemberDef gen_members[] = {{"__name__", T_OBJECT, offsetof(GenObject, name), READONLY, nullptr},
                             {"__qualname__", T_OBJECT, offsetof(GenObject, qualname), READONLY, nullptr},
                             {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef gen_getset[] = {{"gi_running", gen_get_running, nullptr, nullptr, nullptr},
                            {"gi_frame", gen_get_none, nullptr, nullptr, nullptr},
                            {"gi_yieldfrom", gen_get_none, nullptr, nullptr, nullptr},
                            {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Static types deriving directly from object do not inherit tp_new, so Python code cannot
// instantiate this type by calling it; make_generator readies it at first use.
PyTypeObject GenType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "zemlorpy.generator";
  t.tp_basicsize = sizeof(GenObject);
  t.tp_dealloc = gen_dealloc;
  t.tp_repr = gen_repr;
  t.tp_getattro = PyObject_GenericGetAttr;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  t.tp_traverse = gen_traverse;
  t.tp_clear = gen_clear;
  t.tp_weaklistoffset = offsetof(GenObject, weakreflist);
  t.tp_iter = PyObject_SelfIter;
  t.tp_iternext = gen_iternext;
  t.tp_methods = gen_methods;
  t.tp_members = gen_members;
  t.tp_getset = gen_getset;
  return t;
}();

}  // namespace

Ref make_generator(Call& c, PyObject* owner, PyObject* vals, const GenSteps& steps) {
  if (!(GenType.tp_flags & Py_TPFLAGS_READY)) check_rc(PyType_Ready(&GenType));
  auto* g = PyObject_GC_New(GenObject, &GenType);
  if (g == nullptr) throw PyErrorSet{};
  g->name = Py_NewRef(c.func->name);
  g->qualname = Py_NewRef(c.func->qualname);
  g->owner = Py_NewRef(owner);
  g->vals = Py_XNewRef(vals);
  g->iter = nullptr;
  g->weakreflist = nullptr;
  g->steps = &steps;
  g->started = false;
  g->finished = false;
  g->running = false;
  // Tracked last: PyObject_GC_New leaves the fields uninitialised, and a collection must not
  // traverse them before they are set.
  PyObject_GC_Track(g);
  return Ref::steal(reinterpret_cast<PyObject*>(g));
}

}  // namespace zemlorpy
