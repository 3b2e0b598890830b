// The model store: the master copy of a model's data, with the pending
// changes that wait for ZMRupdatemodel.
//
// Numbering. Every element kind keeps its objects in arrays in "pre-update"
// order: the updated objects first, then the pending additions in call
// order. A pending addition's array position is therefore its provisional
// number, and the numbers stay stable for the whole cycle because deletions
// only mark objects until the update. Reads see the first `updated` entries.
//
// Update order: range variables are appended and linked to their rows, the
// queued operations run in call order, then marked objects are removed and
// the survivors renumbered.
//
// Reading the model for a solve: call update() first; then every array
// holds exactly st(kind).updated entries of updated data. Rows hold
// normalised terms (no repeats, no zeros) by variable number; the quadratic
// objective is q (no 1/2 factor: value = sum q.val * x_row * x_col); range
// rows are ordinary '=' rows with a -1 entry on their range variable.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <map>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "attr_table.h"
#include "env.h"
#include "handles.h"
#include "zemlor_c.h"

namespace libzemlor {

inline constexpr double kInfinity = ZMR_INFINITY;
inline constexpr double kUndefined = ZMR_UNDEFINED;
// Bounds of a range row at or beyond this count as unbounded.
inline constexpr double kRangeUnbounded = ZMR_RANGE_UNBOUNDED;

enum class Kind : int { Var = 1, Constr = 2, SOS = 3, QConstr = 4, GenConstr = 5 };
inline constexpr int kNumKinds = 6;  // indexed by Kind, slot 0 unused

// Texts of one kind of element, by element number, in one character arena:
// each stored text is followed by a NUL (readers hand out C strings) and
// an element's slot packs the text's arena offset with its length. A
// column on which nothing was ever set holds nothing at all; a text that
// is replaced or dropped leaves its old bytes behind until the waste
// outweighs the texts in use, when the arena is rewritten. Pointers and
// views handed out stay valid until the column next changes.
class TextColumn {
 public:
  bool empty() const { return slots_.empty(); }
  std::size_t size() const { return slots_.size(); }
  std::string_view view(std::size_t i) const;
  // The text as a C string ("" when none is set).
  const char* c_str(std::size_t i) const;
  // Stores text i, growing the column to `size` elements first if needed.
  void set(std::size_t i, std::string_view v, std::size_t size);
  void resize(std::size_t size);
  // Makes room for `bytes` more text (and terminators) at once, so that a
  // call adding many texts does not leave the arena's growth slack behind.
  void reserve_text(std::size_t bytes);
  void keep(const std::vector<int>& remap, std::size_t new_size);  // compaction
  void clear();

 private:
  static constexpr int kLengthBits = 24;
  static constexpr std::uint64_t kMaxLength = (std::uint64_t{1} << kLengthBits) - 1;
  static constexpr std::uint64_t kMaxOffset = std::uint64_t{1} << (64 - kLengthBits);

  // Appends v and its terminator; the slot of v (0 for an empty text).
  static std::uint64_t append(std::string_view v, std::vector<char>& to);
  void drop(std::uint64_t slot);
  void rewrite_if_wasteful();
  void rewrite(const std::vector<int>* remap, std::size_t new_size);

  std::vector<char> text_;
  std::vector<std::uint64_t> slots_;  // offset << kLengthBits | length; 0: no text
  std::size_t waste_ = 0;             // bytes of the arena no slot points at
};

// Values of one element attribute that has no dedicated storage. Empty
// storage means every element has the default, so unused attributes cost
// nothing on large models. Chars and ints are held exactly as doubles.
struct AttrColumn {
  double num_default = 0.0;
  std::vector<double> nums;
  TextColumn strs;

  double num(std::size_t i) const { return nums.empty() ? num_default : nums[i]; }
  std::string_view str(std::size_t i) const { return strs.view(i); }
  const char* c_str(std::size_t i) const { return strs.c_str(i); }
  void set_num(std::size_t i, double v, std::size_t size);
  void set_str(std::size_t i, std::string_view v, std::size_t size);
  void resize(std::size_t size);
  void keep(const std::vector<int>& remap, std::size_t new_size);  // compaction
  void clear() {
    nums.clear();
    strs.clear();
  }
};

// Names (and other texts) of one kind, stored only once one is set.
using NameColumn = AttrColumn;

// Bookkeeping shared by every element kind.
struct ElementState {
  int updated = 0;            // objects visible to reads and counts
  int total = 0;              // updated plus pending additions (array sizes)
  std::vector<char> deleted;  // by pre-update number; empty: none marked
  NameColumn names;
  // Columns of the kind's other stored attributes, by attribute index.
  std::map<int, AttrColumn> extra;
  // The identity of each updated element: a serial of its kind, given at
  // the update that made it and never given again, kept across removals and
  // copies, so that a solve can line up the problem it held with the next.
  std::vector<std::uint64_t> ids;
  std::uint64_t next_id = 0;

  bool any_deleted() const { return !deleted.empty(); }
  // How a message names element i: its name in quotes, or its number where
  // it has none (users know their elements by name, seldom by number).
  // Built by append: operator+ on a literal and a temporary made GCC 12
  // warn of an unbounded copy (-Wstringop-overflow) that cannot happen.
  std::string reference(int i) const {
    const std::string_view name = names.str(static_cast<std::size_t>(i));
    if (name.empty()) return std::to_string(i);
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('\'');
    out.append(name);
    out.push_back('\'');
    return out;
  }
  // Gives each element added since the last update its identity.
  void assign_ids() {
    ids.reserve(static_cast<std::size_t>(total));
    while (ids.size() < static_cast<std::size_t>(total)) ids.push_back(next_id++);
  }
};

struct Row {
  std::vector<int> ind;
  std::vector<double> val;
};

// The terms of one stored linear row: like a vector of T, except that the
// terms may be borrowed from a block of memory the model keeps (the row
// buffer or a block lent by the module, see Model::row_blocks), so that an
// update turns a million buffered rows into stored ones without a
// million allocations. Reads never copy; every change first gives the row
// terms of its own (copy on write), and so does a copy of the row.
template <class T>
class Terms {
  static_assert(std::is_trivially_copyable_v<T>, "terms are copied as bytes");

 public:
  Terms() = default;
  Terms(const T* first, const T* last) { assign(first, last); }
  Terms(const Terms& other) { assign(other.begin(), other.end()); }
  Terms(Terms&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  Terms& operator=(const Terms& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  Terms& operator=(Terms&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~Terms() { release(); }

  // Terms that stay where they are; the caller keeps the memory alive (and
  // unchanged) for as long as the row reads it.
  static Terms borrowed(const T* first, std::size_t count) {
    Terms t;
    if (count > 0) {
      t.data_ = const_cast<T*>(first);
      t.size_ = checked_size(count);
    }
    return t;
  }
  bool is_borrowed() const { return capacity_ == 0 && data_ != nullptr; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](std::size_t k) const { return data_[k]; }

  void assign(const T* first, const T* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n > capacity_ || is_borrowed()) {
      Terms fresh;
      fresh.reallocate(n);
      *this = std::move(fresh);
    }
    if (n > 0) std::memmove(data_, first, n * sizeof(T));
    size_ = static_cast<std::uint32_t>(n);
  }
  void set(std::size_t k, T v) { mutable_data()[k] = v; }
  void push_back(T v) {
    if (size_ >= capacity_) reallocate(size_ < 4 ? 4 : 2 * static_cast<std::size_t>(size_));
    data_[size_++] = v;
  }
  void erase(const T* at) {
    const std::size_t k = static_cast<std::size_t>(at - data_);
    T* d = mutable_data();
    std::memmove(d + k, d + k + 1, (size_ - k - 1) * sizeof(T));
    --size_;
  }
  // Shortens the terms (longer ones are refused: nothing grows this way).
  void shrink_to(std::size_t n) {
    if (n >= size_) return;
    if (is_borrowed()) {
      size_ = static_cast<std::uint32_t>(n);
      if (n == 0) data_ = nullptr;
      return;
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  // The terms for writing: borrowed ones are copied first.
  T* mutable_data() {
    if (is_borrowed()) reallocate(size_);
    return data_;
  }

 private:
  static std::uint32_t checked_size(std::size_t n) {
    if (n > UINT32_MAX) throw std::bad_alloc();
    return static_cast<std::uint32_t>(n);
  }
  // Terms of its own with room for `capacity` (at least size()).
  void reallocate(std::size_t capacity) {
    const std::uint32_t cap = checked_size(capacity);
    if (cap == 0) {
      release();
      return;
    }
    T* fresh =
        static_cast<T*>(is_borrowed() ? std::malloc(cap * sizeof(T)) : std::realloc(data_, cap * sizeof(T)));
    if (fresh == nullptr) throw std::bad_alloc();
    if (is_borrowed() && size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(T));
    data_ = fresh;
    capacity_ = cap;
  }
  void release() noexcept {
    if (capacity_ != 0) std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // 0 with data: borrowed
};

// A linear row of the store.
struct StoredRow {
  Terms<int> ind;
  Terms<double> val;
};

// Memory for arrays that can grow to hundreds of megabytes (the buffer of
// rows added since the last update): large blocks are asked for on huge
// pages where the system offers them, as NumPy does for its large arrays,
// so that filling them takes a fault per 2 MB instead of per page.
void* bulk_allocate(std::size_t bytes, std::size_t align);
void bulk_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept;
// Hands the heap's free pages back to the system (where the C library can),
// after a call has released a large amount of memory.
void return_free_memory() noexcept;
template <class T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(bulk_allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { bulk_deallocate(p, n * sizeof(T), alignof(T)); }
  // resize() leaves the new elements unwritten: the buffer's writers fill
  // every element they add, so a zeroing pass would only cost a pass.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <class U>
  bool operator==(const BulkAllocator<U>&) const noexcept {
    return true;
  }
};

// The linear rows of a model: a million of them fill 32 MB, asked for as
// bulk memory for the same reason as the row buffer.
using StoredRows = std::vector<StoredRow, BulkAllocator<StoredRow>>;

struct QTerm {
  int row;
  int col;
  double val;
};

struct QConstr {
  std::vector<int> lind;
  std::vector<double> lval;
  std::vector<QTerm> q;  // (row <= col) after merging
  char sense = '<';
  double rhs = 0.0;
};

struct SOS {
  int type = 1;
  std::vector<int> ind;
  std::vector<double> weight;
};

// One general constraint. Fields are used by kind:
//   MAX, MIN:  res, vars, constant          ABS:  res, arg (in x)
//   AND, OR:   res, vars                    NORM: res, vars, constant (= which)
//   INDICATOR: x (= binvar), binval, vars + coefs, sense, constant (= rhs)
//   PWL:       x, y, xs, ys                 POLY: x, y, coefs, options
//   EXP..TAN:  x, y, options                EXPA, LOGA, POW: x, y, options, constant (= a)
struct GenConstr {
  int type = 0;
  int res = -1;
  int x = -1;
  int y = -1;
  int binval = 0;
  std::vector<int> vars;
  std::vector<double> coefs;
  std::vector<double> xs;
  std::vector<double> ys;
  double constant = 0.0;
  char sense = '<';
  std::string options;
  // Set when one of its scalar variables was deleted: the getter answers
  // 10005 and a solve refuses the model until the constraint is removed.
  bool broken = false;
};

struct PwlObj {
  std::vector<double> x;
  std::vector<double> y;
};

// Objective n of a multi-objective model. Objective 0 is the primary one: its
// coefficients are the variables' Obj and its constant ObjCon.
struct Objective {
  int priority = 0;
  double weight = 1.0;
  double abstol = 1e-6;
  double reltol = 0.0;
  std::string name;
  double constant = 0.0;
  std::vector<double> coef;  // objectives 1..: empty means all zero
};

struct Scenario {
  std::string name;
  // Overrides by element number; a missing entry reads as UNDEFINED.
  std::unordered_map<int, double> lb, ub, obj, rhs;
};

// A map from an attribute's index to its value, kept by index: a solve
// stores some twenty results and drops the last solve's, which a hash map
// paid for with a node made and freed for each. Iterates in the order the
// keys were stored; its slots stay with it across clear().
template <class T>
class AttrMap {
 public:
  using value_type = std::pair<const int, T>;

  template <bool Const>
  class Iter {
    using Map = std::conditional_t<Const, const AttrMap, AttrMap>;
    using Value = std::conditional_t<Const, const value_type, value_type>;

   public:
    Iter() = default;
    Iter(Map* map, std::size_t at) : map_(map), at_(at) {}
    operator Iter<true>() const { return Iter<true>(map_, at_); }  // NOLINT(google-explicit-constructor)
    Value& operator*() const { return *map_->slots_[static_cast<std::size_t>(map_->keys_[at_])]; }
    Value* operator->() const { return &**this; }
    Iter& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iter& o) const { return at_ == o.at_; }
    bool operator!=(const Iter& o) const { return at_ != o.at_; }

   private:
    Map* map_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  AttrMap() = default;
  AttrMap(const AttrMap& o) { *this = o; }
  AttrMap(AttrMap&& o) noexcept = default;
  AttrMap& operator=(const AttrMap& o) {
    if (this == &o) return *this;
    clear();
    for (const value_type& v : o) insert(v);
    return *this;
  }
  AttrMap& operator=(AttrMap&& o) noexcept = default;

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, keys_.size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, keys_.size()); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

  iterator find(int key) { return iterator(this, position(key)); }
  const_iterator find(int key) const { return const_iterator(this, position(key)); }
  std::size_t count(int key) const { return position(key) < keys_.size() ? 1 : 0; }

  // `key` is an attribute's index, never negative.
  T& operator[](int key) {
    const auto slot = static_cast<std::size_t>(key);
    if (slot < slots_.size() && slots_[slot]) return slots_[slot]->second;
    grow(slot);
    places_[slot] = keys_.size();
    keys_.push_back(key);
    return slots_[slot].emplace(key, T()).second;
  }
  // Stores `v` unless its key is there already (as a map's insert does).
  std::pair<iterator, bool> insert(value_type v) {
    const std::size_t at = position(v.first);
    if (at < keys_.size()) return {iterator(this, at), false};
    const auto slot = static_cast<std::size_t>(v.first);
    grow(slot);
    places_[slot] = keys_.size();
    keys_.push_back(v.first);
    slots_[slot].emplace(std::move(v));
    return {iterator(this, keys_.size() - 1), true};
  }
  std::size_t erase(int key) {
    const std::size_t at = position(key);
    if (at >= keys_.size()) return 0;
    slots_[static_cast<std::size_t>(key)].reset();
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = at; i < keys_.size(); ++i) places_[static_cast<std::size_t>(keys_[i])] = i;
    return 1;
  }
  void clear() {
    for (int key : keys_) slots_[static_cast<std::size_t>(key)].reset();
    keys_.clear();
  }

 private:
  void grow(std::size_t slot) {
    if (slot < slots_.size()) return;
    slots_.resize(slot + 1);
    places_.resize(slot + 1);
  }
  // The key's place among keys_; keys_.size() when it is not stored.
  std::size_t position(int key) const {
    const auto slot = static_cast<std::size_t>(key);
    if (key < 0 || slot >= slots_.size() || !slots_[slot]) return keys_.size();
    return places_[slot];
  }

  std::vector<std::optional<value_type>> slots_;  // by key
  std::vector<std::size_t> places_;               // by key: its place among keys_
  std::vector<int> keys_;
};

// Results of a solve, IIS or tuning run, filled by the solving code. A read
// of a non-model attribute is available exactly when its data is stored
// here (element vectors must also cover the element read). Keys are
// AttrInfo::index. Element vectors are in updated numbering (X, RC, Pi,
// Slack, VBasis, IIS flags...); a model-level attribute with a selector
// (ObjNVal, PoolObjVal, ScenNObjVal...) may store one value per selector
// value in `element`, otherwise its value goes in `scalar`.
struct ResultValues {
  AttrMap<std::vector<double>> element;  // by attribute index
  AttrMap<double> scalar;                // by attribute index
};

// Results too costly for every solve to pay for (the basis condition
// number): the solving code leaves the computation with a copy of what it
// needs, so that nothing done to the model later reaches it, and the first
// read of one of `attrs` runs it, once even when threads read at the same
// time. It goes with the results it belongs to.
class DeferredResults {
 public:
  using Compute = std::function<void(ResultValues&)>;
  // `attrs` is the solving code's own lasting list (a static array): made
  // with every solve, the results keep no copy of it.
  DeferredResults(std::span<const int> attrs, Compute compute)
      : attrs_(attrs), compute_(std::move(compute)) {}
  bool answers(int index) const {
    for (int a : attrs_) {
      if (a == index) return true;
    }
    return false;
  }
  // The values, computed on the first call. An exception (out of memory)
  // leaves them to the next read.
  const ResultValues& values() {
    std::call_once(once_, [this] {
      compute_(values_);
      compute_ = nullptr;  // releases what the computation kept
    });
    return values_;
  }

 private:
  std::span<const int> attrs_;
  Compute compute_;
  std::once_flag once_;
  ResultValues values_;
};

struct Results : ResultValues {
  int status = 1;  // LOADED
  int sol_count = 0;
  // BarX is the point stored as X, not stored apart (result_source reads X).
  bool barx_is_x = false;
  std::vector<std::shared_ptr<DeferredResults>> deferred;

  void clear() {
    status = 1;
    sol_count = 0;
    barx_is_x = false;
    element.clear();
    scalar.clear();
    deferred.clear();
  }
  // The stored value of an attribute, a deferred one computed now; nullptr
  // when there is none.
  const double* find_scalar(int index) { return find(&ResultValues::scalar, index); }
  const std::vector<double>* find_element(int index) { return find(&ResultValues::element, index); }

 private:
  template <class T>
  const T* find(AttrMap<T> ResultValues::* map, int index) {
    auto it = (this->*map).find(index);
    if (it != (this->*map).end()) return &it->second;
    for (const auto& d : deferred) {
      if (!d->answers(index)) continue;
      const AttrMap<T>& values = d->values().*map;
      auto at = values.find(index);
      if (at != values.end()) return &at->second;
    }
    return nullptr;
  }
};

// What an engine keeps of a model's last solve (its instance, with the
// problem, basis and factorization it ended with), so that the next solve
// hands it only what changed. The solving layer defines it; the model only
// owns it: reset() drops it, and a copy or derived model never shares it.
class KeptSolve {
 public:
  virtual ~KeptSolve() = default;
};

// What changed in a model's updated data since a solve built its problem
// (the record of changes), so that the next solve updates only those
// elements of the problem its engine holds (solve/solve_build.cpp). It
// names the variables whose bounds, cost or type changed and the linear
// constraints whose side, sense or coefficients changed (variables and
// constraints added since need no naming: they follow every held one;
// those removed need none either: the held ones left are lined up by
// identity, and the names move with the renumbering), or says that
// something changed that it cannot name element by element (`beyond`): an
// element of another kind removed, a range constraint or an element of
// another kind added, the objective replaced or its sense turned, a
// quadratic, SOS, general, piecewise-linear, multi-objective or scenario
// part, or a write that bypasses the update. The update is the one place
// that writes the model's data from queued changes; a path that writes it
// any other way calls lose(). A build that the record cannot reach builds
// the problem whole, as every first solve does.
class ChangeRecord {
 public:
  // Starts a record from the data as it is now; the mark names it, so that
  // a problem built now is known to be the one it runs from. Marks are
  // unique in the process, never 0.
  std::uint64_t start();
  std::uint64_t mark() const { return mark_; }
  bool beyond() const { return beyond_; }
  bool objective() const { return objective_; }
  const std::vector<int>& vars() const { return vars_; }
  const std::vector<int>& constrs() const { return constrs_; }

  // Variable j's LB, UB, Obj or VType; constraint i's RHS, Sense or
  // coefficients; the objective's constant. Repeats are allowed. A list
  // longer than a quarter of its elements (`count`) is given up: building
  // the problem whole then costs about as much.
  void var(int j, int count) { note(vars_, j, count); }
  void constr(int i, int count) { note(constrs_, i, count); }
  void objective_constant() { objective_ = true; }
  // Variables or constraints removed: each name moves to its element's new
  // number (`remap`: old number to new, -1 for a removed one), and a name
  // of a removed element goes.
  void renumber_vars(const std::vector<int>& remap) { renumber(vars_, remap); }
  void renumber_constrs(const std::vector<int>& remap) { renumber(constrs_, remap); }
  // Something changed that the record cannot name.
  void lose() {
    beyond_ = true;
    vars_ = {};
    constrs_ = {};
  }

 private:
  void note(std::vector<int>& list, int k, int count) {
    if (beyond_) return;
    if (list.size() >= std::max<std::size_t>(64, static_cast<std::size_t>(count) / 4)) {
      lose();
      return;
    }
    list.push_back(k);
  }
  static void renumber(std::vector<int>& list, const std::vector<int>& remap) {
    std::size_t out = 0;
    for (const int k : list) {
      const int to = k >= 0 && static_cast<std::size_t>(k) < remap.size() ? remap[k] : -1;
      if (to >= 0) list[out++] = to;
    }
    list.resize(out);
  }

  std::uint64_t mark_ = 0;
  bool beyond_ = true;
  bool objective_ = false;
  std::vector<int> vars_, constrs_;
};

// ---- Queued operations (applied at update, in call order) ----

// Element attribute writes; `nums` or `strs` holds one value per index.
struct OpElemWrite {
  const AttrInfo* attr;
  int selector;  // ObjNumber or ScenarioNumber at call time
  std::vector<int> ind;
  std::vector<double> nums;
  TextColumn strs;  // by position in `ind`
};

struct OpModelWrite {
  const AttrInfo* attr;
  int selector;
  double num = 0.0;
  std::string str;
};

struct OpSetObjective {
  int vars_at_call;  // variables added later keep their own Obj
  int sense;
  double constant;
  Row linear;
  std::vector<QTerm> q;
};

struct OpSetObjectiveN {
  int index;
  int vars_at_call;
  Objective objective;  // coef holds the listed terms only (see linear)
  Row linear;
};

struct OpSetPwl {
  int var;
  PwlObj points;  // no points: remove
};

struct OpChgCoeffs {
  std::vector<int> row;
  std::vector<int> col;
  std::vector<double> val;
};

// Column entries of new variables, in variable order.
struct OpAddColumns {
  int first_var;
  std::vector<int> beg;  // size nvars + 1
  std::vector<int> ind;
  std::vector<double> val;
};

using Op = std::variant<OpElemWrite, OpModelWrite, OpSetObjective, OpSetObjectiveN, OpSetPwl, OpChgCoeffs,
                        OpAddColumns>;

// The convexity verdict on the last quadratic objective a build tested,
// with the terms and sense it was made for: a build whose objective is the
// same, term for term, takes the verdict instead of factoring again.
struct ConvexityMemo {
  std::vector<QTerm> q;
  int sense = 0;  // 0: nothing tested yet
  bool psd = false;
};

// Everything that describes the model itself; copyable, so derived models
// start as a copy of it.
struct ModelData {
  // ---- updated data and pending additions ----
  ElementState state[kNumKinds];

  // Variables
  std::vector<double> lb, ub, obj;
  std::vector<char> vtype;
  // Linear constraints
  StoredRows rows;
  std::vector<char> sense;
  std::vector<double> rhs;
  // Range rows waiting for their range variable: (row, lower, upper).
  struct PendingRange {
    int row;
    double lower;
    double upper;
  };
  std::vector<PendingRange> pending_ranges;
  // Quadratic constraints, SOS, general constraints
  std::vector<QConstr> qconstrs;
  std::vector<SOS> sos;
  std::vector<GenConstr> genconstrs;

  // Objective
  std::string model_name;
  int model_sense = 1;
  double obj_con = 0.0;
  std::vector<QTerm> q;                            // (row <= col) after merging, library order
  std::map<int, PwlObj> pwl;                       // by variable
  std::vector<Objective> objectives{Objective{}};  // NumObj entries
  std::vector<Scenario> scenarios;                 // NumScenarios entries
  // Written by the builds, which one model runs one at a time.
  mutable ConvexityMemo objective_convexity;

  ElementState& st(Kind k) { return state[static_cast<int>(k)]; }
  const ElementState& st(Kind k) const { return state[static_cast<int>(k)]; }

  // Calls visit(array, value of a new variable) for every array indexed by
  // variable, so that adding, deleting and copying variables treat the same
  // arrays. The coefficients of a further objective are visited only while
  // it stores any: an empty array means all zero.
  template <class Visit>
  void for_each_var_array(Visit&& visit) {
    visit(lb, 0.0);
    visit(ub, kInfinity);
    visit(obj, 0.0);
    visit(vtype, 'C');
    for (std::size_t k = 1; k < objectives.size(); ++k) {
      if (!objectives[k].coef.empty()) visit(objectives[k].coef, 0.0);
    }
  }
};

struct Model : ModelData {
  ZMRmodel* shell = nullptr;
  ZMRenv* env_shell = nullptr;   // own environment, freed with the model
  ZMRenv* parent_env = nullptr;  // creating environment; checked in the registry
  std::string last_error;
  // Guards last_error between a solving thread and the calls other threads
  // may make meanwhile (refusals with 10017, error-text reads).
  mutable std::mutex error_mutex;

  // Scratch for normalise_checked_terms.
  std::vector<int> term_slots;

  // Terms of the linear rows added since they were last settled, kept flat
  // so that adding a row allocates nothing of its own: buffered row k is
  // rows[rows.size() + k]. Every row below `updated` is always settled;
  // the rows of a large buffer go on reading their terms where they are.
  struct RowBuffer {
    std::vector<std::size_t, BulkAllocator<std::size_t>> beg{0};
    std::vector<int, BulkAllocator<int>> ind;
    std::vector<double, BulkAllocator<double>> val;
    // Blocks whose terms stay in the caller's arrays (lent by the module
    // instead of copied), each placed after `after` rows of the flat part.
    struct Lent {
      std::size_t after = 0;
      int count = 0;
      const int* beg = nullptr;  // count + 1 starts; terms from beg[0] on
      const int* ind = nullptr;  // variable numbers, from position beg[0]
      const double* val = nullptr;
      std::vector<int, BulkAllocator<int>> made_ind;  // ind, when made here
      std::shared_ptr<void> owner;                    // releases the arrays
    };
    std::vector<Lent> lent;
    std::size_t own_count() const { return beg.size() - 1; }
    std::size_t count() const {
      std::size_t n = own_count();
      for (const Lent& l : lent) n += static_cast<std::size_t>(l.count);
      return n;
    }
  };
  RowBuffer row_buffer;
  // Memory that stored rows borrow their terms from: the flat arrays of
  // large settled buffers and the blocks lent by the module. Kept here,
  // not in ModelData, because a copy of the rows owns its terms.
  std::vector<std::shared_ptr<const void>> row_blocks;
  // Scratch for the terms of the row being added.
  Row row_scratch;

  // Pending operations
  std::vector<Op> ops;
  bool pending = false;  // anything at all waits for the update
  // NumObj and NumScenarios as they will be after the update, so that
  // writes selected by ObjNumber or ScenarioNumber can be checked now.
  int num_obj_after = 1;
  int num_scen_after = 0;

  Results results;
  // What changed since the last plain solve built its problem. Not part of
  // ModelData: a copy or a restored snapshot of the data starts none.
  ChangeRecord changes;
  // The engine of the last plain solve, kept for the next one; nullptr
  // when there is none (never solved, reset, or the solve failed).
  std::shared_ptr<KeptSolve> kept_solve;

  // Set while a solve or file call runs; calls from other threads then get
  // 10017. The solving code sets `busy`, then `solving_thread`, clears
  // `terminate_requested` when a long call starts, and after the solve
  // retires the shell if `free_requested` was set meanwhile (ZMRfreemodel
  // during a solve only marks the model; its handle is dead at once).
  std::atomic<bool> busy{false};
  // Set with `busy` when the call is a file read or write (for the texts).
  std::atomic<bool> busy_with_file{false};
  std::atomic<std::thread::id> solving_thread{};
  std::atomic<bool> terminate_requested{false};
  bool free_requested = false;
  // Held by a call on the model for its whole body (CallLock) and by the
  // start of a long call while it sets `busy`: a call that found the model
  // idle has ended before a long call on another thread reads or changes
  // the model, and one that comes later sees `busy`. Recursive, because a
  // log writer may call into the model from inside a call on it.
  std::recursive_mutex call_mutex;

  // Callback set by ZMRsetcallbackfunc, for the solving code.
  ZMRcallback callback = nullptr;
  void* callback_usrdata = nullptr;
  // Callback-data shells, one per nesting depth of this model's callbacks,
  // reused by every invocation so that a long solve does not add a shell
  // per call; each is expired between invocations and retired with the model.
  std::vector<ZMRcbdata*> cb_shells;
  std::size_t cb_depth = 0;

  // Library-owned auxiliary environments, made on first request.
  std::map<int, ZMRenv*> concurrent_envs;
  std::map<int, ZMRenv*> multiobj_envs;

  // Column view of the updated matrix, built on demand for column reads.
  struct ColumnView {
    bool valid = false;
    std::vector<std::size_t> beg;
    std::vector<int> ind;
    std::vector<double> val;
  };
  mutable ColumnView columns;

  // Name lookups (lowest number per name), built on demand.
  struct NameIndex {
    bool valid = false;
    std::unordered_map<std::string, int> map;
  };
  mutable NameIndex var_names, constr_names;

  ~Model();

  Env& env() const { return *env_shell->env; }

  // Files the text on the model and returns the code.
  int fail(int code, std::string text);

  // The refusal text of a call made while the model is busy.
  const char* busy_text() const {
    return busy_with_file.load() ? "Model is busy with a file read or write on another thread"
                                 : "Model is being optimized";
  }
  // The same, and also on the parent environment when it is still live
  // (errors of the calls that the module reports through the user's Env).
  int fail_with_parent(int code, std::string text);

  // Applies everything pending; 0 or an error code (text filed).
  int update();
  // Drops solution, basis, IIS and callback results.
  void discard_results() { results.clear(); }
  // Clears starts, hints, priorities, partitions, lazy flags.
  void clear_user_hints();

  // Number of nonzeros of the updated linear rows.
  std::size_t num_nz() const;
  const ColumnView& column_view() const;

  // Appends `n` variables with defaults; returns the first new number.
  int append_vars(int n);
  // Appends one linear row; the caller has validated and normalised it.
  int append_row(const Row& row, char sense, double rhs);
  // The same into the row buffer, from the terms' arrays.
  int append_row_terms(int n, const int* ind, const double* val, char sense, double rhs);
  // Moves the buffered rows into `rows`; on failure nothing has moved.
  void settle_rows();

  void discard_aux_envs();
};

// A new model with its own environment copied from `creator`; the parent
// link is `parent` (the user's environment).
ZMRmodel* make_model(const Env& creator, ZMRenv* parent);

// A copy of the updated state of `source` (nothing pending), with its own
// environment copied from `env_source` and the given parent.
ZMRmodel* copy_model(const Model& source, const Env& env_source, ZMRenv* parent);

// ---- helpers shared by the entry points ----

// Sums repeated indices in first-occurrence order, then drops exact zeros
// (NaN is kept so that validation refuses it). Works for any int index.
void normalise_terms(std::vector<int>& ind, std::vector<double>& val);
// The same for indices already checked to lie in [0, bound), without
// hashing: `slots` is scratch space of at least `bound` entries, all -1
// before and after the call.
void normalise_checked_terms(std::vector<int>& slots, int bound, std::vector<int>& ind,
                             std::vector<double>& val);
// The same for quadratic terms; (i, j) and (j, i) merge under (min, max).
void normalise_qterms(std::vector<QTerm>& terms);

bool is_nan(double v);
// Coefficients must be finite numbers with |v| < 1e100.
bool bad_coefficient(double v);
// Maps IEEE infinities and values beyond the library's infinity to +-1e100.
double clamp_infinite(double v);

}  // namespace libzemlor
