// StatusConstClass: the optimization status codes, behind a write guard.
#include "codes.h"
#include "constant_guard.h"
#include "docs/constants_docs.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

namespace zemlorpy {

ZEMLORPY_TOPIC(statusconst) {
  ClassBuilder cls("StatusConstClass", {}, docs::StatusConstClass);
  cls.method(constant_write_guard("Modifying Zemlor status constant not allowed"));
  for (const codes::Code& code : codes::status) {
    Ref value = from_long(code.value);
    cls.data(code.name, value.get());
  }
  cls.build();
}

}  // namespace zemlorpy
