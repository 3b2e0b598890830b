// ErrorConstClass: the library's error codes. It has no write guard: an
// assignment on its instance is stored there and hides the class's code.
#include "codes.h"
#include "docs/constants_docs.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

namespace zemlorpy {

ZEMLORPY_TOPIC(errorconst) {
  ClassBuilder cls("ErrorConstClass", {}, docs::ErrorConstClass);
  for (const codes::ErrorCode& code : codes::errors) {
    if (!code.in_error_namespace) continue;
    Ref value = from_long(code.value);
    cls.data(code.name, value.get());
  }
  cls.build();
}

}  // namespace zemlorpy
