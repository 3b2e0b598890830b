// The batch-attribute table and the handle-level batch calls the core owns.
#include "attr_table.h"
#include "batch.h"
#include "env.h"
#include "errors.h"
#include "trace.h"

using namespace libzemlor;

namespace {

// Turns a name into its table row for the calls below. On failure it files the message through
// batch_fail, leaves the error in `code` and returns null, so callers test the row and pass `code`
// on.
const BatchAttrInfo* batch_attr(Batch& batch, const char* name, int& code) {
  // Tested before the lookup because find_batch_attr takes a string_view, which must not be built
  // from a null pointer.
  if (name == nullptr) {
    code = batch_fail(batch, ZMR_ERROR_NULL_ARGUMENT, "No attribute name");
    return nullptr;
  }
  const BatchAttrInfo* info = find_batch_attr(name);
  if (info == nullptr) {
    code =
        batch_fail(batch, ZMR_ERROR_UNKNOWN_ATTRIBUTE, std::string("Unknown batch attribute '") + name + "'");
    return nullptr;
  }
  code = 0;
  return info;
}

}  // namespace

extern "C" {

ZMR_API int ZMRgetnumbatchattributes(ZMRenv* env) {
  trace::record("ZMRgetnumbatchattributes");
  // The result is a count, so an unknown environment yields 0 rather than an error code.
  return registry::find_env(env) == nullptr ? 0 : batch_attr_count();
}

ZMR_API int ZMRgetbatchattrname(ZMRenv* handle, int index, char** nameP) {
  trace::record("ZMRgetbatchattrname", "%d", index);
  Env* env = registry::find_env(handle);
  const BatchAttrInfo* info = env == nullptr ? nullptr : batch_attr_at(index);
  return answer_row_name(env, info, "Batch attribute", index, nameP);
}

ZMR_API ZMRenv* ZMRgetbatchenv(ZMRbatch* handle) {
  trace::record("ZMRgetbatchenv");
  Batch* batch = registry::find_batch(handle);
  // The environment stays the batch's own: ~Batch retires it, so the pointer must not be used once
  // the batch is gone.
  return batch == nullptr ? nullptr : batch->env_shell;
}

ZMR_API int ZMRfreebatch(ZMRbatch* handle) {
  trace::record("ZMRfreebatch");
  // Without a batch there is no environment to file a message on, so the bare code is the whole
  // answer.
  if (registry::find_batch(handle) == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  registry::retire(handle);
  return 0;
}

ZMR_API int ZMRgetbatchattrflags(ZMRbatch* handle, const char* attrname, int* flagsP) {
  trace::record("ZMRgetbatchattrflags", "%s", attrname);
  Batch* batch = registry::find_batch(handle);
  if (batch == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const BatchAttrInfo* info = batch_attr(*batch, attrname, code);
  if (info == nullptr) return code;
  // The flags join type code and read-only bit: a read-only Int gives 1 | 0x10 = 17, a read-only
  // String 3 | 0x10 = 19.
  if (flagsP != nullptr) *flagsP = static_cast<int>(info->flags);
  return 0;
}

// The value reads always write a defined value: the module does not test
// their codes.
ZMR_API int ZMRgetbatchintattr(ZMRbatch* handle, const char* attrname, int* valueP) {
  trace::record("ZMRgetbatchintattr", "%s", attrname);
  if (valueP != nullptr) *valueP = 0;
  Batch* batch = registry::find_batch(handle);
  if (batch == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const BatchAttrInfo* info = batch_attr(*batch, attrname, code);
  if (info == nullptr) return code;
  if (info->type != AttrType::Int) {
    return batch_fail(*batch, ZMR_ERROR_INVALID_ARGUMENT,
                      std::string("Batch attribute ") + info->name + " is not an integer");
  }
  // Any Int row other than BatchStatus reads as error_code, so a further Int attribute needs its
  // own branch here.
  if (valueP != nullptr) {
    *valueP = info->index == batch_attr_index(BatchAttrId::BatchStatus) ? batch->status : batch->error_code;
  }
  return 0;
}

ZMR_API int ZMRgetbatchstrattr(ZMRbatch* handle, const char* attrname, char** valueP) {
  trace::record("ZMRgetbatchstrattr", "%s", attrname);
  // Static because the caller keeps the pointer after the return; all calls share this one buffer,
  // so nobody may write to it or free it.
  static char empty[] = "";
  if (valueP != nullptr) *valueP = empty;
  Batch* batch = registry::find_batch(handle);
  if (batch == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const BatchAttrInfo* info = batch_attr(*batch, attrname, code);
  if (info == nullptr) return code;
  if (info->type != AttrType::String) {
    return batch_fail(*batch, ZMR_ERROR_INVALID_ARGUMENT,
                      std::string("Batch attribute ") + info->name + " is not a text");
  }
  if (valueP != nullptr) {
    // Bound by reference so that the pointer handed out leads into the batch's own string, not a
    // local copy. It holds until that string changes or the batch is destroyed, and the caller
    // must not free it.
    const std::string& text =
        info->index == batch_attr_index(BatchAttrId::BatchID) ? batch->id : batch->error_message;
    *valueP = const_cast<char*>(text.c_str());
  }
  return 0;
}

}  // extern "C"
