// Canonical form and signature of a text: every placeholder becomes a marker naming its family, its
// slot (which distinct placeholder it is), its role and its value type, so texts compare regardless
// of how their placeholders are spelled.
//
// Marker: U+001F "zorva:" family ":" slot ":" role ":" value_type U+001F. Literal U+001F bytes of
// the text are doubled in the canonical text, so they can be told from marker boundaries.
// Signature: "v1|" then the items "family:slot:role:value_type" of all placeholders, joined by ";".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/placeholder/detector.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/options.hpp"

namespace zorva {

struct CanonicalForm {
  std::string text;
  std::string signature;

  bool operator==(const CanonicalForm&) const = default;
};

// What identifies a slot: the family of the occurrence's syntax and its key. Two syntaxes of one
// family that share a key share a slot. The key is borrowed from the occurrence.
struct PlaceholderSlotKey {
  PlaceholderFamily family;
  std::string_view key;

  bool operator==(const PlaceholderSlotKey&) const = default;
};

inline PlaceholderSlotKey slot_key_of(const PlaceholderOccurrence& occurrence) noexcept {
  return {family_of(occurrence.syntax), occurrence.key};
}

// Keyed hash of slot keys (SipHash-1-3 of the key bytes under a random key drawn for each call), so
// keys crafted to collide cannot make the slot and key tables quadratic.
struct PlaceholderSlotKeyHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const PlaceholderSlotKey& k) const noexcept;
};

// A hash under a fresh key from the system's random source.
PlaceholderSlotKeyHash random_slot_key_hash();

// One slot per occurrence, in order: distinct (family, key) pairs numbered from 0 in order of first
// appearance; a pair seen before gets its slot again. The slots do not depend on `hash`; without
// one, a random key is drawn when there are two occurrences or more.
std::vector<std::uint64_t> assign_placeholder_slots(
    std::span<const PlaceholderOccurrence> occurrences, const PlaceholderSlotKeyHash& hash);
std::vector<std::uint64_t> assign_placeholder_slots(
    std::span<const PlaceholderOccurrence> occurrences);

// The signature alone, from occurrences and their slots (as assign_placeholder_slots gives them).
std::string placeholder_signature(std::span<const PlaceholderOccurrence> occurrences,
                                  std::span<const std::uint64_t> slots);

// The canonical text and signature of `text`, whose placeholders are `occurrences` (text order,
// disjoint, inside the text: what the detector returns for it).
CanonicalForm build_canonical_form(std::string_view text,
                                   std::span<const PlaceholderOccurrence> occurrences);

// Detection, then build_canonical_form; a detection error is returned unchanged.
Result<CanonicalForm, PlaceholderError> canonicalize_text(std::string_view text,
                                                          const PlaceholderOptions& options);

}  // namespace zorva
