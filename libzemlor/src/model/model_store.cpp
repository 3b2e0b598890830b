// The model store: creation, copies, pending updates and deletions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "attr_access.h"
#include "entry.h"
#include "errors.h"
#include "model.h"
#include "trace.h"
#include "zemlor_test.h"

namespace libzemlor {

void ModelDeleter::operator()(Model* model) const { std::default_delete<Model>()(model); }

// ---- TextColumn ----

std::string_view TextColumn::view(std::size_t i) const {
  if (i >= slots_.size() || slots_[i] == 0) return {};
  const std::uint64_t slot = slots_[i];
  return {text_.data() + (slot >> kLengthBits), static_cast<std::size_t>(slot & kMaxLength)};
}

const char* TextColumn::c_str(std::size_t i) const {
  if (i >= slots_.size() || slots_[i] == 0) return "";
  return text_.data() + (slots_[i] >> kLengthBits);
}

std::uint64_t TextColumn::append(std::string_view v, std::vector<char>& to) {
  if (v.empty()) return 0;
  const std::size_t at = to.size();
  // Every text the library accepts is far shorter than a slot can record,
  // and an arena of 2^40 bytes is out of reach: either limit is reported as
  // running out of memory, which every entry point already handles.
  if (v.size() > kMaxLength || at >= kMaxOffset) throw std::bad_alloc();
  const std::size_t need = at + v.size() + 1;
  if (need > to.capacity()) to.reserve(std::max(need, 2 * to.capacity()));
  to.insert(to.end(), v.begin(), v.end());
  to.push_back('\0');
  return static_cast<std::uint64_t>(at) << kLengthBits | v.size();
}

void TextColumn::drop(std::uint64_t slot) {
  if (slot != 0) waste_ += static_cast<std::size_t>(slot & kMaxLength) + 1;
}

void TextColumn::set(std::size_t i, std::string_view v, std::size_t size) {
  if (slots_.empty()) {
    if (v.empty()) return;
    slots_.resize(size);
  } else if (slots_.size() < size) {
    slots_.resize(size);
  }
  // A text taken from this very arena would move while it is appended.
  if (!v.empty() && v.data() >= text_.data() && v.data() < text_.data() + text_.size()) {
    const std::string copy(v);
    set(i, copy, size);
    return;
  }
  const std::uint64_t old = slots_[i];
  // Appended before the old text is counted as waste: a failure leaves the
  // column as it was (apart from unused capacity).
  slots_[i] = append(v, text_);
  drop(old);
  rewrite_if_wasteful();
}

void TextColumn::resize(std::size_t size) {
  if (slots_.empty()) return;
  for (std::size_t i = size; i < slots_.size(); ++i) drop(slots_[i]);
  slots_.resize(size);
  rewrite_if_wasteful();
}

void TextColumn::reserve_text(std::size_t bytes) {
  // Exact for one large addition; still geometric over many small ones.
  if (text_.capacity() - text_.size() < bytes)
    text_.reserve(std::max(text_.size() + bytes, text_.capacity() + text_.capacity() / 2));
}

void TextColumn::rewrite_if_wasteful() {
  if (waste_ > 4096 && waste_ > text_.size() / 2) rewrite(nullptr, slots_.size());
}

void TextColumn::rewrite(const std::vector<int>* remap, std::size_t new_size) {
  std::vector<std::uint64_t> slots(new_size, 0);
  std::vector<char> text;
  text.reserve(text_.size() - waste_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    std::size_t to = i;
    if (remap != nullptr) {
      if (i >= remap->size() || (*remap)[i] < 0) continue;
      to = static_cast<std::size_t>((*remap)[i]);
    }
    if (to < new_size) slots[to] = append(view(i), text);
  }
  text_ = std::move(text);
  slots_ = std::move(slots);
  waste_ = 0;
}

void TextColumn::keep(const std::vector<int>& remap, std::size_t new_size) {
  if (slots_.empty()) return;
  rewrite(&remap, new_size);
}

void TextColumn::clear() {
  text_ = {};
  slots_ = {};
  waste_ = 0;
}

// ---- AttrColumn ----

void AttrColumn::set_num(std::size_t i, double v, std::size_t size) {
  if (nums.empty()) {
    if (v == num_default) return;
    nums.assign(size, num_default);
  } else if (nums.size() < size) {
    nums.resize(size, num_default);
  }
  nums[i] = v;
}

void AttrColumn::set_str(std::size_t i, std::string_view v, std::size_t size) { strs.set(i, v, size); }

void AttrColumn::resize(std::size_t size) {
  if (!nums.empty()) nums.resize(size, num_default);
  strs.resize(size);
}

namespace {

template <class T, class Allocator>
void compact(std::vector<T, Allocator>& v, const std::vector<int>& remap, std::size_t new_size) {
  if (v.empty()) return;
  std::size_t n = std::min(v.size(), remap.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (remap[i] >= 0 && static_cast<std::size_t>(remap[i]) != i) v[remap[i]] = std::move(v[i]);
  }
  v.resize(new_size);
}

}  // namespace

void AttrColumn::keep(const std::vector<int>& remap, std::size_t new_size) {
  compact(nums, remap, new_size);
  strs.keep(remap, new_size);
}

// ---- term normalisation and value checks ----

bool is_nan(double v) { return std::isnan(v); }

bool bad_coefficient(double v) { return std::isnan(v) || std::fabs(v) >= kInfinity; }

double clamp_infinite(double v) {
  if (v >= kInfinity) return kInfinity;
  if (v <= -kInfinity) return -kInfinity;
  return v;
}

void normalise_terms(std::vector<int>& ind, std::vector<double>& val) {
  const std::size_t n = ind.size();
  if (n == 0) return;
  // Small inputs: quadratic scan is cheaper than a hash table.
  std::size_t out = 0;
  if (n <= 16) {
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t j = 0;
      while (j < out && ind[j] != ind[k]) ++j;
      if (j < out) {
        val[j] += val[k];
      } else {
        ind[out] = ind[k];
        val[out] = val[k];
        ++out;
      }
    }
  } else {
    std::unordered_map<int, std::size_t> first;
    first.reserve(n * 2);
    for (std::size_t k = 0; k < n; ++k) {
      auto [it, fresh] = first.try_emplace(ind[k], out);
      if (fresh) {
        ind[out] = ind[k];
        val[out] = val[k];
        ++out;
      } else {
        val[it->second] += val[k];
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < out; ++k) {
    if (val[k] == 0.0) continue;  // NaN != 0.0, so NaN stays
    ind[kept] = ind[k];
    val[kept] = val[k];
    ++kept;
  }
  ind.resize(kept);
  val.resize(kept);
}

namespace {

// Variable numbers from which normalise_checked_terms hashes a row's terms
// instead of keeping a slot per variable.
constexpr std::size_t kMaxTermSlots = std::size_t{1} << 16;

// Sums repeated (non-negative) indices into their first occurrence, moving
// the first occurrences to the front in order; returns their count. An
// open-addressing table of at least twice the terms holds each first
// occurrence's position + 1.
std::size_t merge_hashed(std::vector<int>& ind, std::vector<double>& val) {
  const std::size_t n = ind.size();
  int bits = 4;
  while ((std::size_t{1} << bits) < 2 * n) ++bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  std::vector<std::uint32_t> table(mask + 1, 0);
  std::size_t out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int v = ind[k];
    std::size_t h = (static_cast<std::uint32_t>(v) * 0x9E3779B1u) >> (32 - bits);
    for (;;) {
      const std::uint32_t at = table[h];
      if (at == 0) {
        table[h] = static_cast<std::uint32_t>(out + 1);
        ind[out] = v;
        val[out] = val[k];
        ++out;
        break;
      }
      if (ind[at - 1] == v) {
        val[at - 1] += val[k];
        break;
      }
      h = (h + 1) & mask;
    }
  }
  return out;
}

}  // namespace

void normalise_checked_terms(std::vector<int>& slots, int bound, std::vector<int>& ind,
                             std::vector<double>& val) {
  if (ind.size() <= 16) {
    normalise_terms(ind, val);
    return;
  }
  std::size_t out = 0;
  if (static_cast<std::size_t>(bound) > kMaxTermSlots) {
    // Slots for every variable would outlive the call as megabytes of
    // scratch on a large model: the row's own terms are hashed instead.
    out = merge_hashed(ind, val);
  } else {
    if (slots.size() < static_cast<std::size_t>(bound)) slots.resize(static_cast<std::size_t>(bound), -1);
    for (std::size_t k = 0; k < ind.size(); ++k) {
      int& slot = slots[ind[k]];
      if (slot < 0) {
        slot = static_cast<int>(out);
        ind[out] = ind[k];
        val[out] = val[k];
        ++out;
      } else {
        val[slot] += val[k];
      }
    }
    for (std::size_t k = 0; k < out; ++k) slots[ind[k]] = -1;
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < out; ++k) {
    if (val[k] == 0.0) continue;
    ind[kept] = ind[k];
    val[kept] = val[k];
    ++kept;
  }
  ind.resize(kept);
  val.resize(kept);
}

namespace {

std::uint64_t pair_key(const QTerm& t) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.row)) << 32) |
         static_cast<std::uint32_t>(t.col);
}

// Adds term k into the earlier term `first` of the same pair. Callers visit
// a pair's terms in input order, so sums run from left to right.
void merge_into_first(std::vector<QTerm>& terms, std::vector<unsigned char>& dropped, std::uint32_t first,
                      std::uint32_t k) {
  terms[first].val += terms[k].val;
  dropped[k] = 1;
}

// Groups by the smaller index with a counting sort, then finds repeated
// larger indices within a group through a table indexed by that index: two
// linear passes when the indices span a range comparable to the term count.
// The scatter carries each term's larger index, position and value, so the
// merge reads one group's terms side by side rather than all over `terms`.
void merge_by_buckets(std::vector<QTerm>& terms, std::vector<unsigned char>& dropped, int row_lo,
                      std::size_t row_span, int col_lo, std::size_t col_span) {
  struct Entry {
    int col;
    std::uint32_t pos;  // the top bit marks a first occurrence that took others in
    double val;
  };
  constexpr std::uint32_t kMerged = 0x80000000u;  // positions stay below 2^31
  const std::size_t n = terms.size();
  auto row_of = [row_lo](const QTerm& t) { return static_cast<std::size_t>(std::int64_t{t.row} - row_lo); };
  auto col_of = [col_lo](int col) { return static_cast<std::size_t>(std::int64_t{col} - col_lo); };
  std::vector<std::uint32_t> end(row_span + 1, 0);
  for (const QTerm& t : terms) ++end[row_of(t) + 1];
  for (std::size_t r = 1; r <= row_span; ++r) end[r] += end[r - 1];
  // A stable scatter: within a group the terms stay in input order.
  std::vector<Entry> entries(n);
  for (std::size_t k = 0; k < n; ++k) {
    const QTerm& t = terms[k];
    entries[end[row_of(t)]++] = Entry{t.col, static_cast<std::uint32_t>(k), t.val};
  }
  std::vector<int> first(col_span, -1);
  std::size_t begin = 0;
  for (std::size_t r = 0; r < row_span; ++r) {
    const std::size_t stop = end[r];
    if (stop - begin > 1) {
      for (std::size_t p = begin; p < stop; ++p) {
        int& slot = first[col_of(entries[p].col)];
        if (slot < 0) {
          slot = static_cast<int>(p);
        } else {
          Entry& into = entries[static_cast<std::size_t>(slot)];
          into.val += entries[p].val;
          into.pos |= kMerged;
          dropped[entries[p].pos] = 1;
        }
      }
      for (std::size_t p = begin; p < stop; ++p) {
        int& slot = first[col_of(entries[p].col)];
        if (slot < 0) continue;
        Entry& e = entries[static_cast<std::size_t>(slot)];
        if ((e.pos & kMerged) != 0) terms[e.pos & ~kMerged].val = e.val;
        slot = -1;
      }
    }
    begin = stop;
  }
}

// A few terms: comparing each with the earlier survivors is cheapest.
void merge_by_scanning(std::vector<QTerm>& terms, std::vector<unsigned char>& dropped) {
  const std::size_t n = terms.size();
  for (std::size_t k = 1; k < n; ++k) {
    for (std::size_t j = 0; j < k; ++j) {
      if (dropped[j] == 0 && terms[j].row == terms[k].row && terms[j].col == terms[k].col) {
        merge_into_first(terms, dropped, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k));
        break;
      }
    }
  }
}

// Indices spread far beyond the term count: sort (pair, position) instead.
void merge_by_sorting(std::vector<QTerm>& terms, std::vector<unsigned char>& dropped) {
  const std::size_t n = terms.size();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(n);
  for (std::size_t k = 0; k < n; ++k) keyed[k] = {pair_key(terms[k]), static_cast<std::uint32_t>(k)};
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t g = 0; g < n;) {
    std::size_t e = g + 1;
    while (e < n && keyed[e].first == keyed[g].first)
      merge_into_first(terms, dropped, keyed[g].second, keyed[e++].second);
    g = e;
  }
}

}  // namespace

void normalise_qterms(std::vector<QTerm>& terms) {
  const std::size_t n = terms.size();
  if (n == 0) return;
  // One pass puts the smaller index first and finds out whether the pairs
  // are already strictly increasing: then no pair repeats and only zeros can
  // go, which makes a second normalisation of the same terms cheap.
  bool increasing = true;
  int row_lo = terms[0].row, row_hi = row_lo, col_lo = terms[0].col, col_hi = col_lo;
  std::uint64_t previous = 0;
  for (std::size_t k = 0; k < n; ++k) {
    QTerm& t = terms[k];
    if (t.row > t.col) std::swap(t.row, t.col);
    const std::uint64_t key = pair_key(t);
    if (k > 0 && key <= previous) increasing = false;
    previous = key;
    row_lo = std::min(row_lo, t.row);
    row_hi = std::max(row_hi, t.row);
    col_lo = std::min(col_lo, t.col);
    col_hi = std::max(col_hi, t.col);
  }
  std::vector<unsigned char> dropped;
  if (!increasing) {
    dropped.assign(n, 0);
    const std::size_t row_span = static_cast<std::size_t>(static_cast<std::int64_t>(row_hi) - row_lo + 1);
    const std::size_t col_span = static_cast<std::size_t>(static_cast<std::int64_t>(col_hi) - col_lo + 1);
    if (n <= 16) {
      merge_by_scanning(terms, dropped);
    } else if (row_span + col_span <= 4 * n) {
      merge_by_buckets(terms, dropped, row_lo, row_span, col_lo, col_span);
    } else {
      merge_by_sorting(terms, dropped);
    }
  }
  // Survivors keep the order of their first occurrence; zero sums go (NaN
  // compares unequal to zero and stays).
  std::size_t kept = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if ((!dropped.empty() && dropped[k] != 0) || terms[k].val == 0.0) continue;
    terms[kept++] = terms[k];
  }
  terms.resize(kept);
}

// ---- entry helpers ----

namespace {

// The checks of a lookup on a model already found: freed on request, or
// inside a long call on another thread.
Model* usable(Model* model, int& code) {
  if (model == nullptr || model->free_requested) {
    code = ZMR_ERROR_NULL_ARGUMENT;
    return nullptr;
  }
  if (model->busy.load(std::memory_order_acquire) && model->solving_thread != std::this_thread::get_id()) {
    code = model->fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, model->busy_text());
    return nullptr;
  }
  code = 0;
  return model;
}

}  // namespace

Model* lookup_model(ZMRmodel* handle, int& code) { return usable(registry::find_model(handle), code); }

const char* kind_noun(Kind kind) {
  switch (kind) {
    case Kind::Var:
      return "variable";
    case Kind::Constr:
      return "linear constraint";
    case Kind::SOS:
      return "SOS constraint";
    case Kind::QConstr:
      return "quadratic constraint";
    case Kind::GenConstr:
      return "general constraint";
  }
  return "element";
}

bool is_mip(const Model& m) {
  if (m.st(Kind::SOS).updated > 0 || m.st(Kind::GenConstr).updated > 0) return true;
  for (int j = 0; j < m.st(Kind::Var).updated; ++j) {
    if (m.vtype[j] != 'C') return true;
  }
  return false;
}

namespace {
thread_local CallLock* t_call_locks = nullptr;
}

bool CallLock::take(Model& model) {
  if (!model.call_mutex.try_lock()) return false;
  mutex_ = &model.call_mutex;
  if (!listed_) {
    outer_ = t_call_locks;
    t_call_locks = this;
    listed_ = true;
  }
  return true;
}

void CallLock::release() {
  if (mutex_ == nullptr) return;
  mutex_->unlock();
  mutex_ = nullptr;
}

void CallLock::release_all(Model& model) {
  for (CallLock* l = t_call_locks; l != nullptr; l = l->outer_) {
    if (l->mutex_ == &model.call_mutex) l->release();
  }
}

// Locks live on the stack, so the list is popped in the order it grew.
CallLock::~CallLock() {
  release();
  if (listed_) t_call_locks = outer_;
}

Model* lookup_model(ZMRmodel* handle, int& code, CallLock& lock) {
  // Polled rather than waited for, because the holder may be a thread
  // whose long call on this model has begun meanwhile: the lookup then
  // refuses instead of waiting for the end of a solve. (A timed wait would
  // do too, but the thread checker does not follow timed locks.)
  for (;;) {
    Model* model = lookup_model(handle, code);
    if (model == nullptr) return nullptr;
    if (!lock.take(*model)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    Model* again = lookup_model(handle, code);
    if (again == nullptr) lock.release();
    return again;
  }
}

ReadLock::~ReadLock() {
  if (mutex_ != nullptr) mutex_->unlock();
}

Model* lookup_model(ZMRmodel* handle, int& code, ReadLock& lock) {
  // As the form with a CallLock, but the lock is not put on the thread's
  // list: a read calls no user code, so no long call can begin on this
  // thread while it holds the lock, and nothing needs to give it up. Once
  // the lock is held, a long call cannot begin on another thread either:
  // the model is checked again where it stands, without a second search of
  // the registry (a model freed meanwhile by another thread is a misuse
  // that no search after the first one would make safe).
  for (;;) {
    Model* model = lookup_model(handle, code);
    if (model == nullptr) return nullptr;
    if (!model->call_mutex.try_lock()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    lock.mutex_ = &model->call_mutex;
    return usable(model, code);
  }
}

Model* lookup_source(ZMRmodel* handle, ZMRmodel** resultP, int& code, CallLock& lock) {
  if (resultP != nullptr) *resultP = nullptr;
  Model* model = lookup_model(handle, code, lock);
  if (model != nullptr && resultP == nullptr) {
    code = model->fail(ZMR_ERROR_NULL_ARGUMENT, "No model output pointer");
    return nullptr;
  }
  return model;
}

int check_sense(Model& model, char sense) {
  if (sense == '<' || sense == '>' || sense == '=') return 0;
  return model.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid sense (expected <, > or =)");
}

int check_name(Model& model, const char* name, std::size_t max_len) {
  if (name == nullptr) return 0;
  std::size_t len = std::strlen(name);
  if (len > max_len) {
    return model.fail(ZMR_ERROR_INVALID_ARGUMENT, "Name too long (" + std::to_string(len) +
                                                      " bytes, at most " + std::to_string(max_len) + ")");
  }
  return 0;
}

int check_indices(Model& model, Kind kind, int count, const int* ind) {
  const int total = model.st(kind).total;
  for (int k = 0; k < count; ++k) {
    if (ind[k] < 0 || ind[k] >= total) {
      return model.fail(ZMR_ERROR_INDEX_OUT_OF_RANGE, std::string("Index ") + std::to_string(ind[k]) +
                                                          " of a " + kind_noun(kind) + " out of range");
    }
  }
  return 0;
}

int check_array(Model& model, int count, const void* array, const char* what) {
  if (count < 0) {
    return model.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Negative count of ") + what);
  }
  if (count > 0 && array == nullptr) {
    return model.fail(ZMR_ERROR_NULL_ARGUMENT, std::string("No array of ") + what);
  }
  return 0;
}

// ---- Model ----

Model::~Model() {
  discard_aux_envs();
  for (ZMRcbdata* shell : cb_shells) registry::retire(shell);
  if (env_shell != nullptr) registry::retire(env_shell);
}

void Model::discard_aux_envs() {
  for (auto& [num, handle] : concurrent_envs) registry::retire(handle);
  for (auto& [num, handle] : multiobj_envs) registry::retire(handle);
  concurrent_envs.clear();
  multiobj_envs.clear();
}

int Model::fail(int code, std::string text) {
  std::lock_guard lock(error_mutex);
  last_error = std::move(text);
  return code;
}

int Model::fail_with_parent(int code, std::string text) {
  if (Env* parent = registry::find_env(parent_env)) parent->last_error = text;
  return fail(code, std::move(text));
}

std::size_t Model::num_nz() const {
  std::size_t n = 0;
  const int count = st(Kind::Constr).updated;
  for (int r = 0; r < count; ++r) n += rows[r].ind.size();
  return n;
}

const Model::ColumnView& Model::column_view() const {
  if (columns.valid) return columns;
  const int nvars = st(Kind::Var).updated;
  const int nrows = st(Kind::Constr).updated;
  ColumnView& cv = columns;
  cv.beg.assign(static_cast<std::size_t>(nvars) + 1, 0);
  for (int r = 0; r < nrows; ++r) {
    for (int j : rows[r].ind) ++cv.beg[static_cast<std::size_t>(j) + 1];
  }
  for (int j = 0; j < nvars; ++j) cv.beg[j + 1] += cv.beg[j];
  cv.ind.resize(cv.beg[nvars]);
  cv.val.resize(cv.beg[nvars]);
  std::vector<std::size_t> fill(cv.beg.begin(), cv.beg.end() - 1);
  for (int r = 0; r < nrows; ++r) {
    const StoredRow& row = rows[r];
    for (std::size_t k = 0; k < row.ind.size(); ++k) {
      std::size_t at = fill[row.ind[k]]++;
      cv.ind[at] = r;
      cv.val[at] = row.val[k];
    }
  }
  cv.valid = true;
  return cv;
}

std::uint64_t ChangeRecord::start() {
  static std::atomic<std::uint64_t> last{0};
  mark_ = ++last;
  beyond_ = false;
  objective_ = false;
  vars_.clear();
  constrs_.clear();
  return mark_;
}

int Model::append_vars(int n) {
  ElementState& vs = st(Kind::Var);
  const int first = vs.total;
  const std::size_t size = static_cast<std::size_t>(first) + n;
  for_each_var_array([size](auto& values, auto fill) { values.resize(size, fill); });
  vs.total = static_cast<int>(size);
  vs.names.resize(size);
  for (auto& [index, column] : vs.extra) column.resize(size);
  pending = true;
  return first;
}

int Model::append_row(const Row& row, char row_sense, double row_rhs) {
  settle_rows();
  ElementState& cs = st(Kind::Constr);
  const int at = cs.total;
  rows.push_back(StoredRow{Terms<int>(row.ind.data(), row.ind.data() + row.ind.size()),
                           Terms<double>(row.val.data(), row.val.data() + row.val.size())});
  sense.push_back(row_sense);
  rhs.push_back(row_rhs);
  cs.total = at + 1;
  cs.names.resize(cs.total);
  for (auto& [index, column] : cs.extra) column.resize(cs.total);
  pending = true;
  return at;
}

void Model::clear_user_hints() {
  static const AttrId kHints[] = {AttrId::Start,          AttrId::VarHintVal, AttrId::VarHintPri,
                                  AttrId::BranchPriority, AttrId::Lazy,       AttrId::Partition,
                                  AttrId::PStart,         AttrId::DStart};
  for (AttrId id : kHints) {
    const AttrInfo* info = &attr_info(id);
    auto& extra = st(static_cast<Kind>(info->kind)).extra;
    auto it = extra.find(info->index);
    if (it != extra.end()) it->second.clear();
  }
}

namespace {

// remap[old] = new number, or -1 for a deleted object; returns the new count.
int build_remap(const ElementState& s, std::vector<int>& remap) {
  remap.resize(static_cast<std::size_t>(s.total));
  int next = 0;
  for (int i = 0; i < s.total; ++i) {
    bool gone = static_cast<std::size_t>(i) < s.deleted.size() && s.deleted[i] != 0;
    remap[i] = gone ? -1 : next++;
  }
  return next;
}

void compact_state(ElementState& s, const std::vector<int>& remap, int new_count) {
  compact(s.ids, remap, static_cast<std::size_t>(new_count));
  s.names.keep(remap, static_cast<std::size_t>(new_count));
  for (auto& [index, column] : s.extra) column.keep(remap, static_cast<std::size_t>(new_count));
  s.deleted.clear();
  s.total = new_count;
}

// Removes the marked objects of a kind whose data is one record each, and
// renumbers the rest; false when none was marked.
template <class Record>
bool drop_deleted(ElementState& s, std::vector<Record>& records, std::vector<int>& remap) {
  if (!s.any_deleted()) return false;
  int n = build_remap(s, remap);
  compact(records, remap, n);
  compact_state(s, remap, n);
  return true;
}

// Drops deleted variables from a term list and renumbers the rest.
void remap_terms(std::vector<int>& ind, std::vector<double>* val, const std::vector<int>& remap) {
  std::size_t out = 0;
  for (std::size_t k = 0; k < ind.size(); ++k) {
    int to = remap[ind[k]];
    if (to < 0) continue;
    ind[out] = to;
    if (val != nullptr) (*val)[out] = (*val)[k];
    ++out;
  }
  ind.resize(out);
  if (val != nullptr) val->resize(out);
}

// The same for a stored row; a row whose variables all keep their numbers
// is left as it is (and so goes on borrowing its terms).
void remap_row(StoredRow& row, const std::vector<int>& remap) {
  const std::size_t n = row.ind.size();
  std::size_t k = 0;
  while (k < n && remap[row.ind[k]] == row.ind[k]) ++k;
  if (k == n) return;
  int* ind = row.ind.mutable_data();
  double* val = row.val.mutable_data();
  std::size_t out = k;
  for (; k < n; ++k) {
    const int to = remap[ind[k]];
    if (to < 0) continue;
    ind[out] = to;
    val[out] = val[k];
    ++out;
  }
  row.ind.shrink_to(out);
  row.val.shrink_to(out);
}

// Lets go of the memory rows borrowed from once no row borrows any more.
void drop_unused_row_blocks(Model& m) {
  if (m.row_blocks.empty()) return;
  for (const StoredRow& row : m.rows)
    if (row.ind.is_borrowed() || row.val.is_borrowed()) return;
  m.row_blocks.clear();
}

void remap_qterms(std::vector<QTerm>& terms, const std::vector<int>& remap) {
  std::size_t out = 0;
  for (const QTerm& t : terms) {
    int r = remap[t.row];
    int c = remap[t.col];
    if (r < 0 || c < 0) continue;
    terms[out++] = QTerm{r, c, t.val};
  }
  terms.resize(out);
}

void remap_scalar(int& var, bool& broken, const std::vector<int>& remap) {
  if (var < 0) return;
  var = remap[var];
  if (var < 0) broken = true;
}

void remap_keys(std::unordered_map<int, double>& m, const std::vector<int>& remap) {
  std::unordered_map<int, double> out;
  out.reserve(m.size());
  for (auto& [k, v] : m) {
    if (k < static_cast<int>(remap.size()) && remap[k] >= 0) out.emplace(remap[k], v);
  }
  m = std::move(out);
}

}  // namespace

namespace {

// Pending data from which an update hands the memory it releases back to
// the system: below it, the heap keeps its few free pages for reuse.
constexpr std::size_t kReturnMemoryFrom = std::size_t{1} << 20;

// About how many bytes the pending changes hold that the update releases
// (the queued operations' arrays, the row buffer's starts).
std::size_t pending_bytes(const Model& m) {
  std::size_t bytes = m.row_buffer.beg.capacity() * sizeof(std::size_t);
  for (const Op& op : m.ops) {
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, OpSetObjective>) {
            bytes += o.linear.ind.capacity() * 12 + o.q.capacity() * sizeof(QTerm);
          } else if constexpr (std::is_same_v<T, OpSetObjectiveN>) {
            bytes += o.linear.ind.capacity() * 12;
          } else if constexpr (std::is_same_v<T, OpElemWrite>) {
            bytes += o.ind.capacity() * 4 + o.nums.capacity() * 8;
          } else if constexpr (std::is_same_v<T, OpChgCoeffs>) {
            bytes += o.row.capacity() * 16;
          } else if constexpr (std::is_same_v<T, OpAddColumns>) {
            bytes += o.beg.capacity() * 4 + o.ind.capacity() * 12;
          }
        },
        op);
  }
  return bytes;
}

}  // namespace

int Model::update() {
  if (!pending) return 0;
  const bool return_memory = pending_bytes(*this) >= kReturnMemoryFrom;
  settle_rows();
  bool data_changed = false;
  for (int k = 1; k < kNumKinds; ++k) {
    if (state[k].total != state[k].updated) data_changed = true;
    // Removals and additions of kinds other than variables and linear
    // constraints: beyond what the record names (added variables and
    // constraints come after every held one, which a re-solve appends;
    // removed ones leave the held ones left in their order, which a
    // re-solve lines up by identity).
    const bool linear = k == static_cast<int>(Kind::Var) || k == static_cast<int>(Kind::Constr);
    const bool added = state[k].total != state[k].updated;
    if (!linear && (added || state[k].any_deleted())) changes.lose();
  }
  if (!pending_ranges.empty()) changes.lose();

  // Range variables follow every variable added in this cycle, in the
  // order of their rows.
  ElementState& cs = st(Kind::Constr);
  for (const PendingRange& pr : pending_ranges) {
    bool cancelled = static_cast<std::size_t>(pr.row) < cs.deleted.size() && cs.deleted[pr.row] != 0;
    if (cancelled) continue;
    int v = append_vars(1);
    lb[v] = pr.lower <= -kRangeUnbounded ? -kInfinity : pr.lower;
    ub[v] = pr.upper >= kRangeUnbounded ? kInfinity : pr.upper;
    const std::string_view row_name = cs.names.str(pr.row);
    std::string name = row_name.empty() ? "RgR" + std::to_string(pr.row) : "Rg" + std::string(row_name);
    st(Kind::Var).names.set_str(v, std::move(name), st(Kind::Var).total);
    rows[pr.row].ind.push_back(v);
    rows[pr.row].val.push_back(-1.0);
  }
  pending_ranges.clear();

  for (Op& op : ops) {
    if (apply_op(*this, op)) data_changed = true;
  }
  ops.clear();
  // Every element has its identity before the removals renumber them.
  for (int k = 1; k < kNumKinds; ++k) state[k].assign_ids();

  // Deletions, then renumbering. Variables go last so that rows being
  // removed are not rewritten for nothing.
  std::vector<int> remap;
  ElementState& cstate = st(Kind::Constr);
  const bool renumbered = cstate.any_deleted() || st(Kind::Var).any_deleted();
  if (cstate.any_deleted()) {
    data_changed = true;
    int n = build_remap(cstate, remap);
    compact(rows, remap, n);
    compact(sense, remap, n);
    compact(rhs, remap, n);
    for (Scenario& sc : scenarios) remap_keys(sc.rhs, remap);
    changes.renumber_constrs(remap);
    compact_state(cstate, remap, n);
  }
  if (drop_deleted(st(Kind::QConstr), qconstrs, remap)) data_changed = true;
  if (drop_deleted(st(Kind::SOS), sos, remap)) data_changed = true;
  if (drop_deleted(st(Kind::GenConstr), genconstrs, remap)) data_changed = true;
  ElementState& vstate = st(Kind::Var);
  if (vstate.any_deleted()) {
    data_changed = true;
    int n = build_remap(vstate, remap);
    for_each_var_array([&](auto& values, auto) { compact(values, remap, n); });
    for (StoredRow& row : rows) remap_row(row, remap);
    remap_qterms(q, remap);
    for (QConstr& qc : qconstrs) {
      remap_terms(qc.lind, &qc.lval, remap);
      remap_qterms(qc.q, remap);
    }
    for (SOS& s : sos) remap_terms(s.ind, &s.weight, remap);
    for (GenConstr& gc : genconstrs) {
      remap_terms(gc.vars, gc.type == ZMR_GENCONSTR_INDICATOR ? &gc.coefs : nullptr, remap);
      remap_scalar(gc.res, gc.broken, remap);
      remap_scalar(gc.x, gc.broken, remap);
      remap_scalar(gc.y, gc.broken, remap);
    }
    std::map<int, PwlObj> kept;
    for (auto& [var, points] : pwl) {
      if (remap[var] >= 0) kept.emplace(remap[var], std::move(points));
    }
    pwl = std::move(kept);
    for (Scenario& sc : scenarios) {
      remap_keys(sc.lb, remap);
      remap_keys(sc.ub, remap);
      remap_keys(sc.obj, remap);
    }
    changes.renumber_vars(remap);
    compact_state(vstate, remap, n);
  }
  if (renumbered) drop_unused_row_blocks(*this);

  for (int k = 1; k < kNumKinds; ++k) state[k].updated = state[k].total;
  // Views built for reads of the old data are rebuilt on the next read:
  // released now, they hold no memory while the model grows further.
  columns = ColumnView{};
  var_names = NameIndex{};
  constr_names = NameIndex{};
  num_obj_after = static_cast<int>(objectives.size());
  num_scen_after = static_cast<int>(scenarios.size());
  pending = false;
  if (data_changed) discard_results();
  if (return_memory) return_free_memory();
  return 0;
}

// ---- creation and copies ----

ZMRmodel* make_model(const Env& creator, ZMRenv* parent) {
  std::unique_ptr<Model, ModelDeleter> model(std::make_unique<Model>().release());
  model->env_shell = creator.clone(EnvRole::ModelCopy);
  model->parent_env = parent;
  Model* raw = model.get();
  ZMRmodel* shell = registry::add_model(std::move(model));
  raw->shell = shell;
  return shell;
}

ZMRmodel* copy_model(const Model& source, const Env& env_source, ZMRenv* parent) {
  ZMRmodel* shell = make_model(env_source, parent);
  Model& copy = *shell->model;
  static_cast<ModelData&>(copy) = static_cast<const ModelData&>(source);
  // Keep the updated state only: pending additions sit at the array ends.
  copy.pending_ranges.clear();
  for (int k = 1; k < kNumKinds; ++k) {
    ElementState& s = copy.state[k];
    s.deleted.clear();
    s.total = s.updated;
    // The copy's elements keep their identities: a copy lines up with its source.
    if (s.ids.size() > static_cast<std::size_t>(s.updated)) s.ids.resize(static_cast<std::size_t>(s.updated));
    s.names.resize(static_cast<std::size_t>(s.updated));
    for (auto& [index, column] : s.extra) column.resize(static_cast<std::size_t>(s.updated));
  }
  const std::size_t nv = static_cast<std::size_t>(copy.st(Kind::Var).updated);
  copy.for_each_var_array([nv](auto& values, auto) { values.resize(nv); });
  const std::size_t nc = static_cast<std::size_t>(copy.st(Kind::Constr).updated);
  copy.rows.resize(nc);
  copy.sense.resize(nc);
  copy.rhs.resize(nc);
  copy.qconstrs.resize(static_cast<std::size_t>(copy.st(Kind::QConstr).updated));
  copy.sos.resize(static_cast<std::size_t>(copy.st(Kind::SOS).updated));
  copy.genconstrs.resize(static_cast<std::size_t>(copy.st(Kind::GenConstr).updated));
  copy.num_obj_after = static_cast<int>(copy.objectives.size());
  copy.num_scen_after = static_cast<int>(copy.scenarios.size());
  return shell;
}

}  // namespace libzemlor

using namespace libzemlor;

namespace {

int delete_elements(const char* fn, ZMRmodel* handle, Kind kind, int numdel, int* ind) {
  trace::record(fn, "%d,%d", numdel, numdel > 0 && ind != nullptr ? ind[0] : -1);
  return guarded_model(handle, [&](Model& model) {
    int code = 0;
    if ((code = check_array(model, numdel, ind, "indices")) != 0) return code;
    if ((code = check_indices(model, kind, numdel, ind)) != 0) return code;
    if (numdel == 0) return 0;
    ElementState& s = model.st(kind);
    if (s.deleted.size() < static_cast<std::size_t>(s.total)) s.deleted.resize(s.total, 0);
    for (int k = 0; k < numdel; ++k) s.deleted[ind[k]] = 1;
    model.pending = true;
    return 0;
  });
}

}  // namespace

extern "C" {

ZMR_API int ZMRnewmodel(ZMRenv* envh, ZMRmodel** modelP, const char* Pname, int numvars, double* objv,
                        double* lbv, double* ubv, char* vtypev, char** varnames) {
  trace::record("ZMRnewmodel", "%s,%d", Pname == nullptr ? "" : Pname, numvars);
  if (modelP != nullptr) *modelP = nullptr;
  Env* env = registry::find_env(envh);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (modelP == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No model output pointer");
  if (!env->started) {
    return env->fail(ZMR_ERROR_INVALID_ARGUMENT, "Environment has not been started");
  }
  if (Pname != nullptr && std::strlen(Pname) > ZMR_MAX_NAMELEN) {
    return env->fail(ZMR_ERROR_INVALID_ARGUMENT, "Model name too long");
  }
  if (numvars < 0) return env->fail(ZMR_ERROR_INVALID_ARGUMENT, "Negative number of variables");
  ZMRmodel* shell = make_model(*env, envh);
  Model& model = *shell->model;
  model.model_name = Pname == nullptr ? "" : Pname;
  if (numvars > 0) {
    int code = 0;
    try {
      code = add_variables(model, numvars, 0, nullptr, nullptr, nullptr, objv, lbv, ubv, vtypev, varnames);
    } catch (const std::bad_alloc&) {
      code = model.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
    if (code == 0) code = model.update();
    if (code != 0) {
      env->last_error = model.last_error;
      registry::retire(shell);
      return code;
    }
  }
  *modelP = shell;
  return 0;
}

ZMR_API const char* ZMRgetmerrormsg(ZMRmodel* handle) {
  trace::record("ZMRgetmerrormsg");
  Model* model = registry::find_model(handle);
  if (model == nullptr) return kNoModelText;
  // A copy per thread: another thread may file a new text meanwhile.
  thread_local std::string copy;
  std::lock_guard lock(model->error_mutex);
  copy = model->last_error;
  return copy.c_str();
}

ZMR_API ZMRenv* ZMRgetenv(ZMRmodel* handle) {
  trace::record("ZMRgetenv");
  Model* model = registry::find_model(handle);
  return model == nullptr ? nullptr : model->env_shell;
}

ZMR_API int ZMRupdatemodel(ZMRmodel* handle) {
  trace::record("ZMRupdatemodel");
  return guarded_model(handle, [&](Model& model) -> int {
    // A running solve reads the updated data (and stores results by its
    // numbering), so even its own callback may not renumber it under it.
    if (model.busy.load(std::memory_order_acquire)) {
      return model.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS,
                        "Model is being optimized; update it after the solve");
    }
    try {
      return model.update();
    } catch (const std::bad_alloc&) {
      return model.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory while updating the model");
    }
  });
}

ZMR_API int ZMRfreemodel(ZMRmodel* handle) {
  trace::record("ZMRfreemodel");
  Model* model = registry::find_model(handle);
  if (model == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (model->busy.load(std::memory_order_acquire)) {
    // The solve frees it when it returns; the solving code checks this.
    model->free_requested = true;
    return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  }
  registry::retire(handle);
  return 0;
}

ZMR_API int ZMRreset(ZMRmodel* handle, int clearall) {
  trace::record("ZMRreset", "%d", clearall);
  return guarded_model(handle, [&](Model& model) {
    model.discard_results();
    // The next solve starts from scratch: not from the engine's last state.
    model.kept_solve.reset();
    if (clearall != 0) model.clear_user_hints();
    return 0;
  });
}

ZMR_API int ZMRdelvars(ZMRmodel* model, int numdel, int* ind) {
  return delete_elements("ZMRdelvars", model, Kind::Var, numdel, ind);
}

ZMR_API int ZMRdelconstrs(ZMRmodel* model, int numdel, int* ind) {
  return delete_elements("ZMRdelconstrs", model, Kind::Constr, numdel, ind);
}

ZMR_API int ZMRdelsos(ZMRmodel* model, int numdel, int* ind) {
  return delete_elements("ZMRdelsos", model, Kind::SOS, numdel, ind);
}

ZMR_API int ZMRdelqconstrs(ZMRmodel* model, int numdel, int* ind) {
  return delete_elements("ZMRdelqconstrs", model, Kind::QConstr, numdel, ind);
}

ZMR_API int ZMRdelgenconstrs(ZMRmodel* model, int numdel, int* ind) {
  return delete_elements("ZMRdelgenconstrs", model, Kind::GenConstr, numdel, ind);
}

ZMR_API int ZMRcopymodeltoenv(ZMRmodel* handle, ZMRenv* targetenv, ZMRmodel** copyP) {
  trace::record("ZMRcopymodeltoenv");
  return guarded_model(handle, [&](Model& model) {
    if (copyP == nullptr) return model.fail(ZMR_ERROR_NULL_ARGUMENT, "No model output pointer");
    const Env* env_source = &model.env();
    ZMRenv* parent = model.parent_env;
    if (targetenv != nullptr) {
      Env* target = registry::find_env(targetenv);
      if (target == nullptr) {
        return model.fail(ZMR_ERROR_NULL_ARGUMENT, "The target environment has been freed");
      }
      env_source = target;
      parent = targetenv;
    }
    try {
      ZMRmodel* copy = copy_model(model, *env_source, parent);
      *copyP = copy;
    } catch (const std::bad_alloc&) {
      return model.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
    return 0;
  });
}

ZMR_API int ZMRtest_total(ZMRmodel* handle, int kind) {
  Model* model = registry::find_model(handle);
  if (model == nullptr || kind < 1 || kind >= kNumKinds) return -1;
  return model->state[kind].total;
}

ZMR_API int ZMRtest_setsolution(ZMRmodel* handle, int n, const double* x, double objval) {
  Model* model = registry::find_model(handle);
  if (model == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (n < 0 || (n > 0 && x == nullptr)) return ZMR_ERROR_INVALID_ARGUMENT;
  model->results.clear();
  model->results.status = ZMR_OPTIMAL;
  model->results.sol_count = 1;
  model->results.element[attr_index(AttrId::X)].assign(x, x + n);
  model->results.scalar[attr_index(AttrId::ObjVal)] = objval;
  return 0;
}

ZMR_API int ZMRtest_holdcall(ZMRmodel* handle, int* entered, int* release) {
  if (entered == nullptr || release == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  return guarded_model(handle, [&](Model&) {
    std::atomic_ref<int>(*entered).store(1);
    while (std::atomic_ref<int>(*release).load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  });
}

ZMR_API int ZMRtest_haspending(ZMRmodel* handle) {
  Model* model = registry::find_model(handle);
  if (model == nullptr) return -1;
  return model->pending ? 1 : 0;
}

}  // extern "C"
