/*
 * Expands the attribute and batch attribute definition lists into constant arrays, has the
 * compiler check them, and answers lookups by position or by name. The raw arrays exist at compile
 * time, so a row that breaks a rule stops the build rather than failing at run time. Lookups don't
 * use the raw arrays: on first use each is copied into an index object that numbers the rows and,
 * for batch attributes, fills in the flags. The pointers handed out point into those copies, which
 * callers share and can't modify.
 */
#include "attr_table.h"

#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "model.h"
#include "name_index.h"

namespace libzemlor {
namespace {

// The row macros paste a column's short token onto a prefix to reach these constants, so STR in
// the type column becomes type_STR and then AttrType::String. The prefix keeps columns apart that
// use the same token: BASIS is a data class in one column and a value rule in another. A token
// with no constant here fails to compile.
constexpr AttrType type_CHAR = AttrType::Char;
constexpr AttrType type_INT = AttrType::Int;
constexpr AttrType type_DBL = AttrType::Double;
constexpr AttrType type_STR = AttrType::String;

constexpr AttrKind kind_MODEL = AttrKind::Model;
constexpr AttrKind kind_VAR = AttrKind::Var;
constexpr AttrKind kind_CONSTR = AttrKind::Constr;
constexpr AttrKind kind_SOS = AttrKind::SOS;
constexpr AttrKind kind_QCONSTR = AttrKind::QConstr;
constexpr AttrKind kind_GENCONSTR = AttrKind::GenConstr;

constexpr AttrData data_MODEL = AttrData::Model;
constexpr AttrData data_SOLVE = AttrData::Solve;
constexpr AttrData data_SOLUTION = AttrData::Solution;
constexpr AttrData data_DUAL = AttrData::Dual;
constexpr AttrData data_BASIS = AttrData::Basis;
constexpr AttrData data_SENSITIVITY = AttrData::Sensitivity;
constexpr AttrData data_RAY = AttrData::Ray;
constexpr AttrData data_FARKAS = AttrData::Farkas;
constexpr AttrData data_IIS = AttrData::IIS;
constexpr AttrData data_BARRIER = AttrData::Barrier;
constexpr AttrData data_PRESOLVE = AttrData::Presolve;
constexpr AttrData data_TUNE = AttrData::Tune;

constexpr AttrSelector selector_NONE = AttrSelector::None;
constexpr AttrSelector selector_OBJNUMBER = AttrSelector::ObjNumber;
constexpr AttrSelector selector_SCENARIONUMBER = AttrSelector::ScenarioNumber;
constexpr AttrSelector selector_SOLUTIONNUMBER = AttrSelector::SolutionNumber;

constexpr AttrSource source_FIELD = AttrSource::Field;
constexpr AttrSource source_COLUMN = AttrSource::Column;
constexpr AttrSource source_COUNT = AttrSource::Count;
constexpr AttrSource source_STAT = AttrSource::Stat;
constexpr AttrSource source_RESULT = AttrSource::Result;

constexpr AttrValues values_ANY = AttrValues::Any;
constexpr AttrValues values_NAME = AttrValues::Name;
constexpr AttrValues values_TAG = AttrValues::Tag;
constexpr AttrValues values_OBJ = AttrValues::Obj;
constexpr AttrValues values_VTYPE = AttrValues::VType;
constexpr AttrValues values_SENSE = AttrValues::Sense;
constexpr AttrValues values_BASIS = AttrValues::Basis;
constexpr AttrValues values_SIGN = AttrValues::Sign;
constexpr AttrValues values_NUMOBJ = AttrValues::NumObj;
constexpr AttrValues values_NUMSCEN = AttrValues::NumScen;
constexpr AttrValues values_TOL = AttrValues::Tol;
constexpr AttrValues values_FORCE = AttrValues::Force;

constexpr double default_ZERO = 0.0;
constexpr double default_AUTO = -1.0;
constexpr double default_UNDEF = kUndefined;

// The initializers are positional and must follow the member order of AttrInfo. Swapping two enum
// columns wouldn't compile, but settable and keep both become bool, so swapping those would go
// unnoticed by the type system. The final 0 is a placeholder for index, which Index sets later.
#define ZMR_ATTR(name, type, kind, settable, data, selector, source, values, dflt, keep) \
  AttrInfo{#name,                                                                        \
           type_##type,                                                                  \
           kind_##kind,                                                                  \
           (settable) != 0,                                                              \
           data_##data,                                                                  \
           selector_##selector,                                                          \
           source_##source,                                                              \
           values_##values,                                                              \
           default_##dflt,                                                               \
           (keep) != 0,                                                                  \
           0},
constexpr AttrInfo raw_attrs[] = {
#include "attributes.def"
};

// Flags and index start at zero here; BatchIndex and Index fill them in on the run-time copy.
#define ZMR_BATCH_ATTR(name, type) BatchAttrInfo{#name, type_##type, 0u, 0},
constexpr BatchAttrInfo raw_batch_attrs[] = {
#include "batch_attributes.def"
};

constexpr int kAttrCount = static_cast<int>(std::size(raw_attrs));
constexpr int kBatchAttrCount = static_cast<int>(std::size(raw_batch_attrs));

// Names must stay apart from case across both tables: batch names are looked
// up in their own table, but a batch name answering as an attribute (or the
// reverse) would confuse the module's listings.
constexpr bool names_unique_ignoring_case() {
  for (int i = 0; i < kAttrCount; ++i) {
    std::string_view a = raw_attrs[i].name;
    // Index::find turns away names with a leading underscore before searching, so an attribute
    // spelled that way could never be found.
    if (a.empty() || a.front() == '_') return false;
    // Starting at i + 1 compares each pair of attributes once and never a row with itself.
    for (int j = i + 1; j < kAttrCount; ++j) {
      if (equal_ignoring_case(a, raw_attrs[j].name)) return false;
    }
    for (const BatchAttrInfo& b : raw_batch_attrs) {
      if (equal_ignoring_case(a, b.name)) return false;
    }
  }
  return true;
}

constexpr bool solution_data_is_read_only() {
  // Settable attributes must be readable after a write without a solve,
  // except the basis, which a write provides.
  for (const AttrInfo& a : raw_attrs) {
    if (a.settable && a.data != AttrData::Model && a.data != AttrData::Basis) return false;
  }
  return true;
}

// The columns must agree: what a read finds, what a write accepts and what
// a write discards.
constexpr bool columns_agree() {
  for (const AttrInfo& a : raw_attrs) {
    const bool element = a.kind != AttrKind::Model;
    // This holds in one direction only: a row of class Model may still take its value from Result.
    if (a.data != AttrData::Model && a.source != AttrSource::Result) return false;
    if (a.source == AttrSource::Column && !(element && a.settable)) return false;
    if ((a.source == AttrSource::Count || a.source == AttrSource::Stat) && a.settable) return false;
    // Only Column rows have elements that can be unwritten, so a nonzero default such as -1 on
    // another source would have no meaning.
    if (a.default_value != 0.0 && a.source != AttrSource::Column) return false;
    if (a.keeps_results && !a.settable) return false;
    const bool text_values = a.values == AttrValues::Name || a.values == AttrValues::Tag;
    // String rows need a Name or Tag rule and other types must not have one. A String row with ANY
    // gives text_values false and is rejected, as is an Int row with TAG.
    if (a.type == AttrType::String ? !text_values : text_values) return false;
  }
  return true;
}

// The one place the number of attributes is written, so that a row added to
// or taken from attributes.def is a change made on purpose; the tests read
// the number from the library or from the table.
static_assert(kAttrCount == 176,
              "attributes.def holds 176 rows: a row added or taken away changes this count");
static_assert(kBatchAttrCount == 4, "the batch attribute table holds 4 attributes");
static_assert(names_unique_ignoring_case(), "attribute names must differ apart from case");
static_assert(solution_data_is_read_only(), "settable attributes are model data");
static_assert(columns_agree(), "the Source, Values, Default and Keep columns disagree with the others");

// These lengths are template arguments of Index, so they have to be computable at compile time.
constexpr std::size_t kLongestName = longest_name(raw_attrs);
constexpr std::size_t kLongestBatchName = longest_name(raw_batch_attrs);

// A table's rows, numbered, with their case-insensitive name lookup.
template <typename Info, int N, std::size_t Longest>
struct Index {
  std::array<Info, N> rows{};
  CaseFoldedIndex<N, Longest> names;

  explicit Index(const Info (&raw)[N]) : names(raw) {
    for (int i = 0; i < N; ++i) {
      rows[i] = raw[i];
      // The stored number equals the position, so the row returned by attr_at(5) has index 5.
      rows[i].index = i;
    }
  }

  const Info* find(std::string_view name) const {
    // No name starts with '_': probes such as __array__ and __deepcopy__
    // are answered before any hashing.
    if (!name.empty() && name.front() == '_') return nullptr;
    // The result is used directly as a position in rows, which works because names was built from
    // the same array in the same order. A negative result means no match.
    const int at = names.find(name);
    return at < 0 ? nullptr : &rows[at];
  }
};

const Index<AttrInfo, kAttrCount, kLongestName>& attr_rows() {
  // Built on the first call; the language guarantees that concurrent first callers wait for one
  // construction.
  static const Index<AttrInfo, kAttrCount, kLongestName> instance(raw_attrs);
  return instance;
}

struct BatchIndex : Index<BatchAttrInfo, kBatchAttrCount, kLongestBatchName> {
  BatchIndex() : Index(raw_batch_attrs) {
    // Type codes go up to 3 and so stay clear of the 0x10 bit: an Int attribute gets 0x11 and a
    // String one 0x13.
    for (BatchAttrInfo& b : rows) b.flags = static_cast<unsigned>(b.type) | BATCH_ATTR_FLAG_READ_ONLY;
  }
};

const BatchIndex& batch_index() {
  static const BatchIndex instance;
  return instance;
}

}  // namespace

int attr_count() { return kAttrCount; }

// The range check makes negative numbers and the count itself return nullptr. attr_info
// dereferences this result without a test, so each AttrId must be the position of an existing row.
const AttrInfo* attr_at(int index) {
  if (index < 0 || index >= kAttrCount) return nullptr;
  return &attr_rows().rows[index];
}

const AttrInfo* find_attr(std::string_view name) { return attr_rows().find(name); }

int batch_attr_count() { return kBatchAttrCount; }

const BatchAttrInfo* batch_attr_at(int index) {
  if (index < 0 || index >= kBatchAttrCount) return nullptr;
  return &batch_index().rows[index];
}

// Searches the batch table alone, so the name of a model or element attribute returns nullptr
// here.
const BatchAttrInfo* find_batch_attr(std::string_view name) { return batch_index().find(name); }

}  // namespace libzemlor
