// Heap-size estimates of units: what a unit keeps on the heap beyond its own record, counted from
// reserved capacities (not lengths) with a fixed charge per reserved list element. Every sum and
// product saturates at UINT64_MAX, which every batch bound treats as over the limit.
#pragma once

#include <cstdint>
#include <limits>

#include "zorva/model/records.hpp"

namespace zorva {

inline constexpr std::uint64_t kEstimateSaturated = std::numeric_limits<std::uint64_t>::max();

// Charges per reserved element of a list.
inline constexpr std::uint64_t kTargetEntryCharge =
    392;                                               // one (locale, TargetData) of Data::targets
inline constexpr std::uint64_t kCommentCharge = 192;   // one Comment
inline constexpr std::uint64_t kTagEntryCharge = 192;  // one (key, TieData) of a TagMap
inline constexpr std::uint64_t kPairCharge = 48;       // one (key, value) of an ExtensionMap
inline constexpr std::uint64_t kPartCharge = 32;       // one SegmentPart
// Fixed charge for one unit record, added by the callers, not by estimate_unit_heap_bytes.
inline constexpr std::uint64_t kUnitRecordCharge = 656;
// Batches and chunks end with the unit that brings their running charge to this many bytes or more.
inline constexpr std::uint64_t kBatchByteBound = 16777216;

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > kEstimateSaturated - b ? kEstimateSaturated : a + b;
}
// The overflow test of the product itself, so an estimate never divides.
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kEstimateSaturated : product;
}

std::uint64_t estimate_unit_heap_bytes(const Data& unit) noexcept;
std::uint64_t estimate_target_heap_bytes(const TargetData& target) noexcept;
// The records themselves, by reference: a Tags passed where an optional is taken would be copied,
// and the copy's capacities estimated instead of the unit's. An absent optional counts 0.
std::uint64_t estimate_tags_heap_bytes(const Tags& tags) noexcept;
std::uint64_t estimate_tags_heap_bytes(const std::optional<Tags>& tags) noexcept;
std::uint64_t estimate_target_tags_heap_bytes(const TargetTags& tags) noexcept;
std::uint64_t estimate_target_tags_heap_bytes(const std::optional<TargetTags>& tags) noexcept;
std::uint64_t estimate_comments_heap_bytes(const std::vector<Comment>& comments) noexcept;

// The charge of one (unit id, unit) entry in a batch: the unit id's capacity, the unit's estimate
// and kUnitRecordCharge, saturating.
std::uint64_t estimate_entry_charge(const std::string& unit_id, const Data& unit) noexcept;
inline std::uint64_t estimate_entry_charge(const UnitEntry& entry) noexcept {
  return estimate_entry_charge(entry.unit_id, entry.data);
}

}  // namespace zorva
