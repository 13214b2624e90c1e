// Whole-document materialization, native side: folding XLIFF units that a document repeats once per
// target language (one `file` per language, each holding the same units) into one unit with all the
// targets.
//
// Units are folded by key: the unit's "resource" extension, "{unit_id}:{segment_id}" of its
// extensions and its source text after placeholder projection. The copies of one document unit
// share that key while their unit ids differ (the reader makes repeated ids unique). A unit folds
// into the earliest unit registered under its key whose targets do not yet hold any of its locales;
// a unit without targets folds into the earliest one that has targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/model/records.hpp"
#include "zorva/text/unit_decoder.hpp"

namespace zorva {

// The prefix of the reader's private XLIFF 2 unit-note extensions, removed before units leave the
// reader.
inline constexpr std::string_view kXliffUnitNotePrefix = "__zorva_native_xliff_unit_note.";

// A captured unit as an interchange unit, the form materialization and the Reader's row and Data
// batches hand out. The captured extensions are settled first: "unit_id" is added with the unit id
// when absent, a non-empty `domain` replaces "domain", and every key beginning with
// kXliffUnitNotePrefix goes. A complex unit's converted Data then takes those extensions over its
// own (a clash takes the captured value in place) and the plural of a gettext plural family when
// they give one. Any other unit is built from the captured texts: status from its word ("unknown"
// for a word not known), one target per variant (XLIFF: the text even when empty, the unit's
// status; TMX: no text when empty, status unknown), and the plural of its extensions. The captured
// extensions enter in ascending byte order of their keys. The shared ancestor texts of a complex
// unit are put into its Data, or, with `shared`, handed over there (for the Python layer to build
// once per batch) and left out of the Data. A unit whose conversion was deferred is converted first
// (should that fail, it is built from its captured texts). Cannot fail.
UnitEntry captured_unit_into_data(CapturedUnit unit, bool is_xliff, std::string_view domain,
                                  SharedTexts* shared = nullptr);

// The header of a materialized document: the reader's header with format_version "0.1" (XLIFF
// keeps its own version in the "xliff_version" extension).
DocumentHeader materialize_header(const DocumentHeader& reader_header);

// The locales of a unit's targets, in its order.
std::vector<std::string_view> target_locales(const Data& unit);

// A unit takes part in folding only without a primary target and with a non-empty "unit_id".
// `shared`: the texts captured_unit_into_data left out of the unit.
bool unit_may_fold(const Data& unit, const SharedTexts& shared = SharedTexts()) noexcept;

// resource, "{unit_id}:{segment_id}" and the projected source: the three compared exactly.
struct UnitMergeKey {
  std::string resource;
  std::string unit_key;
  std::string source;

  bool operator==(const UnitMergeKey&) const = default;
};

// The key from its parts; absent extensions are passed as "".
UnitMergeKey unit_merge_key(std::string_view resource, std::string_view unit_id,
                            std::string_view segment_id, std::string_view source);

// The key of a native unit: its first "resource", "unit_id" and "segment_id" extensions ("" when
// absent; taken from `shared` where the unit's texts are left there) and its source.
UnitMergeKey unit_merge_key(const Data& unit, const SharedTexts& shared = SharedTexts());

// The units registered under each merge key, in registration order, with the target locales each
// holds. Folding into a unit gives it the folded unit's locales. Local to one materialization.
//
// Cost: one hash lookup per unit plus, per target locale, a walk that only moves forward over the
// units of its key (units only ever gain locales), so a document costs time linear in its units and
// targets. A unit with several target locales (not made by the XLIFF reader, whose units have at
// most one) falls back to testing candidates from the furthest of those positions.
class UnitMergeIndex {
 public:
  UnitMergeIndex();

  // Registration of a unit already stored, with the locales of its targets (repeats allowed).
  void add(const UnitMergeKey& key, std::string unit_id,
           const std::vector<std::string_view>& locales);

  // The fold step for a new unit with `locales`, its target locales in its order (repeats allowed;
  // their number is the unit's target count). Returns the unit id of the registered unit it folds
  // into, which takes the locales; or null when no candidate takes it, in which case the new unit
  // is registered under `unit_id`. The returned pointer stays valid until the next call.
  const std::string* fold_or_add(const UnitMergeKey& key, std::string unit_id,
                                 const std::vector<std::string_view>& locales);

  std::size_t unit_count() const noexcept { return units_.size(); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Group {
    std::vector<std::uint32_t> units;          // registered units, in order
    std::uint32_t first_with_targets = kNone;  // position of the earliest unit holding a locale
  };

  std::uint32_t group_of(const UnitMergeKey& key);
  std::uint32_t locale_id(std::string_view locale);
  bool holds(std::uint32_t unit, std::uint32_t locale) const;
  // Gives a unit the locale; false when it held it already.
  bool give(std::uint32_t group, std::uint32_t position, std::uint32_t locale);
  // The first position of the group whose unit lacks `locale`; moves and keeps the pointer of
  // (group, locale).
  std::uint32_t first_lacking(std::uint32_t group, std::uint32_t locale);
  std::uint32_t append(std::uint32_t group, std::string unit_id,
                       const std::vector<std::uint32_t>& locales);
  std::vector<std::uint32_t> locale_ids(const std::vector<std::string_view>& locales);

  LabelHash hash_;
  std::unordered_map<std::string, std::uint32_t, LabelHash> groups_by_key_;
  std::unordered_map<std::string, std::uint32_t, LabelHash> locales_;
  std::vector<Group> groups_;
  std::vector<std::string> units_;  // unit ids
  // (unit << 32 | locale) for each locale a unit holds.
  std::unordered_set<std::uint64_t> held_;
  // (group << 32 | locale) -> the position before which every unit of the group holds the locale.
  std::unordered_map<std::uint64_t, std::uint32_t> lacking_from_;
  std::string key_scratch_;
};

}  // namespace zorva
