// The zemlor class: the process-wide default environment with its permission
// switch and exit clean-up, the library's facts, model reading; and the
// module-level functions that act on the default environment or give help.
#include "capsule.h"
#include "docs/env_docs.h"
#include "docs/param_help.h"
#include "env.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace zemlorpy {

namespace {

// Set by cleanup and not reset in this code. park_if_exiting may read it from another thread,
// hence the atomic.
std::atomic<bool> g_exiting{false};
std::atomic<unsigned long> g_exit_thread{0};

Ref print(PyObject* text) { return call(builtin("print"), text); }

// Goes through Python's warnings filters. Where a filter turns the warning into an error, the call
// throws and the deprecated function stops before doing its work.
Ref deprecation_warning(const char* text) {
  Ref warnings = global("warnings");
  Ref message = str(text);
  return call_method(warnings.get(), ZSTR("warn"), message.get(), builtin("DeprecationWarning"));
}

// ---- The zemlor class ----

Ref allow_defaultenv(Call&) {
  // An unset variable allows the default environment, 0 refuses it, 1 allows it, and anything else
  // raises instead of being read as yes or no.
  Ref var_name = global("ALLOW_DEFAULTENV_VAR");
  Ref os = global("os");
  Ref environ = getattr(os.get(), ZSTR("environ"));
  int present = check_rc(PySequence_Contains(environ.get(), var_name.get()));
  if (present == 0) return py_bool(true);
  Ref value = check(PyObject_GetItem(environ.get(), var_name.get()));
  Ref stripped = call_method(value.get(), ZSTR("strip"));
  // Parsed as int() would, so " 01 " counts as 1.
  Ref number = Ref::steal(PyNumber_Long(stripped.get()));
  // Two flags, because 0 is valid but not allowed, while 2 is not valid at all.
  bool valid = false;
  bool allowed = false;
  if (!number) {
    // Only ValueError, as from "yes", means an invalid setting; other errors pass through
    // unchanged.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw PyErrorSet{};
    PyErr_Clear();
  } else {
    Ref zero = from_long(0), one = from_long(1);
    // Compared as Python integers, so a number of many digits cannot overflow a C type; it just
    // equals neither.
    if (check_rc(PyObject_RichCompareBool(number.get(), zero.get(), Py_EQ)) == 1) {
      valid = true;
    } else if (check_rc(PyObject_RichCompareBool(number.get(), one.get(), Py_EQ)) == 1) {
      valid = allowed = true;
    }
  }
  if (!valid) {
    Ref text = check(PyUnicode_FromFormat(
        "Tried to start the default environment, but ZEMLORPY_ALLOW_DEFAULTENV is set to an "
        "invalid value '%U'. It must be either 0 or 1.",
        value.get()));
    raise_zemlor(0, text.get());
  }
  return py_bool(allowed);
}

// The order of the tests matters. An existing default is returned whatever create and the
// permission say; with create false the answer is None and nothing is started; the permission is
// asked only when an environment is about to be made.
Ref get_default_env(Call& c) {
  PyObject* self = c[0];
  PyObject* create = c[1];
  Ref current = getattr(self, ZSTR("_defaultenv"));
  if (current.get() != Py_None) return current;
  if (!truthy(create)) return none();
  Ref allowed = call_method(self, ZSTR("_allow_defaultenv"));
  if (!truthy(allowed.get()))
    raise_zemlor(0,
                 "Tried to start the default environment, but "
                 "ZEMLORPY_ALLOW_DEFAULTENV=0 is set");
  // The flag is read only on the way to a new environment, so a later interactive() does not
  // change the log file chosen here for an existing default.
  Ref interactive = getattr(self, names::interactive());
  PyObject* logfile = truthy(interactive.get()) ? ZSTR("zemlor.log") : ZSTR("");
  Ref env_class = global("Env");
  Ref env = call_kw(env_class.get(), {logfile}, {{ZSTR("isDefault"), Py_True}});
  // Stored only once the environment is made, so a failed creation leaves
  // no half-made default behind.
  setattr(self, ZSTR("_defaultenv"), env.get());
  return env;
}

// Looks only at the top-level names of __main__: a model held in a list, a function or another
// module is not found. The result holds (name, model) pairs in getmembers' name order, and a model
// bound to two names appears twice.
Ref get_models(Call&) {
  Ref result = check(PyList_New(0));
  // Until the Model class exists no model can either.
  PyObject* model_class = PyDict_GetItemWithError(module_dict(), ZSTR("Model"));
  // The lookup gives null both for an absent name and for a failure; only the second leaves an
  // exception pending.
  if (model_class == nullptr) {
    if (PyErr_Occurred()) throw PyErrorSet{};
    return result;
  }
  Ref sys = global("sys");
  Ref modules = getattr(sys.get(), ZSTR("modules"));
  Ref main = check(PyObject_GetItem(modules.get(), ZSTR("__main__")));
  Ref inspect = global("inspect");
  Ref members = call_method(inspect.get(), ZSTR("getmembers"), main.get());
  Ref iter = check(PyObject_GetIter(members.get()));
  while (Ref pair = Ref::steal(PyIter_Next(iter.get()))) {
    Ref value = check(PySequence_GetItem(pair.get(), 1));
    if (check_rc(PyObject_IsInstance(value.get(), model_class)) != 1) continue;
    // A Model whose cmodel is None has no library model behind it and is left out.
    Ref cmodel = getattr(value.get(), names::cmodel());
    if (cmodel.get() == Py_None) continue;
    check_rc(PyList_Append(result.get(), pair.get()));
  }
  // PyIter_Next returns null at the end and on an error alike, so the loop's exit has to be
  // checked.
  if (PyErr_Occurred()) throw PyErrorSet{};
  return result;
}

// Runs through atexit. The steps are ordered: mark the exit, stop the running solves, then close
// the default environment.
Ref cleanup(Call&) {
  Ref zemlor = global("zemlor");
  setattr(zemlor.get(), ZSTR("_exiting"), Py_True);
  // Stored before the flag, so a thread that sees g_exiting true also sees the right id. In the
  // other order the exiting thread could be mistaken for another and another for it.
  g_exit_thread.store(PyThread_get_thread_ident());
  g_exiting.store(true);
  // Solves still running in other threads (daemon threads at exit) are
  // stopped and waited for, so that none is inside the solver when the
  // library's static state is destroyed. The wait is bounded.
  call_released([] { return ZMRstopallsolves(10.0); });
  // Comes after the stop, because a solve in another thread may still be using the default
  // environment.
  call_method(zemlor.get(), ZSTR("disposeDefaultEnv"));
  return none();
}

Ref version(Call&) {
  int major = 0, minor = 0, technical = 0;
  ZMRversion(&major, &minor, &technical);
  Ref a = from_long(major), b = from_long(minor), t = from_long(technical);
  return tuple({a.get(), b.get(), t.get()});
}

// PyBytes_FromString needs a real C string, so a null from the library is replaced with an empty
// text.
Ref platform(Call&) {
  const char* text = ZMRplatform();
  Ref bytes = check(PyBytes_FromString(text != nullptr ? text : ""));
  return bytes_to_string(bytes.get());
}

// Resolves a pattern to one file, picks the environment, reads with other threads running, and
// wraps the result in a Model. Until the Model constructor succeeds, the library model belongs to
// this function and each failing path must free it.
Ref read_model(Call& c) {
  PyObject* self = c[0];
  Ref modelname = filename_text(c[1]);
  Ref env = Ref::borrow(c[2]);
  // find() gives -1 for "absent" and 0 for a match at the start, so the result is compared with -1
  // and not tested for truth.
  auto holds = [&](const char* ch) {
    Ref pos = call_method(modelname.get(), ZSTR("find"), str(ch).get());
    Ref minus_one = from_long(-1);
    return check_rc(PyObject_RichCompareBool(pos.get(), minus_one.get(), Py_NE)) == 1;
  };
  // Only * and ? start a file search. A name such as "a[1].mps" has neither and is taken
  // literally, though glob would read the brackets as a pattern.
  if (holds("*") || holds("?")) {
    Ref glob = global("glob");
    Ref matches = call_method(glob.get(), ZSTR("glob"), modelname.get());
    if (check_size(PyObject_Length(matches.get())) == 0) {
      Ref notice = check(PyNumber_Add(ZSTR("No file matching '"), modelname.get()));
      notice = check(PyNumber_Add(notice.get(), ZSTR("' found")));
      print(notice.get());
      raise_zemlor(0, "Unable to read model");
    }
    // With several matches the first in glob's order is read and the others are ignored; glob does
    // not sort its result.
    modelname = check(PySequence_GetItem(matches.get(), 0));
  }
  // Done after the pattern search, so a pattern without a match fails without starting the default
  // environment.
  if (env.get() == Py_None) env = call_method(self, names::getdefaultenv());
  ZMRenv* cenv = env_handle(env.get());
  // Must outlive the read, since name may point into these bytes.
  Ref name_bytes = filename_to_bytes(modelname.get());
  const char* name = library_text(name_bytes.get());
  ZMRmodel* model = nullptr;
  // The file may block (a pipe): other threads run meanwhile.
  int rc = released_env_call(env.get(), [&](ZMRenv* e) { return ZMRreadmodel(e, name, &model); });
  if (rc != 0) {
    // The code is not passed on: the environment's text says what failed.
    Ref text = env_error_text(cenv);
    raise_zemlor(0, text.get());
  }
  // A read that reports success but hands over no model gives None.
  if (model == nullptr) return none();
  // The capsule has no destructor: dropping it does not free the model, which is why the failure
  // paths below call ZMRfreemodel themselves.
  Ref capsule = Ref::steal(PyCapsule_New(model, nullptr, nullptr));
  if (!capsule) {
    ZMRfreemodel(model);
    throw PyErrorSet{};
  }
  try {
    Ref model_class = global("Model");
    return call_kw(model_class.get(), {}, {{ZSTR("cmodel"), capsule.get()}, {ZSTR("env"), env.get()}});
  } catch (...) {
    // The new model is ours to free until a Model has taken it. Whether
    // none took it or a half-made one holds it, it goes now: the emptied
    // capsule keeps any holder from reaching it again.
    keeping_pending([&] {
      // Null when a half-made Model's dispose() already freed it.
      if (ZMRmodel* left = pointer_of<ZMRmodel>(capsule.get())) {
        // Emptied before the free, so that the capsule never holds a pointer to freed memory.
        empty_capsule(capsule.get());
        ZMRfreemodel(left);
      }
    });
    throw;
  }
}

// Prints what _getmodels finds, one "name : model" line each, with the same limit to the top level
// of __main__.
Ref list_models(Call& c) {
  deprecation_warning("The models() function is deprecated");
  Ref pairs = call_method(c[0], ZSTR("_getmodels"));
  if (check_size(PyObject_Length(pairs.get())) == 0) {
    print(ZSTR("No models currently loaded"));
    return none();
  }
  print(ZSTR("Currently loaded models:"));
  Ref iter = check(PyObject_GetIter(pairs.get()));
  while (Ref pair = Ref::steal(PyIter_Next(iter.get()))) {
    Ref name = check(PySequence_GetItem(pair.get(), 0));
    Ref model = check(PySequence_GetItem(pair.get(), 1));
    Ref line = check(PyUnicode_FromFormat("%S : %S", name.get(), model.get()));
    print(line.get());
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  return none();
}

// Does nothing without a default, so it may be called repeatedly, as when cleanup follows an
// explicit call. The attribute is cleared only after close() returns: if that raises, the default
// stays in place. Afterwards _getdefaultenv can create a new one.
Ref dispose_default_env(Call& c) {
  PyObject* self = c[0];
  Ref current = getattr(self, ZSTR("_defaultenv"));
  if (current.get() == Py_None) return none();
  call_method(current.get(), ZSTR("close"));
  setattr(self, ZSTR("_defaultenv"), Py_None);
  return none();
}

// ---- Module-level functions ----

Ref the_zemlor() { return global("zemlor"); }

// Prints the __doc__ attribute as it is, so an object without documentation prints None. An
// explicit None argument gives the overview, as no argument does.
Ref help(Call& c) {
  PyObject* argument = c[0];
  if (argument == Py_None) {
    Ref text = str(docs::zemlor::help_overview);
    print(text.get());
    return none();
  }
  Ref doc = getattr(argument, ZSTR("__doc__"));
  print(doc.get());
  return none();
}

// The outcome depends on how many parameter names match: several are listed, a single one has its
// help text printed, and none is an error. The default environment supplies the names, so asking
// for help may start it, or fail where it may not be started.
Ref param_help(Call& c) {
  PyObject* paramname = c[0];
  Ref env = default_env(true);
  Ref names = env_detail::param_list(env.get(), paramname);
  // Without a name, the general parameter documentation is shown through the module's help
  // function.
  if (paramname == Py_None) {
    Ref help_function = global("help");
    Ref param_const = global("ParamConstClass");
    call(help_function.get(), param_const.get());
    return none();
  }
  // The macro does not check its argument, so param_list has to return a real list.
  Py_ssize_t n = PyList_GET_SIZE(names.get());
  if (n > 1) {
    Ref listed = check(PyObject_Str(names.get()));
    Ref line = check(PyUnicode_FromFormat("Matching parameters: %U", listed.get()));
    print(line.get());
    return none();
  }
  if (n == 1) {
    PyObject* name = PyList_GET_ITEM(names.get(), 0);
    if (PyUnicode_Check(name)) {
      // A single match without a row in the help table falls through to the same error as no
      // match.
      std::optional<std::string> text = docs::param_help::row_text(utf8(name));
      if (text) {
        Ref shown = str(*text);
        print(shown.get());
        return none();
      }
    }
  }
  Ref text = check(PyNumber_Add(ZSTR("No help found for parameter "), paramname));
  raise_zemlor(0, text.get());
}

// The command's exit status is dropped; the caller gets None.
Ref system_command(Call& c) {
  deprecation_warning("zemlorpy.system() is deprecated, use os.system() instead");
  Ref os = global("os");
  call_method(os.get(), ZSTR("system"), c[0]);
  return none();
}

Ref get_param_info(Call& c) {
  Ref env = default_env(true);
  Ref info = env_detail::param_info(env.get(), c[0]);
  if (info.get() == Py_None) return info;
  // Keeps items 0 to 5. A longer sequence loses its tail, and a shorter one is returned whole,
  // without an error.
  return check(PySequence_GetSlice(info.get(), 0, 6));
}

}  // namespace

// Once cleanup has set the flag, a thread calling this never returns; the thread that ran cleanup
// passes, so it can finish the exit. Before that, the call costs one atomic load.
void park_if_exiting() {
  if (!g_exiting.load() || PyThread_get_thread_ident() == g_exit_thread.load()) return;
  // Looped because each sleep ends after an hour.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

ZEMLORPY_TOPIC(zemlor) {
  // The functions above look these modules up by bound name when they run: read_model needs glob,
  // get_models needs inspect and sys, deprecation_warning needs warnings. Dropping a binding would
  // show up only at such a call.
  import_and_bind("fnmatch");
  import_and_bind("glob");
  import_and_bind("inspect");
  import_and_bind("sys");
  import_and_bind("logging");
  Ref atexit = import_and_bind("atexit");
  import_and_bind("warnings");
  {
    // "from collections.abc import Iterable" binds only the one name.
    Ref module = check(PyImport_ImportModule("collections.abc"));
    Ref iterable = getattr(module.get(), "Iterable");
    bind("Iterable", iterable.get());
  }
  // allow_defaultenv reads the variable's name from this binding, but the error texts spell it
  // out; a change of name has to reach both.
  bind("ALLOW_DEFAULTENV_VAR", str("ZEMLORPY_ALLOW_DEFAULTENV").get());

  ClassBuilder cls("zemlor", {}, docs::zemlor::zemlor_class);
  // These class attributes are the state shared by the methods: interactive() sets the first,
  // _getdefaultenv and disposeDefaultEnv change the second, and _cleanup sets the third.
  cls.data("__interactive", Py_False);
  cls.data("_defaultenv", Py_None);
  cls.data("_exiting", Py_False);
  cls.classmethod({.name = "interactive",
                   .impl =
                       [](Call& c) {
                         setattr(c[0], names::interactive(), Py_True);
                         return none();
                       },
                   .params = {"self"},
                   .doc = docs::zemlor::interactive});
  cls.staticmethod({.name = "_allow_defaultenv", .impl = allow_defaultenv});
  // With create left out, a call makes the default environment if there is none; passing False
  // only asks for an existing one.
  cls.classmethod({.name = "_getdefaultenv",
                   .impl = get_default_env,
                   .params = {"self", "create"},
                   .defaults = {py_bool(true)}});
  cls.classmethod({.name = "_getmodels", .impl = get_models, .params = {"self"}});
  {
    // The registration's result (the function itself) is what the class keeps.
    Ref handler = make_function({.name = "_cleanup", .impl = cleanup}, "zemlor.");
    // Registered while the class is being built. atexit runs its handlers last in, first out, so
    // those registered later run before this one, while the default environment is still open.
    Ref registered = call_method(atexit.get(), ZSTR("register"), handler.get());
    cls.member("_cleanup", registered.get());
  }
  cls.classmethod({.name = "version", .impl = version, .params = {"self"}, .doc = docs::zemlor::version});
  cls.classmethod({.name = "platform", .impl = platform, .params = {"self"}, .doc = docs::zemlor::platform});
  cls.classmethod({.name = "_iscontainer",
                   .impl = [](Call&) { return from_long(ZMRisContainer()); },
                   .params = {"self"}});
  cls.classmethod({.name = "read",
                   .impl = read_model,
                   .params = {"self", "modelname", "env"},
                   .defaults = {none()},
                   .doc = docs::zemlor::zemlor_read});
  cls.classmethod(
      {.name = "models", .impl = list_models, .params = {"self"}, .doc = docs::zemlor::zemlor_models});
  cls.classmethod({.name = "disposeDefaultEnv",
                   .impl = dispose_default_env,
                   .params = {"self"},
                   .doc = docs::zemlor::zemlor_disposeDefaultEnv});
  cls.build();

  auto def = [](FunctionDef d) {
    // Taken before d is moved from on the next line.
    const char* name = d.name;
    Ref f = make_function(std::move(d));
    bind(name, f.get());
  };
  def({.name = "help",
       .impl = help,
       .params = {"argument"},
       .defaults = {none()},
       .doc = docs::zemlor::help});
  def({.name = "paramHelp",
       .impl = param_help,
       .params = {"paramname"},
       .defaults = {none()},
       .doc = docs::zemlor::paramHelp});
  def({.name = "system", .impl = system_command, .params = {"command"}, .doc = docs::zemlor::system});
  // Forwards to the class method. An omitted env arrives as None, which read_model replaces with
  // the default environment.
  def({.name = "read",
       .impl =
           [](Call& c) {
             Ref zemlor = the_zemlor();
             return call_method(zemlor.get(), ZSTR("read"), c[0], c[1]);
           },
       .params = {"filename", "env"},
       .defaults = {none()},
       .doc = docs::zemlor::read});
  def({.name = "models",
       .impl =
           [](Call&) {
             Ref zemlor = the_zemlor();
             return call_method(zemlor.get(), ZSTR("models"));
           },
       .doc = docs::zemlor::models});
  def({.name = "disposeDefaultEnv",
       .impl =
           [](Call&) {
             Ref zemlor = the_zemlor();
             return call_method(zemlor.get(), ZSTR("disposeDefaultEnv"));
           },
       .doc = docs::zemlor::disposeDefaultEnv});
  def({.name = "getParamInfo",
       .impl = get_param_info,
       .params = {"paramname"},
       .doc = docs::zemlor::getParamInfo});
  // This and the three functions after it hand their arguments to the method of the same name on
  // the default environment and return its result. They ask for that environment at each call, so
  // they go on working after disposeDefaultEnv. Other environments are not addressed here.
  def({.name = "setParam",
       .impl =
           [](Call& c) {
             Ref env = default_env(true);
             return call_method(env.get(), ZSTR("setParam"), c[0], c[1]);
           },
       .params = {"paramname", "newvalue"},
       .doc = docs::zemlor::setParam});
  def({.name = "resetParams",
       .impl =
           [](Call&) {
             Ref env = default_env(true);
             return call_method(env.get(), ZSTR("resetParams"));
           },
       .doc = docs::zemlor::resetParams});
  def({.name = "readParams",
       .impl =
           [](Call& c) {
             Ref env = default_env(true);
             return call_method(env.get(), ZSTR("readParams"), c[0]);
           },
       .params = {"filename"},
       .doc = docs::zemlor::readParams});
  def({.name = "writeParams",
       .impl =
           [](Call& c) {
             Ref env = default_env(true);
             return call_method(env.get(), ZSTR("writeParams"), c[0]);
           },
       .params = {"filename"},
       .doc = docs::zemlor::writeParams});
}

}  // namespace zemlorpy
