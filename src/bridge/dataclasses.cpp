// The data-class table and its interned-string cache.
#include "bridge/dataclasses.hpp"

#include <cstring>
#include <stdexcept>

namespace zorva::py {

// ---- InternedStringCache

std::uint32_t InternedStringCache::hash_text(std::string_view text) noexcept {
  // Texts are short and the table small and bounded: a multiply-xor over eight bytes at a time.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = n * kMul;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    // The last one to seven bytes as whole loads (overlapping when short), never byte by byte
    // through memory: the length is in `h` already, so overlaps cannot make texts collide.
    std::uint64_t word;
    if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      word = (std::uint64_t{head} << 32) | tail;
    } else {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      word = (std::uint64_t{u[0]} << 16) | (std::uint64_t{u[n / 2]} << 8) | u[n - 1];
    }
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  h *= kMul;
  return static_cast<std::uint32_t>(h >> 32);
}

ConvResult<PyRef> InternedStringCache::intern(std::string_view text) {
  // Creating a str runs no Python code, so a nested call can only come from a broken invariant.
  if (in_use_) internal_fault("interned string cache used re-entrantly");
  in_use_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{in_use_};

  const bool storable = text.size() <= kMaxTextBytes;
  std::uint32_t hash = 0;
  Slot* free_slot = nullptr;
  if (storable && slots_) {
    hash = hash_text(text);
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      Slot& slot = slots_[i];
      if (!slot.str) {
        free_slot = &slot;
        break;
      }
      if (slot.hash == hash && slot.length == text.size() &&
          std::memcmp(bytes_.data() + slot.offset, text.data(), text.size()) == 0)
        return slot.str;
    }
  }
  PyRef str = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
  if (!str) return fail(creation_failure("str"));
  if (storable && count_ <= kMaxEntriesBeforeAdd) {
    if (!slots_) {
      slots_ = std::make_unique<Slot[]>(kSlots);
      bytes_.reserve(1024);
      hash = hash_text(text);
      free_slot = &slots_[hash & (kSlots - 1)];
    }
    free_slot->hash = hash;
    free_slot->length = static_cast<std::uint32_t>(text.size());
    free_slot->offset = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(text);
    free_slot->str = str;
    ++count_;
  }
  return str;
}

// ---- DataClassTable

DataClassTable::~DataClassTable() {
  cache_ = InternedStringCache{};
  for (PyRef& ref : refs_) ref = PyRef{};
}

namespace {

ConvResult<PyRef> import_module(const char* dotted) {
  PyRef name = PyRef::steal(PyUnicode_FromString(dotted));
  if (!name) return fail(creation_failure("str"));
  PyRef module = PyRef::steal(PyImport_Import(name.get()));
  if (!module) return fail(PendingError::fetch());
  return module;
}

ConvResult<PyRef> lookup(PyObject* owner, const char* attr) {
  PyRef name = PyRef::steal(PyUnicode_FromString(attr));
  if (!name) return fail(creation_failure("str"));
  PyRef value = PyRef::steal(PyObject_GetAttr(owner, name.get()));
  if (!value) return fail(PendingError::fetch());
  return value;
}

}  // namespace

ConvResult<DataClassTable> load_data_classes() {
  // Every reference taken so far is held by an owning handle, so an early return releases them.
  PyRef structure = ZORVA_TRY(import_module("zorva.data.structure"));
  PyRef tag_types = ZORVA_TRY(import_module("zorva.data.tag_types"));
  PyRef status = ZORVA_TRY(lookup(structure.get(), "TranslationStatus"));
  DataClassTable table;
  using T = DataClassTable;
  struct Step {
    T::Slot slot;
    int owner;  // 0 structure, 1 TranslationStatus, 2 tag_types
    const char* name;
  };
  static constexpr Step kSteps[] = {
      {T::kAdjacentContext, 0, "AdjacentContext"},
      {T::kBaseStructure, 0, "BaseStructure"},
      {T::kCodePart, 0, "CodePart"},
      {T::kComment, 0, "Comment"},
      {T::kData, 0, "Data"},
      {T::kMeta, 0, "Meta"},
      {T::kOrigin, 0, "Origin"},
      {T::kPlural, 0, "Plural"},
      {T::kPluralCategory, 0, "PluralCategory"},
      {T::kStatusApproved, 1, "APPROVED"},
      {T::kStatusDraft, 1, "DRAFT"},
      {T::kStatusNew, 1, "NEW"},
      {T::kStatusRejected, 1, "REJECTED"},
      {T::kStatusReviewed, 1, "REVIEWED"},
      {T::kStatusTranslated, 1, "TRANSLATED"},
      {T::kStatusUnknown, 1, "UNKNOWN"},
      {T::kTags, 0, "Tags"},
      {T::kTargetData, 0, "TargetData"},
      {T::kTargetTags, 0, "TargetTags"},
      {T::kTextPart, 0, "TextPart"},
      {T::kTieData, 2, "TieData"},
      {T::kTieType, 2, "TieType"},
  };
  PyObject* owners[] = {structure.get(), status.get(), tag_types.get()};
  for (const Step& step : kSteps)
    table.refs_[step.slot] = ZORVA_TRY(lookup(owners[step.owner], step.name));
  return table;
}

}  // namespace zorva::py
