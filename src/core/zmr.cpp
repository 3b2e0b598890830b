// ZMR: the module's namespace of named constants, with the five
// sub-namespaces of attribute names, parameter names, callback codes, error
// codes and status codes. Its attributes are plain class attributes: ZMR has
// no write guard of its own.
#include "attrutil.h"
#include "codes.h"
#include "docs/constants_docs.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

#include <iterator>
#include <span>
#include <string>
#include <variant>

namespace zemlorpy {

namespace {

struct Constant {
  const char* name;
  // int, float, or a one-character text (senses and variable types)
  std::variant<long long, double, const char*> value;
};

// The constants that follow the status codes, in definition order; the
// error codes come after them from the shared table.
constexpr Constant before_errors[] = {
    {"BATCH_CREATED", 1LL},
    {"BATCH_SUBMITTED", 2LL},
    {"BATCH_ABORTED", 3LL},
    {"BATCH_FAILED", 4LL},
    {"BATCH_COMPLETED", 5LL},

    {"LESS_EQUAL", "<"},
    {"GREATER_EQUAL", ">"},
    {"EQUAL", "="},

    {"CONTINUOUS", "C"},
    {"BINARY", "B"},
    {"INTEGER", "I"},
    {"SEMICONT", "S"},
    {"SEMIINT", "N"},

    {"MINIMIZE", 1LL},
    {"MAXIMIZE", -1LL},

    {"SOS_TYPE1", 1LL},
    {"SOS_TYPE2", 2LL},

    {"GENCONSTR_MAX", 0LL},
    {"GENCONSTR_MIN", 1LL},
    {"GENCONSTR_ABS", 2LL},
    {"GENCONSTR_AND", 3LL},
    {"GENCONSTR_OR", 4LL},
    {"GENCONSTR_NORM", 5LL},
    {"GENCONSTR_INDICATOR", 6LL},
    {"GENCONSTR_PWL", 7LL},
    {"GENCONSTR_POLY", 8LL},
    {"GENCONSTR_EXP", 9LL},
    {"GENCONSTR_EXPA", 10LL},
    {"GENCONSTR_LOG", 11LL},
    {"GENCONSTR_LOGA", 12LL},
    {"GENCONSTR_POW", 13LL},
    {"GENCONSTR_SIN", 14LL},
    {"GENCONSTR_COS", 15LL},
    {"GENCONSTR_TAN", 16LL},
    {"GENCONSTR_LOGISTIC", 17LL},

    {"BASIC", 0LL},
    {"NONBASIC_LOWER", -1LL},
    {"NONBASIC_UPPER", -2LL},
    {"SUPERBASIC", -3LL},

    // The library's infinity and undefined marker: finite floats, not the
    // IEEE infinity.
    {"INFINITY", 1e100},
    {"UNDEFINED", 1e101},
    {"MAXINT", 2000000000LL},

    {"MAX_NAMELEN", 255LL},
    {"MAX_STRLEN", 512LL},
    {"MAX_TAGLEN", 10240LL},
    {"MAX_CONCURRENT", 64LL},

    {"DEFAULT_REMOTE_PORT", 61000LL},

    {"VERSION_MAJOR", 11LL},
    {"VERSION_MINOR", 0LL},
    {"VERSION_TECHNICAL", 3LL},
};

constexpr Constant after_errors[] = {
    {"CUTS_AUTO", -1LL},
    {"CUTS_OFF", 0LL},
    {"CUTS_CONSERVATIVE", 1LL},
    {"CUTS_AGGRESSIVE", 2LL},
    {"CUTS_VERYAGGRESSIVE", 3LL},

    {"PRESOLVE_AUTO", -1LL},
    {"PRESOLVE_OFF", 0LL},
    {"PRESOLVE_CONSERVATIVE", 1LL},
    {"PRESOLVE_AGGRESSIVE", 2LL},

    {"METHOD_NONE", -1LL},
    {"METHOD_AUTO", -1LL},
    {"METHOD_PRIMAL", 0LL},
    {"METHOD_DUAL", 1LL},
    {"METHOD_BARRIER", 2LL},
    {"METHOD_CONCURRENT", 3LL},
    {"METHOD_DETERMINISTIC_CONCURRENT", 4LL},
    {"METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX", 5LL},

    {"BARHOMOGENEOUS_AUTO", -1LL},
    {"BARHOMOGENEOUS_OFF", 0LL},
    {"BARHOMOGENEOUS_ON", 1LL},

    {"BARORDER_AUTOMATIC", -1LL},
    {"BARORDER_AMD", 0LL},
    {"BARORDER_NESTEDDISSECTION", 1LL},

    {"MIPFOCUS_BALANCED", 0LL},
    {"MIPFOCUS_FEASIBILITY", 1LL},
    {"MIPFOCUS_OPTIMALITY", 2LL},
    {"MIPFOCUS_BESTBOUND", 3LL},

    {"SIMPLEXPRICING_AUTO", -1LL},
    {"SIMPLEXPRICING_PARTIAL", 0LL},
    {"SIMPLEXPRICING_STEEPEST_EDGE", 1LL},
    {"SIMPLEXPRICING_DEVEX", 2LL},
    {"SIMPLEXPRICING_STEEPEST_QUICK", 3LL},

    {"VARBRANCH_AUTO", -1LL},
    {"VARBRANCH_PSEUDO_REDUCED", 0LL},
    {"VARBRANCH_PSEUDO_SHADOW", 1LL},
    {"VARBRANCH_MAX_INFEAS", 2LL},
    {"VARBRANCH_STRONG", 3LL},

    // Single bits, from the highest place down.
    {"PARTITION_EARLY", 16LL},
    {"PARTITION_ROOTSTART", 8LL},
    {"PARTITION_ROOTEND", 4LL},
    {"PARTITION_NODES", 2LL},
    {"PARTITION_CLEANUP", 1LL},

    {"PHASE_MIP_NOREL", 0LL},
    {"PHASE_MIP_SEARCH", 1LL},
    {"PHASE_MIP_IMPROVE", 2LL},

    {"FEASRELAX_LINEAR", 0LL},
    {"FEASRELAX_QUADRATIC", 1LL},
    {"FEASRELAX_CARDINALITY", 2LL},
};

static_assert(std::size(codes::status) + std::size(before_errors) + std::size(codes::errors) +
                      std::size(after_errors) ==
                  148,
              "ZMR binds 148 plain constants");

Ref constant_value(const Constant& constant) {
  if (const auto* i = std::get_if<long long>(&constant.value)) return from_long(*i);
  if (const auto* d = std::get_if<double>(&constant.value)) return from_double(*d);
  return str(std::get<const char*>(constant.value));
}

void bind_constants(ClassBuilder& cls, std::span<const Constant> constants) {
  for (const Constant& constant : constants) {
    Ref value = constant_value(constant);
    cls.data(constant.name, value.get());
  }
}

// Calls the class bound under class_name in the module (looked up now, when
// the class body runs) and binds the instance under both names.
void bind_namespace(ClassBuilder& cls, const char* lower, const char* capitalised, const char* class_name,
                    bool callback_arguments = false) {
  Ref klass = global(class_name);
  Ref instance = callback_arguments ? call(klass.get(), Py_None, Py_None) : call(klass.get());
  cls.data(lower, instance.get());
  cls.data(capitalised, instance.get());
}

}  // namespace

ZEMLORPY_TOPIC(zmr) {
  bind("_attrlist", make_attrlist_function().get());
  ClassBuilder cls("ZMR", {}, docs::ZMR);
  bind_namespace(cls, "attr", "Attr", "AttrConstClass");
  bind_namespace(cls, "param", "Param", "ParamConstClass");
  // The one call of another subsystem's code during start-up: the
  // dispatcher's constructor, with no model and no user function.
  bind_namespace(cls, "callback", "Callback", "CallbackClass", true);
  bind_namespace(cls, "error", "Error", "ErrorConstClass");
  bind_namespace(cls, "status", "Status", "StatusConstClass");

  for (const codes::Code& code : codes::status) {
    Ref value = from_long(code.value);
    cls.data(code.name, value.get());
  }
  bind_constants(cls, before_errors);
  for (const codes::ErrorCode& code : codes::errors) {
    Ref value = from_long(code.value);
    cls.data((std::string("ERROR_") + code.name).c_str(), value.get());
  }
  bind_constants(cls, after_errors);
  cls.build();
}

}  // namespace zemlorpy
