// Reading retained XML for the unit conversion: names, attributes and children of a
// RetainedElement, and the working records of one conversion (namespace scope, original data,
// extensions written with an index so that every upsert costs constant time).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/model/records.hpp"
#include "zorva/text/unit_decoder.hpp"

namespace zorva::unit_tree {

inline const std::string* retained_child_text(const RetainedNode& node) noexcept {
  return node.is_text() ? &node.text : nullptr;
}
inline const RetainedElement* retained_child_element(const RetainedNode& node) noexcept {
  return node.element.get();
}

// ---- retained elements

inline std::string_view name_of(const RetainedElement& element) noexcept {
  return element.name;
}

// The part after the last ":" (elements are classified by it).
inline std::string_view local_name(std::string_view qualified) noexcept {
  std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}
inline std::string_view local_name_of(const RetainedElement& element) noexcept {
  return local_name(name_of(element));
}

inline const auto& attributes_of(const RetainedElement& element) noexcept {
  return element.attributes;
}

// Value of the first attribute whose qualified name is exactly `name`.
inline const std::string* attribute(const RetainedElement& element, std::string_view name) {
  for (const auto& [n, v] : attributes_of(element))
    if (n == name) return &v;
  return nullptr;
}

inline bool is_namespace_declaration(std::string_view name) noexcept {
  return name == "xmlns" || name.starts_with("xmlns:");
}

// Calls on_text(std::string_view) and on_element(const RetainedElement&) for each child in order.
template <class OnText, class OnElement>
void for_each_child(const RetainedElement& element, OnText&& on_text, OnElement&& on_element) {
  for (const auto& child : element.children) {
    if (const std::string* text = retained_child_text(child))
      on_text(std::string_view(*text));
    else if (const RetainedElement* inner = retained_child_element(child))
      on_element(*inner);
  }
}

template <class OnElement>
void for_each_child_element(const RetainedElement& element, OnElement&& on_element) {
  for_each_child(
      element, [](std::string_view) {}, on_element);
}

// First child element with the local name, or null.
inline const RetainedElement* first_child_named(const RetainedElement& element,
                                                std::string_view local) {
  for (const auto& child : element.children)
    if (const RetainedElement* inner = retained_child_element(child))
      if (local_name_of(*inner) == local) return inner;
  return nullptr;
}

// ---- arithmetic

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}
inline std::uint64_t sat_mul2(std::uint64_t a) noexcept {
  return a > UINT64_MAX / 2 ? UINT64_MAX : a * 2;
}

inline InterchangeError budget_error() {
  return InterchangeError::message(std::string(kExpandedDataMessage));
}

// Takes `cost` bytes from the budget, or fails leaving it unchanged.
inline Status<InterchangeError> charge(std::uint64_t& budget, std::uint64_t cost) {
  if (cost > budget) return fail(budget_error());
  budget -= cost;
  return {};
}

// ---- ordered pairs with an index

using PairList = std::vector<std::pair<std::string, std::string>>;

// Positions of the names of a pair list, for lists past a few entries. Its hash is SipHash under a
// key drawn from the system's random source when the index is first built, so names crafted to
// collide cannot make lookups degrade; small lists are scanned and draw nothing.
class PairIndex {
 public:
  static constexpr std::size_t kScanLimit = 8;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Index of the entry with that name, or npos.
  std::size_t index_of(const PairList& entries, std::string_view name) {
    return position(entries, name);
  }
  const std::string* find(const PairList& entries, std::string_view name) {
    const std::size_t at = position(entries, name);
    return at == npos ? nullptr : &entries[at].second;
  }
  std::string* find(PairList& entries, std::string_view name) {
    const std::size_t at = position(entries, name);
    return at == npos ? nullptr : &entries[at].second;
  }
  // Appends a name known to be absent.
  void append(PairList& entries, std::string name, std::string value) {
    if (built_ && index_.size() == entries.size()) index_.emplace(name, entries.size());
    entries.emplace_back(std::move(name), std::move(value));
  }
  void upsert(PairList& entries, std::string_view name, std::string_view value) {
    if (std::string* existing = find(entries, name)) {
      existing->assign(value);
      return;
    }
    append(entries, std::string(name), std::string(value));
  }

 private:
  using Index = std::unordered_map<std::string, std::size_t, LabelHash>;

  std::size_t position(const PairList& entries, std::string_view name) {
    if (entries.size() <= kScanLimit) {
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == name) return i;
      return npos;
    }
    if (!built_) {
      index_ = Index(entries.size() * 2, random_label_hash());
      built_ = true;
    }
    if (index_.size() != entries.size()) {  // entries appended past the index
      index_.clear();
      for (std::size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].first, i);
    }
    auto it = index_.find(std::string(name));
    return it == index_.end() ? npos : it->second;
  }

  Index index_;
  bool built_ = false;
};

// An ordered pair list with its index, over a list owned elsewhere (an ExtensionMap's entries).
class IndexedPairs {
 public:
  explicit IndexedPairs(PairList& entries) : entries_(&entries) {}
  std::string* find(std::string_view name) { return index_.find(*entries_, name); }
  void upsert(std::string_view name, std::string_view value) {
    index_.upsert(*entries_, name, value);
  }
  void append(std::string name, std::string value) {
    index_.append(*entries_, std::move(name), std::move(value));
  }
  std::size_t size() const noexcept { return entries_->size(); }

 private:
  PairList* entries_;
  PairIndex index_;
};

// An ordered pair list that owns its entries (movable: the index keeps positions, not pointers).
class PairTable {
 public:
  PairTable() = default;
  PairTable(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    for (const auto& [name, value] : pairs) upsert(name, value);
  }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::string* find(std::string_view name) const { return index_.find(entries_, name); }
  std::string* find(std::string_view name) { return index_.find(entries_, name); }
  // Index of the entry with that name, or PairIndex::npos.
  std::size_t index_of(std::string_view name) const { return index_.index_of(entries_, name); }
  void upsert(std::string_view name, std::string_view value) {
    index_.upsert(entries_, name, value);
  }
  void append(std::string name, std::string value) {
    index_.append(entries_, std::move(name), std::move(value));
  }
  const PairList& entries() const noexcept { return entries_; }
  std::string& value_at(std::size_t index) noexcept { return entries_[index].second; }

 private:
  PairList entries_;
  mutable PairIndex index_;  // built on demand, also by const lookups
};

// The extensions of a Data (or of a comment, a Meta) under construction.
class ExtensionWriter {
 public:
  explicit ExtensionWriter(ExtensionMap& map) : pairs_(map.entries) {}
  std::string* find(std::string_view key) { return pairs_.find(key); }
  void upsert(std::string_view key, std::string_view value) { pairs_.upsert(key, value); }
  // Upsert, except that a second "po_previous" is appended after a line feed.
  void insert(std::string_view key, std::string_view value) {
    if (std::string* existing = pairs_.find(key)) {
      if (key == "po_previous") {
        existing->push_back('\n');
        existing->append(value);
      } else {
        existing->assign(value);
      }
      return;
    }
    pairs_.append(std::string(key), std::string(value));
  }
  std::size_t size() const noexcept { return pairs_.size(); }

 private:
  IndexedPairs pairs_;
};

// For each attribute but namespace declarations, "{prefix}.{name}" = value, upserted.
void attributes_into(const RetainedElement& element, std::string_view prefix, ExtensionWriter& out);

// ---- namespace scope

// Namespace declarations in scope: ("xmlns" or "xmlns:p", URI); a name declared again keeps its
// place and takes the new URI. A scope may extend an enclosing one (which must outlive it and not
// change meanwhile): it then holds only its own declarations, so an inner element's scope costs
// its own declarations, never a copy of everything declared around it.
class Scope {
 public:
  // A declaration found in scope: its URI and its place in scope order.
  struct Found {
    const std::string* uri = nullptr;
    std::uint64_t place = 0;
  };

  Scope() = default;
  explicit Scope(const Scope* enclosing) noexcept
      : enclosing_(enclosing),
        size_(enclosing != nullptr ? enclosing->size_ : 0),
        count_(enclosing != nullptr ? enclosing->count_ : 0) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  Scope(Scope&&) = default;
  Scope& operator=(Scope&&) = default;

  // Adds the xmlns and xmlns:* attributes of the element.
  void collect(const RetainedElement& element) {
    for (const auto& [name, value] : attributes_of(element)) {
      if (!is_namespace_declaration(name)) continue;
      const std::size_t at = own_.index_of(name);
      if (at != PairIndex::npos) {
        std::string& uri = own_.value_at(at);
        size_ = sat_add(size_ - std::min<std::uint64_t>(size_, uri.size()), value.size());
        uri.assign(value);
        continue;
      }
      const Found inherited = enclosing_ != nullptr ? enclosing_->find_declaration(name) : Found{};
      if (inherited.uri != nullptr) {
        size_ =
            sat_add(size_ - std::min<std::uint64_t>(size_, inherited.uri->size()), value.size());
        places_.push_back(inherited.place);
      } else {
        size_ = sat_add(size_, sat_add(name.size() + 48, value.size()));
        places_.push_back(count_++);
      }
      own_.append(name, value);
    }
  }

  Found find_declaration(std::string_view name) const {
    for (const Scope* scope = this; scope != nullptr; scope = scope->enclosing_) {
      const std::size_t at = scope->own_.index_of(name);
      if (at != PairIndex::npos) return {&scope->own_.entries()[at].second, scope->places_[at]};
    }
    return {};
  }
  // URI bound to the declaration name ("xmlns:p"), or null.
  const std::string* find(std::string_view name) const { return find_declaration(name).uri; }
  // Calls f(name, uri) for every declaration in scope order, with the URI in force.
  template <class F>
  void for_each(F&& f) const {
    std::vector<const std::pair<std::string, std::string>*> ordered(count_, nullptr);
    for (const Scope* scope = this; scope != nullptr; scope = scope->enclosing_) {
      const PairList& entries = scope->own_.entries();
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (ordered[scope->places_[i]] == nullptr) ordered[scope->places_[i]] = &entries[i];
    }
    for (const auto* entry : ordered) f(entry->first, entry->second);
  }
  // Sum over the declarations in scope of name length + URI length + 48, saturating.
  std::uint64_t size() const noexcept { return size_; }
  // Number of declarations in scope.
  std::uint64_t count() const noexcept { return count_; }

 private:
  const Scope* enclosing_ = nullptr;
  PairTable own_;                      // this scope's own declarations, in order
  std::vector<std::uint64_t> places_;  // of each own declaration in scope order
  std::uint64_t size_ = 0;
  std::uint64_t count_ = 0;
};

// Whether an element declares any namespace itself.
inline bool declares_namespaces(const RetainedElement& element) {
  for (const auto& [name, value] : attributes_of(element))
    if (is_namespace_declaration(name)) return true;
  return false;
}

// The value of the first `{p}:status` attribute whose prefix p is bound to the provenance
// namespace by the scope or by the element's own declarations.
const std::string* provenance_status(const RetainedElement& element, const Scope& scope);

// The status the provenance namespace gives an XLIFF unit with this target: the target's own
// `{p}:status`, else the unit element's; nothing when the one found is not a status word.
std::optional<TranslationStatus> xliff_provenance_status(const RetainedElement& target,
                                                         const RetainedElement& unit_element,
                                                         const Scope& scope);

// Original data of XLIFF 2 `originalData/data` elements by id (a later id replaces the text).
using DataRefs = PairTable;

}  // namespace zorva::unit_tree

namespace zorva {
enum class ReadMode : std::uint8_t;

struct AncestorScope {
  unit_tree::Scope scope;
  std::string fragment_declarations;
};
}  // namespace zorva

namespace zorva::unit_tree {

// The read modes by their codes (the reader's ReadMode: full 0, text 1, text_status 2).
inline constexpr ReadMode kReadFull{0};
inline constexpr ReadMode kReadText{1};
inline constexpr ReadMode kReadTextStatus{2};

// read_tmx_unit_fields and read_xliff_notes writing the unit's extensions through `extensions`
// (a writer over `unit.extensions`).
void read_tmx_fields_into(const RetainedElement& element, Data& unit, ExtensionWriter& extensions,
                          ReadMode mode);
Status<InterchangeError> read_xliff_notes_into(const RetainedElement& element, Data& unit,
                                               ExtensionWriter& extensions, std::uint64_t& budget);

}  // namespace zorva::unit_tree
