// The name tables and parameter help handed to the binding
// (include/zemlor_tables.h), read off the library's own tables.
#include "param_help.h"
#include "param_table.h"
#include "zemlor_tables.h"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace libzemlor;

namespace {

// Each row of the two .def files shrinks to its quoted name and a comma, so an index counts
// through the attributes first and the batch attributes after them.
#define ZMR_ATTR(name, ...) #name,
#define ZMR_BATCH_ATTR(name, ...) #name,
constexpr const char* attribute_names[] = {
#include "attributes.def"
#include "batch_attributes.def"
};

// Every help row rendered once, on first need.
const std::vector<std::pair<std::string_view, std::string>>& rendered_help() {
  // Built once, even when threads race to the first call, and never changed afterwards: the text
  // pointers handed out by ZMRtables_paramhelp stay valid until the process exits.
  static const std::vector<std::pair<std::string_view, std::string>> rows = [] {
    std::vector<std::pair<std::string_view, std::string>> all;
    for (std::size_t k = 0; k < param_help::kRowCount; ++k) {
      const param_help::Row* row = param_help::row_at(k);
      if (row != nullptr) all.emplace_back(row->name, param_help::render(*row));
    }
    return all;
  }();
  return rows;
}

}  // namespace

extern "C" {

ZMR_API int ZMRtables_numparams(void) { return param_count(); }

ZMR_API const char* ZMRtables_paramname(int i) {
  const ParamInfo* info = param_at(i);
  return info == nullptr ? nullptr : info->name;
}

ZMR_API int ZMRtables_numattrs(void) { return static_cast<int>(std::size(attribute_names)); }

ZMR_API const char* ZMRtables_attrname(int i) {
  return i >= 0 && i < ZMRtables_numattrs() ? attribute_names[i] : nullptr;
}

ZMR_API const char* ZMRtables_paramhelp(const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& [row_name, text] : rendered_help()) {
    // An exact comparison, case included, unlike find_param: a name in another case gets nullptr,
    // as does a parameter without a help row.
    if (row_name == name) return text.c_str();
  }
  return nullptr;
}

}  // extern "C"
