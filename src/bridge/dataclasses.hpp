// The package's data classes as one call sees them: `DataClassTable` imports zorva.data.structure
// and zorva.data.tag_types, fetches the fifteen classes and the seven TranslationStatus members,
// and keeps a small cache of interned short strings shared by every object the call builds.
//
// Also home of `ConversionError`, the failure value of every conversion between Python objects and
// native records (to_py.hpp, from_py.hpp, pending.hpp).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/pyref.hpp"
#include "zorva/common/result.hpp"

namespace zorva::py {

// A failed conversion. Either a Python exception taken out of the interpreter's error indicator
// (raised again unchanged by `raise`), or a breach (a dict changed while it was walked, the
// interpreter unable to create a basic object) that the entry must raise as PanicException. Both
// travel as values so the caller can clean up (delete an output file, keep its units) first.
// Holds a Python reference: create, move and destroy it only with the interpreter lock held.
class ConversionError {
 public:
  // Takes the exception that is currently set; SystemError "attempted to fetch exception but none
  // was set" when there is none.
  static ConversionError fetch();
  // Builds a new exception of `type` with the message as its one argument.
  static ConversionError make(PyObject* type, std::string_view message);
  static ConversionError panic(std::string message);

  bool is_panic() const noexcept { return !exception_; }
  // The fault message of a panic ("" otherwise).
  const std::string& panic_message() const noexcept { return panic_message_; }
  // The exception instance (null for a panic).
  PyObject* exception() const noexcept { return exception_.get(); }

  // Sets the interpreter's error indicator: the exception itself, or for a panic an instance of
  // `panic_class` (the module's PanicException) with the message as its one argument.
  void raise(PyObject* panic_class) &&;

 private:
  ConversionError() = default;
  PyRef exception_;
  std::string panic_message_;
};

template <class T>
using ConvResult = Result<T, ConversionError>;

// Reports the pending Python error as unraisable and yields the panic that ends the call: used when
// the interpreter fails to create a str, int, dict, list or tuple.
ConversionError creation_failure(const char* what);

// Interned short strings of one call: texts of at most 128 bytes share one `str` object while the
// cache holds at most 255 entries (so never more than 256). Entries are never removed.
class InternedStringCache {
 public:
  static constexpr std::size_t kMaxTextBytes = 128;
  static constexpr std::size_t kMaxEntriesBeforeAdd = 255;

  // A new reference to a `str` with this UTF-8 text.
  ConvResult<PyRef> intern(std::string_view text);
  std::size_t size() const noexcept { return map_.size(); }

 private:
  std::unordered_map<std::string, PyRef> map_;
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
  // A new reference to a `str` with `text`, shared within the cache's limits.
  ConvResult<PyRef> intern(std::string_view text) const { return cache_.intern(text); }
  const InternedStringCache& cache() const noexcept { return cache_; }

  friend ConvResult<DataClassTable> load_data_classes();

 private:
  DataClassTable() = default;
  std::array<PyRef, kSlotCount> refs_;
  // Filling the cache does not change which objects the table hands out.
  mutable InternedStringCache cache_;
};

// Imports zorva.data.structure and zorva.data.tag_types and fetches every entry of the table, in
// the fixed order; the first failing step's exception is returned unchanged. Lock held.
ConvResult<DataClassTable> load_data_classes();

// Shorthand for the table's cache, named as the callers know it.
inline ConvResult<PyRef> intern_py_str(const DataClassTable& table, std::string_view text) {
  return table.intern(text);
}

}  // namespace zorva::py
