// The dict watcher of the module (see dict_watch.h).
#include "dict_watch.h"

#include "runtime/compat.h"

#include <cstdint>
#include <unordered_map>

namespace zemlorpy {

#if PY_VERSION_HEX >= 0x030C0000

namespace {

DictChanged reported_to = nullptr;
unsigned long long changes = 1;

int on_event(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
  ++changes;
  if (reported_to != nullptr) reported_to(dict);
  return 0;
}

// The watcher id per interpreter (by its unique id, which is never used
// again), -1 where none was available.
std::unordered_map<std::int64_t, int>& watcher_ids() {
  static std::unordered_map<std::int64_t, int> ids;
  return ids;
}

// The watcher of the running interpreter, registered on first use; -1
// when the interpreter has none left. The last answer is kept.
int watcher() {
  static std::int64_t last_interp = -1;
  static int last_id = -1;
  const std::int64_t interp = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interp == last_interp) return last_id;
  auto& ids = watcher_ids();
  auto found = ids.find(interp);
  if (found == ids.end()) {
    int id = PyDict_AddWatcher(on_event);
    if (id < 0) PyErr_Clear();
    found = ids.emplace(interp, id).first;
  }
  last_interp = interp;
  last_id = found->second;
  return last_id;
}

bool start_watching(PyObject* dict) {
  const int id = watcher();
  if (id < 0) return false;
  if (PyDict_Watch(id, dict) < 0) {
    PyErr_Clear();
    return false;
  }
  return true;
}

}  // namespace

bool watch_dict(PyObject* dict, DictChanged on_change) {
  reported_to = on_change;
  return start_watching(dict);
}

unsigned long long dict_stamp(PyObject* dict) { return start_watching(dict) ? changes : 0; }

unsigned long long dict_stamp_again(PyObject*) { return changes; }

#else

bool watch_dict(PyObject*, DictChanged) { return true; }

unsigned long long dict_stamp(PyObject* dict) { return compat::dict_version(dict); }

unsigned long long dict_stamp_again(PyObject* dict) { return compat::dict_version(dict); }

#endif

}  // namespace zemlorpy
