/*
 * Turns captured units into finished entries and decides which units of the same message belong
 * together. The conversion takes a unit's full record if it has one and otherwise builds the entry
 * from its light fields; in both cases the extensions are settled first and attached last. For
 * merging, a key is made from resource, unit and segment ids and source text, and UnitMergeIndex
 * groups units by it. Within a group a unit is folded into an earlier one that lacks its locales,
 * or added as a new one. The index keeps just ids and locale numbers, not the units themselves.
 */
#include "zorva/interchange/read/materialize.hpp"

#include <algorithm>

#include "zorva/interchange/read/gettext_plural.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva {
namespace {

// Length-prefixed, so distinct keys never share an encoding.
void encode_key(const UnitMergeKey& key, std::string& out) {
  // Resource "ab", unit key "1:2" and source "x" encode as "2:ab3:1:2x". The source comes last and
  // so needs no length.
  out.clear();
  for (const std::string* part : {&key.resource, &key.unit_key}) {
    out.append(std::to_string(part->size()));
    out.push_back(':');
    out.append(*part);
  }
  out.append(key.source);
}

// Pair (3, 5) becomes 3 * 2^32 + 5 = 12884901893. The order of the arguments matters: (5, 3) is a
// different key.
std::uint64_t pair_key(std::uint32_t high, std::uint32_t low) noexcept {
  return (std::uint64_t(high) << 32) | low;
}

// The captured extensions, settled, in ascending byte order of their keys. The shared ones are
// copied in, or, when `keep_shared`, left empty for place_shared_extensions.
std::vector<std::pair<std::string, std::string>> settled_extensions(CapturedUnit& unit,
                                                                    std::string_view domain,
                                                                    bool keep_shared) {
  // Later steps win where they overwrite: a shared text replaces a captured value, and a non-empty
  // domain replaces any "domain". The map is emptied at the end, so this can be done once per
  // unit.
  CapturedExtensions& map = unit.extensions;
  for (const SharedExtension& shared : unit.shared_extensions)
    map.insert_or_assign(std::string(shared.key),
                         keep_shared ? std::string() : std::string(*shared.text));
  // Fills in the id only if the capture did not already supply a "unit_id" extension.
  map.try_emplace("unit_id", unit.unit_id);
  if (!domain.empty()) map.insert_or_assign("domain", std::string(domain));
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(map.size());
  for (auto& [key, value] : map) {
    // Unit notes are captured among the extensions but do not go into the finished entry.
    if (key.starts_with(kXliffUnitNotePrefix)) continue;
    pairs.emplace_back(key, std::move(value));
  }
  map.clear();
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return pairs;
}

// Lists the places of the unit's shared extensions (left empty by settled_extensions) in `shared`,
// whose extension places stay in ascending order before its comment places.
void place_shared_extensions(const Data& data, const std::vector<SharedExtension>& extensions,
                             SharedTexts& shared) {
  // The recorded index is the position in the final entries, so this must run after the extensions
  // have been merged or assigned; a later insertion or sort would make it point elsewhere.
  if (extensions.empty()) return;
  const auto& entries = data.extensions.entries;
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (const SharedExtension& extension : extensions)
      if (entries[i].first == extension.key)
        shared.fields.push_back(SharedText{SharedText::Place::ExtensionValue,
                                           static_cast<std::uint32_t>(i), extension.text.get(),
                                           extension.text});
  // Sorts by kind of place, then by index; the new places were appended at the end and have to
  // move ahead of the comment places.
  std::stable_sort(shared.fields.begin(), shared.fields.end(), [](const auto& a, const auto& b) {
    return a.place != b.place ? a.place < b.place : a.index < b.index;
  });
}

}  // namespace

UnitEntry captured_unit_into_data(CapturedUnit unit, bool is_xliff, std::string_view domain,
                                  SharedTexts* shared) {
  // Clears whatever the caller left there, since the path for light records only appends to it.
  if (shared != nullptr) *shared = SharedTexts();
  // Has to run before unit_id is moved out below, because it copies that id into the extensions.
  std::vector<std::pair<std::string, std::string>> extensions =
      settled_extensions(unit, domain, shared != nullptr);
  // A unit read by read_batch and handed out here after all is converted now; should that fail,
  // its light record stands in.
  if (unit.deferred) (void)complete_deferred_conversion(unit);
  UnitEntry entry;
  entry.unit_id = std::move(unit.unit_id);
  if (unit.unit) {
    Data& data = entry.data = std::move(*unit.unit);
    // The places of shared texts stay where they are: merging only replaces values of keys outside
    // "xliff." and appends new keys.
    if (shared != nullptr)
      *shared = std::move(unit.shared);
    else
      fill_shared_texts(data, unit.shared);
    merge_extension_pairs(data.extensions, std::move(extensions));
    if (shared != nullptr) place_shared_extensions(data, unit.shared_extensions, *shared);
    // Replaces the plural only when the extensions describe one; otherwise the one already in the
    // record stays.
    if (std::optional<Plural> plural = plural_family_key(data.extensions)) data.plural = *plural;
    return entry;
  }
  Data& data = entry.data;
  data.source = std::move(unit.source);
  data.target = std::move(unit.target);
  // A status text that is not recognised becomes Unknown instead of an error.
  data.status = parse_translation_status(unit.status).value_or(TranslationStatus::Unknown);
  data.targets.reserve(unit.variants.size());
  for (auto& [locale, text] : unit.variants) {
    TargetData target;
    // XLIFF variants keep their text even when empty and take over the unit's status. For other
    // formats an empty text is left unset and the status keeps its default.
    if (is_xliff) {
      target.text = std::move(text);
      target.status = data.status;
    } else if (!text.empty()) {
      target.text = std::move(text);
    }
    data.targets.emplace_back(std::move(locale), std::move(target));
  }
  // The record is new here and has no extensions yet, so the settled list is taken over whole,
  // with no merge.
  data.extensions.entries = std::move(extensions);
  if (shared != nullptr) place_shared_extensions(data, unit.shared_extensions, *shared);
  data.plural = plural_family_key(data.extensions);
  return entry;
}

DocumentHeader materialize_header(const DocumentHeader& reader_header) {
  DocumentHeader header = reader_header;
  header.format_version = "0.1";
  return header;
}

// The views point into the unit's own locale names, so they hold only as long as the unit's
// targets are not changed or destroyed.
std::vector<std::string_view> target_locales(const Data& unit) {
  std::vector<std::string_view> locales;
  locales.reserve(unit.targets.size());
  for (const auto& [locale, target] : unit.targets) locales.push_back(locale);
  return locales;
}

// A unit with a target of its own, or without a usable id, stays separate.
bool unit_may_fold(const Data& unit, const SharedTexts& shared) noexcept {
  if (unit.target) return false;
  const std::string* unit_id = extension_value(unit, shared, "unit_id");
  return unit_id && !unit_id->empty();
}

UnitMergeKey unit_merge_key(std::string_view resource, std::string_view unit_id,
                            std::string_view segment_id, std::string_view source) {
  UnitMergeKey key;
  key.resource.assign(resource);
  key.unit_key.reserve(unit_id.size() + 1 + segment_id.size());
  // Unit "7" with segment "1" gives "7:1"; with no segment id it gives "7:".
  key.unit_key.append(unit_id).append(":").append(segment_id);
  key.source.assign(source);
  return key;
}

// Looks values up together with the shared texts, because an extension whose text is shared is
// left empty in the unit itself. A missing value counts as empty.
UnitMergeKey unit_merge_key(const Data& unit, const SharedTexts& shared) {
  auto value = [&](std::string_view key) {
    const std::string* text = extension_value(unit, shared, key);
    return text != nullptr ? std::string_view(*text) : std::string_view();
  };
  return unit_merge_key(value("resource"), value("unit_id"), value("segment_id"), unit.source);
}

// Both tables are built from hash_, so it must stay declared before them in the class: members are
// initialised in order of declaration.
UnitMergeIndex::UnitMergeIndex()
    : hash_(random_label_hash()), groups_by_key_(16, hash_), locales_(16, hash_) {}

std::uint32_t UnitMergeIndex::group_of(const UnitMergeKey& key) {
  encode_key(key, key_scratch_);
  auto found = groups_by_key_.find(key_scratch_);
  if (found != groups_by_key_.end()) return found->second;
  // The id is the index of the group about to be appended, so it must be taken before
  // emplace_back.
  const auto id = static_cast<std::uint32_t>(groups_.size());
  groups_.emplace_back();
  groups_by_key_.emplace(key_scratch_, id);
  return id;
}

// Numbers the locales 0, 1, 2 and so on as they first appear; the spelling is compared as given,
// so "de" and "DE" get different numbers.
std::uint32_t UnitMergeIndex::locale_id(std::string_view locale) {
  key_scratch_.assign(locale);
  auto found = locales_.find(key_scratch_);
  if (found != locales_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(locales_.size());
  locales_.emplace(key_scratch_, id);
  return id;
}

std::vector<std::uint32_t> UnitMergeIndex::locale_ids(
    const std::vector<std::string_view>& locales) {
  std::vector<std::uint32_t> ids;
  ids.reserve(locales.size());
  for (std::string_view locale : locales) ids.push_back(locale_id(locale));
  return ids;
}

bool UnitMergeIndex::holds(std::uint32_t unit, std::uint32_t locale) const {
  return held_.count(pair_key(unit, locale)) != 0;
}

// Records that a unit holds a locale; false means it already did. The group's first_with_targets
// is kept at the lowest position, since giving a locale to an earlier unit can move it back.
bool UnitMergeIndex::give(std::uint32_t group, std::uint32_t position, std::uint32_t locale) {
  const std::uint32_t unit = groups_[group].units[position];
  if (!held_.insert(pair_key(unit, locale)).second) return false;
  Group& g = groups_[group];
  if (g.first_with_targets == kNone || position < g.first_with_targets)
    g.first_with_targets = position;
  return true;
}

std::uint32_t UnitMergeIndex::first_lacking(std::uint32_t group, std::uint32_t locale) {
  const std::vector<std::uint32_t>& units = groups_[group].units;
  // A new pair starts at 0. The stored position only moves forward, so units already found to hold
  // the locale are not checked again. It can reach the number of units, meaning that all of them
  // hold it.
  std::uint32_t& position = lacking_from_[pair_key(group, locale)];
  while (position < units.size() && holds(units[position], locale)) ++position;
  return position;
}

std::uint32_t UnitMergeIndex::append(std::uint32_t group, std::string unit_id,
                                     const std::vector<std::uint32_t>& locales) {
  const auto unit = static_cast<std::uint32_t>(units_.size());
  units_.push_back(std::move(unit_id));
  const auto position = static_cast<std::uint32_t>(groups_[group].units.size());
  // Must come before the calls to give, which look the unit up by its position in the group.
  groups_[group].units.push_back(unit);
  for (std::uint32_t locale : locales) give(group, position, locale);
  return position;
}

// Registers a unit without trying to fold it; later units with the same key can still be folded
// into it.
void UnitMergeIndex::add(const UnitMergeKey& key, std::string unit_id,
                         const std::vector<std::string_view>& locales) {
  const std::uint32_t group = group_of(key);
  append(group, std::move(unit_id), locale_ids(locales));
}

// Returns the id of the unit folded into, or null when the unit was added as a new one.
const std::string* UnitMergeIndex::fold_or_add(const UnitMergeKey& key, std::string unit_id,
                                               const std::vector<std::string_view>& locales) {
  const std::uint32_t group = group_of(key);
  const std::vector<std::uint32_t> ids = locale_ids(locales);
  const std::uint32_t size = static_cast<std::uint32_t>(groups_[group].units.size());
  std::uint32_t chosen = kNone;
  if (ids.empty()) {
    // Folds into the earliest unit holding any target.
    chosen = groups_[group].first_with_targets;
  } else {
    // The earliest unit holding none of the locales. Every unit before a locale's pointer holds
    // that locale, so the answer lies at or after the furthest pointer.
    std::uint32_t from = 0;
    // If unit 0 holds "de" and unit 1 "de" and "fr", a unit with "fr" folds into unit 0. One with
    // both starts at max(2, 0) = 2, past the end, and is added.
    for (std::uint32_t locale : ids) from = std::max(from, first_lacking(group, locale));
    for (std::uint32_t position = from; position < size; ++position) {
      const std::uint32_t unit = groups_[group].units[position];
      if (std::none_of(ids.begin(), ids.end(),
                       [&](std::uint32_t locale) { return holds(unit, locale); })) {
        chosen = position;
        break;
      }
    }
  }
  if (chosen == kNone) {
    append(group, std::move(unit_id), ids);
    return nullptr;
  }
  // The chosen unit now holds these locales too, so the next unit bringing one of them has to go
  // elsewhere.
  for (std::uint32_t locale : ids) give(group, chosen, locale);
  return &units_[groups_[group].units[chosen]];
}

}  // namespace zorva
