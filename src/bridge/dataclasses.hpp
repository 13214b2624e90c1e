// The package's data classes as one call sees them: `DataClassTable` imports zorva.data.structure
// and zorva.data.tag_types, fetches the fifteen classes and the seven TranslationStatus members,
// and keeps a small cache of interned short strings shared by every object the call builds.
//
// An instance is built the way calling its class would build it. When the class is the package's
// own dataclass, unchanged (plain metaclass, object's __new__ and __setattr__, the __init__ the
// dataclass decorator generated for exactly the expected fields, no __post_init__), that call
// would only allocate the instance and store each argument under its field name in order: the
// table does just that, without running the __init__ frame. Any other class (a subclass, a
// replacement, a patched __init__) is called as usual. The members of a plain enum class (TieType,
// PluralCategory) are looked up by calling the class once per name and call; any other class
// standing in for one is called each time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/pyref.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva::py {

// Conversions fail with a PendingError (bridge/errors.hpp), so their results flow straight into the
// bodies' own results; a breach is a panic_error rather than a thrown fault. Lock held for every
// operation here.
template <class T>
using ConvResult = Result<T, PendingError>;

// Interned short strings of one call: texts of at most 128 bytes share one `str` object while the
// cache holds at most 255 entries (so never more than 256). Entries are never removed.
class InternedStringCache {
 public:
  static constexpr std::size_t kMaxTextBytes = 128;
  static constexpr std::size_t kMaxEntriesBeforeAdd = 255;

  // A new reference to a `str` with this UTF-8 text.
  ConvResult<PyRef> intern(std::string_view text);
  std::size_t size() const noexcept { return count_; }

 private:
  // Open addressing over twice the most entries, so a probe always ends at an empty slot.
  static constexpr std::size_t kSlots = 512;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t length = 0;
    std::uint32_t offset = 0;  // of the text's copy in `bytes_`
    PyRef str;                 // null: the slot is empty
  };
  static std::uint32_t hash_text(std::string_view text) noexcept;

  std::unique_ptr<Slot[]> slots_;  // made on the first store
  std::string bytes_;              // the stored texts back to back
  std::size_t count_ = 0;
  bool in_use_ = false;
};

// The classes and status members fetched once per Python-facing call, in table order.
class DataClassTable {
 public:
  enum Slot : int {
    kAdjacentContext,
    kBaseStructure,
    kCodePart,
    kComment,
    kData,
    kMeta,
    kOrigin,
    kPlural,
    kPluralCategory,
    kStatusApproved,
    kStatusDraft,
    kStatusNew,
    kStatusRejected,
    kStatusReviewed,
    kStatusTranslated,
    kStatusUnknown,
    kTags,
    kTargetData,
    kTargetTags,
    kTextPart,
    kTieData,
    kTieType,
    kSlotCount,
  };

  DataClassTable(DataClassTable&&) noexcept = default;
  DataClassTable& operator=(DataClassTable&&) noexcept = default;
  // Releases the cache first, then the references in table order.
  ~DataClassTable();

  PyObject* get(Slot slot) const noexcept { return refs_[slot].get(); }
  // An instance of the class in `slot` from `count` positional arguments (borrowed). `args` is a
  // vectorcall vector: args[-1] must be writable, for the callee to use.
  ConvResult<PyRef> build(Slot slot, PyObject* const* args, std::size_t count) const;
  // Whether every data class is built without running Python code and both enum classes are
  // plain, so that building more or fewer objects cannot be observed from Python.
  ConvResult<bool> builds_without_python_code() const;
  // The TieType and PluralCategory members named by the codes (new references).
  ConvResult<PyRef> tie_type(TieType type) const;
  ConvResult<PyRef> plural_category(PluralCategory category) const;
  // A new reference to a `str` with `text`, shared within the cache's limits.
  ConvResult<PyRef> intern(std::string_view text) const { return cache_.intern(text); }
  const InternedStringCache& cache() const noexcept { return cache_; }

  friend ConvResult<DataClassTable> load_data_classes();

 private:
  DataClassTable() = default;

  // How a class is built, decided on its first use; for the enum classes, Fill means that the
  // members found are kept.
  struct ClassPlan {
    enum class Way : std::uint8_t { Unchecked, Call, Fill };
    Way way = Way::Unchecked;
    std::vector<PyRef> fields;  // interned field names, for Way::Fill
  };
  ConvResult<bool> plan_class(Slot slot) const;
  ConvResult<bool> plan_enum(Slot slot) const;
  ConvResult<PyRef> enum_member(Slot slot, PyRef& member, std::string_view name) const;

  std::array<PyRef, kSlotCount> refs_;
  // Filling the cache does not change which objects the table hands out.
  mutable InternedStringCache cache_;
  // Worked out lazily; neither changes which objects the table hands out.
  mutable std::array<ClassPlan, kSlotCount> plans_;
  mutable PyRef empty_args_;
  mutable std::array<PyRef, kTieTypeCount> tie_types_;
  mutable std::array<PyRef, kPluralCategoryCount> categories_;
};

// Imports zorva.data.structure and zorva.data.tag_types and fetches every entry of the table, in
// the fixed order; the first failing step's exception is returned unchanged. Lock held.
ConvResult<DataClassTable> load_data_classes();

// Shorthand for the table's cache, named as the callers know it.
inline ConvResult<PyRef> intern_py_str(const DataClassTable& table, std::string_view text) {
  return table.intern(text);
}

}  // namespace zorva::py
