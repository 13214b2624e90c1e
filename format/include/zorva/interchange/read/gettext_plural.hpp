// The plural of a gettext plural family unit. A gettext entry with plural forms travels through
// XLIFF and TMX as one unit per form; each such unit carries the form's index ("gettext_index") and
// the entry's plural msgid ("po_msgid_plural") among its extensions, and those two give its Plural.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zorva/model/records.hpp"

namespace zorva {

inline constexpr std::string_view kGettextIndexKey = "gettext_index";
inline constexpr std::string_view kPoMsgidPluralKey = "po_msgid_plural";

// The Plural of a unit whose extensions hold `gettext_index` and `po_msgid_plural` (either may be
// null when the key is absent): variant = the plural msgid, no count, no category, and the single
// extension ("gettext_index", index). Both values are taken as they are, empty ones included.
// Nothing when either key is absent.
std::optional<Plural> plural_from_family_fields(const std::string* gettext_index,
                                                const std::string* po_msgid_plural);

// plural_family_key over any sequence of (key, value) pairs: an ExtensionMap's entries, a vector of
// pairs, a hash map. Keys are exact and case-sensitive; where a key occurs more than once the later
// value counts.
template <class Pairs>
std::optional<Plural> plural_family_key(const Pairs& pairs) {
  const std::string* index = nullptr;
  const std::string* msgid_plural = nullptr;
  for (const auto& [key, value] : pairs) {
    if (key == kGettextIndexKey)
      index = &value;
    else if (key == kPoMsgidPluralKey)
      msgid_plural = &value;
  }
  return plural_from_family_fields(index, msgid_plural);
}

inline std::optional<Plural> plural_family_key(const ExtensionMap& extensions) {
  return plural_family_key(extensions.entries);
}

}  // namespace zorva
