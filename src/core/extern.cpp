// The text helpers through which every text reaches the library.
#include "capsule.h"
#include "runtime/function.h"
#include "runtime/module.h"

namespace zemlorpy {

// Both functions pass their one argument to a shared C++ conversion and return its result
// unchanged. The check for a NUL inside the text comes later, when library_text opens the bytes
// for a library call.
ZEMLORPY_TOPIC(extern_) {
  import_and_bind("os");
  Ref to_bytes = make_function({.name = "_stringtobytes",
                                .impl = [](Call& c) { return string_to_bytes(c[0]); },
                                .params = {"string_in"}});
  bind("_stringtobytes", to_bytes.get());
  Ref to_string = make_function({.name = "_bytestostring",
                                 .impl = [](Call& c) { return bytes_to_string(c[0]); },
                                 .params = {"bytes_in"}});
  bind("_bytestostring", to_string.get());
}

}  // namespace zemlorpy
