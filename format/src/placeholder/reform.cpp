#include "zorva/placeholder/reform.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/placeholder/canonical.hpp"
#include "zorva/placeholder/detector.hpp"

namespace zorva {
namespace {

// The key of an occurrence as it stands in its text: only when the scanner reported a span and the
// bytes under it are the key. A keyless placeholder numbered "@n" may still carry the (empty) span
// of what was written, such as the brackets of "%[]s"; writing a key there would invent one.
const std::pair<std::uint64_t, std::uint64_t>* written_key_span(
    std::string_view text, const PlaceholderOccurrence& occurrence) {
  if (!occurrence.key_span) return nullptr;
  const auto& [start, end] = *occurrence.key_span;
  if (text.substr(start, end - start) != occurrence.key) return nullptr;
  return &*occurrence.key_span;
}

bool value_types_compatible(PlaceholderValueType a, PlaceholderValueType b) {
  using V = PlaceholderValueType;
  if (a == V::Any || b == V::Any || a == b) return true;
  auto numeric = [](V v) { return v == V::Integer || v == V::Number || v == V::Float; };
  return numeric(a) && numeric(b);
}

// Slices borrowed from the candidate target or a query key, with the running size checked against
// the output limit before each slice is kept.
class OutputPieces {
 public:
  explicit OutputPieces(std::uint64_t limit) : limit_(limit) {}

  Status<PlaceholderError> append(std::string_view piece) {
    std::uint64_t sum = size_;
    if (std::numeric_limits<std::uint64_t>::max() - sum < piece.size()) {
      sum = std::numeric_limits<std::uint64_t>::max();
    } else {
      sum += piece.size();
    }
    if (sum > limit_) return fail(PlaceholderError::reformed_output_too_large(sum, limit_));
    size_ = sum;
    if (!piece.empty()) pieces_.push_back(piece);
    return {};
  }

  std::string join() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(size_));
    for (std::string_view piece : pieces_) out += piece;
    return out;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t size_ = 0;
  std::vector<std::string_view> pieces_;
};

std::string_view slice(std::string_view text, std::uint64_t from, std::uint64_t to) {
  return text.substr(from, to - from);
}

}  // namespace

Result<ReformResult, PlaceholderError> reform_candidate_target(std::string_view candidate_source,
                                                               std::string_view candidate_target,
                                                               std::string_view query_source,
                                                               const PlaceholderOptions& options) {
  const std::vector<PlaceholderOccurrence> source_occurrences =
      ZORVA_TRY(detect_placeholder_occurrences(candidate_source, options));
  const std::vector<PlaceholderOccurrence> query_occurrences =
      ZORVA_TRY(detect_placeholder_occurrences(query_source, options));
  const std::vector<PlaceholderOccurrence> target_occurrences =
      ZORVA_TRY(detect_placeholder_occurrences(candidate_target, options));

  const PlaceholderSlotKeyHash hash = random_slot_key_hash();
  const std::vector<std::uint64_t> source_slots =
      assign_placeholder_slots(source_occurrences, hash);
  const std::vector<std::uint64_t> query_slots = assign_placeholder_slots(query_occurrences, hash);
  std::string source_signature = placeholder_signature(source_occurrences, source_slots);
  std::string query_signature = placeholder_signature(query_occurrences, query_slots);
  if (source_signature != query_signature) {
    return fail(PlaceholderError::signature_mismatch(std::move(source_signature),
                                                     std::move(query_signature)));
  }

  // Slot table: per slot of the candidate source, the first query occurrence with that slot.
  std::uint64_t slot_count = 0;
  for (std::uint64_t slot : source_slots) slot_count = std::max(slot_count, slot + 1);
  std::vector<const PlaceholderOccurrence*> slot_table(slot_count, nullptr);
  for (std::size_t i = 0; i < query_occurrences.size(); ++i) {
    std::uint64_t slot = query_slots[i];
    if (slot < slot_count && slot_table[slot] == nullptr) slot_table[slot] = &query_occurrences[i];
  }

  // Key table: (family, key) of the candidate source to its first occurrence and that one's slot.
  struct SourceEntry {
    const PlaceholderOccurrence* occurrence;
    std::uint64_t slot;
  };
  std::unordered_map<PlaceholderSlotKey, SourceEntry, PlaceholderSlotKeyHash> key_table(
      source_occurrences.size(), hash);
  for (std::size_t i = 0; i < source_occurrences.size(); ++i) {
    key_table.try_emplace(slot_key_of(source_occurrences[i]),
                          SourceEntry{&source_occurrences[i], source_slots[i]});
  }

  OutputPieces out(options.max_input_bytes);
  bool changed = false;
  std::uint64_t cursor = 0;
  for (const PlaceholderOccurrence& c : target_occurrences) {
    auto found = key_table.find(slot_key_of(c));
    if (found == key_table.end()) {
      return fail(PlaceholderError::unmapped_target_placeholder(c.key, c.syntax));
    }
    const PlaceholderOccurrence& a = *found->second.occurrence;
    if (a.role != c.role || !value_types_compatible(a.value_type, c.value_type)) {
      return fail(PlaceholderError::incompatible_target_placeholder(c.key, c.syntax));
    }
    // Equal signatures give both sources the same slot sequence, so the entry exists.
    const PlaceholderOccurrence* q = slot_table[found->second.slot];

    ZORVA_TRY(out.append(slice(candidate_target, cursor, c.start)));
    const auto* target_span = written_key_span(candidate_target, c);
    const auto* query_span = q != nullptr ? written_key_span(query_source, *q) : nullptr;
    if (target_span != nullptr && query_span != nullptr && q->key != c.key) {
      ZORVA_TRY(out.append(slice(candidate_target, c.start, target_span->first)));
      ZORVA_TRY(out.append(q->key));
      ZORVA_TRY(out.append(slice(candidate_target, target_span->second, c.end)));
      changed = true;
    } else {
      ZORVA_TRY(out.append(slice(candidate_target, c.start, c.end)));
    }
    cursor = c.end;
  }
  ZORVA_TRY(out.append(candidate_target.substr(cursor)));

  ReformResult result;
  result.target = out.join();
  result.changed = changed;
  result.signature = std::move(query_signature);
  return result;
}

}  // namespace zorva
