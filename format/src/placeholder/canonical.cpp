/*
 * Rewrites text so that each placeholder becomes a marker between U+001F characters, and builds a
 * signature from the same items without the literal text. Detected occurrences first receive slot
 * numbers, with equal keys sharing one; the markers and the signature then use the same numbers.
 * Occurrences must be in text order and must not overlap.
 */
#include "zorva/placeholder/canonical.hpp"

#include <charconv>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "zorva/common/keyed_hash.hpp"

namespace zorva {
namespace {

constexpr char kUnitSeparator = '\x1f';

void append_decimal(std::string& out, std::uint64_t n) {
  // A 64-bit value has at most 20 digits, so the conversion can't run out of room and ec needs no
  // check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// "family:slot:role:value_type", shared by the marker and the signature item.
void append_item(std::string& out, const PlaceholderOccurrence& occurrence, std::uint64_t slot) {
  out += family_name(family_of(occurrence.syntax));
  out += ':';
  append_decimal(out, slot);
  out += ':';
  out += role_name(occurrence.role);
  out += ':';
  out += value_type_name(occurrence.value_type);
}

// Literal text with every U+001F doubled.
void append_literal(std::string& out, std::string_view literal) {
  while (!literal.empty()) {
    const void* hit = std::memchr(literal.data(), kUnitSeparator, literal.size());
    if (hit == nullptr) {
      out += literal;
      return;
    }
    std::size_t at = static_cast<const char*>(hit) - literal.data();
    // Copies up to and including the separator, then adds the second one: the three bytes a,
    // U+001F, b become four.
    out.append(literal.data(), at + 1);
    out += kUnitSeparator;
    literal.remove_prefix(at + 1);
  }
}

}  // namespace

std::size_t PlaceholderSlotKeyHash::operator()(const PlaceholderSlotKey& k) const noexcept {
  // The family is one byte; folding it into the key keeps (family, key) pairs apart.
  return static_cast<std::size_t>(
      keyed_hash(HashKey{k0 ^ static_cast<std::uint64_t>(k.family), k1}, k.key));
}

// Draws a new key on each call. Slot numbers don't depend on it, as they follow the order of first
// appearance and not the order of the map.
PlaceholderSlotKeyHash random_slot_key_hash() {
  const HashKey key = random_hash_key();
  return PlaceholderSlotKeyHash{key.k0, key.k1};
}

std::vector<std::uint64_t> assign_placeholder_slots(
    std::span<const PlaceholderOccurrence> occurrences) {
  // With no occurrence or just one, the slots are known to be empty or 0, which saves the random
  // key and the map.
  if (occurrences.size() < 2) return std::vector<std::uint64_t>(occurrences.size(), 0);
  return assign_placeholder_slots(occurrences, random_slot_key_hash());
}

std::vector<std::uint64_t> assign_placeholder_slots(
    std::span<const PlaceholderOccurrence> occurrences, const PlaceholderSlotKeyHash& hash) {
  std::vector<std::uint64_t> slots;
  slots.reserve(occurrences.size());
  std::unordered_map<PlaceholderSlotKey, std::uint64_t, PlaceholderSlotKeyHash> seen(
      occurrences.size(), hash);
  for (const PlaceholderOccurrence& occurrence : occurrences) {
    // The map's size is read before the insertion, so a new key gets the next free number and a
    // known key keeps its own: keys A, B, A give slots 0, 1, 0.
    auto [it, inserted] = seen.try_emplace(slot_key_of(occurrence), seen.size());
    slots.push_back(it->second);
  }
  return slots;
}

// Needs one slot per occurrence, in the same order. Items are joined by ";" after the version
// prefix, and without occurrences the result is just "v1|".
std::string placeholder_signature(std::span<const PlaceholderOccurrence> occurrences,
                                  std::span<const std::uint64_t> slots) {
  std::string signature = "v1|";
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    if (i != 0) signature += ';';
    append_item(signature, occurrences[i], slots[i]);
  }
  return signature;
}

CanonicalForm build_canonical_form(std::string_view text,
                                   std::span<const PlaceholderOccurrence> occurrences) {
  std::vector<std::uint64_t> slots = assign_placeholder_slots(occurrences);
  CanonicalForm form;
  // The 40 bytes per marker are only a reservation; longer markers make the string grow.
  form.text.reserve(text.size() + occurrences.size() * 40);
  std::uint64_t cursor = 0;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    const PlaceholderOccurrence& occurrence = occurrences[i];
    // The subtraction is unsigned: an occurrence starting before the cursor would wrap it, and
    // substr would then copy the rest of the text.
    append_literal(form.text, text.substr(cursor, occurrence.start - cursor));
    form.text += kUnitSeparator;
    form.text += "zorva:";
    append_item(form.text, occurrence, slots[i]);
    form.text += kUnitSeparator;
    // Skips the placeholder's own spelling, which appears in neither the canonical text nor the
    // signature.
    cursor = occurrence.end;
  }
  // Adds the text after the last placeholder, or the whole text when there is none; a cursor at
  // the very end gives an empty view.
  append_literal(form.text, text.substr(cursor));
  form.signature = placeholder_signature(occurrences, slots);
  return form;
}

// Only detection can produce a PlaceholderError here, as building the form returns a plain value.
Result<CanonicalForm, PlaceholderError> canonicalize_text(std::string_view text,
                                                          const PlaceholderOptions& options) {
  std::vector<PlaceholderOccurrence> occurrences =
      ZORVA_TRY(detect_placeholder_occurrences(text, options));
  return build_canonical_form(text, occurrences);
}

}  // namespace zorva
