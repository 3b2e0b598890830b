// The dict watcher of the module (see dict_watch.h).
#include "dict_watch.h"

#include <cstdint>
#include <unordered_map>

namespace zemlorpy::containers {

#if PY_VERSION_HEX >= 0x030C0000

namespace {

DictChanged reported_to = nullptr;

int on_event(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
  if (reported_to != nullptr) reported_to(dict);
  return 0;
}

// The watcher id per interpreter (by its unique id, which is never used
// again), -1 where none was available.
std::unordered_map<std::int64_t, int>& watcher_ids() {
  static std::unordered_map<std::int64_t, int> ids;
  return ids;
}

}  // namespace

bool watch_dict(PyObject* dict, DictChanged on_change) {
  reported_to = on_change;
  const std::int64_t interp = PyInterpreterState_GetID(PyInterpreterState_Get());
  auto& ids = watcher_ids();
  auto found = ids.find(interp);
  if (found == ids.end()) {
    int id = PyDict_AddWatcher(on_event);
    if (id < 0) PyErr_Clear();
    found = ids.emplace(interp, id).first;
  }
  if (found->second < 0) return false;
  if (PyDict_Watch(found->second, dict) < 0) {
    PyErr_Clear();
    return false;
  }
  return true;
}

#else

bool watch_dict(PyObject*, DictChanged) { return true; }

#endif

}  // namespace zemlorpy::containers
