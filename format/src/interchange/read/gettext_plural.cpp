/*
 * Builds a Plural from two optional fields, storing the plural text as variant and the index as an
 * extension, or nothing if either is null.
 */
#include "zorva/interchange/read/gettext_plural.hpp"

namespace zorva {

std::optional<Plural> plural_from_family_fields(const std::string* gettext_index,
                                                const std::string* po_msgid_plural) {
  if (gettext_index == nullptr || po_msgid_plural == nullptr) return std::nullopt;
  Plural plural;
  plural.variant = *po_msgid_plural;
  plural.extensions.entries.emplace_back(std::string(kGettextIndexKey), *gettext_index);
  return plural;
}

}  // namespace zorva
