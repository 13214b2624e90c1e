// Literalization makes a projection permanent: each code part that stands for a projected
// placeholder, runtime or inline, becomes the literal text of its token, and the tag-map entries
// that described those placeholders are dropped. The texts themselves never change.
//
// Pure computation on values the caller owns; nothing touches Python.
#pragma once

#include <string_view>

#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/projection.hpp"

namespace zorva {

// A tag map without any projection attribute comes back untouched (even when inconsistent).
// Otherwise the parts are checked against the tag map as index_text_parts does, except that a
// runtime entry's type and original text are not looked at; projected code parts become text.
Result<TextWithParts, PlaceholderError> literalize_text_parts(std::string_view text,
                                                              const PartList& parts,
                                                              const TagMap& tag_map);

// Literalizes a whole unit (taken by value; move it in). The first error returns no unit.
Result<Data, PlaceholderError> literalize_unit_data(Data unit);

}  // namespace zorva
