// The write guard of the constant namespaces whose instances refuse every
// assignment (attribute names, parameter names, status codes).
#pragma once

#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/zemlor_error.h"

#include <source_location>

namespace zemlorpy {

// __setattr__(self, name, value): stores nothing and raises ZemlorError(0,
// text), the text being the function's closure data. The exception class is
// looked up when the guard runs, so the guard may be made before it exists.
inline FunctionDef constant_write_guard(const char* text,
                                        std::source_location where = std::source_location::current()) {
  return FunctionDef{.name = "__setattr__",
                     .impl = [](Call& c) -> Ref { raise_zemlor(0, c.func->data); },
                     .params = {"self", "name", "value"},
                     .data = str(text),
                     .where = where};
}

}  // namespace zemlorpy
