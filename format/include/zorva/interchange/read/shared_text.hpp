// Texts that many converted units carry alike: the notes, headers, skeletons and original data of
// their retained ancestors. They are kept once, in immutable storage shared by every unit converted
// under the same ancestors; each unit's Data holds an empty string in their places and lists where
// they go, so a unit costs its own content and the number of ancestor items, never the ancestors'
// bytes again. The Python layer builds one str per shared text and hands it to every unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/model/records.hpp"

namespace zorva {

// Ancestor texts longer than this are shared; shorter ones are copied into each unit.
inline constexpr std::size_t kSharedTextMinBytes = 256;

struct SharedTexts;

// One place of a unit's Data that holds a shared text.
struct SharedText {
  enum class Place : std::uint8_t { ExtensionValue = 0, CommentContext = 1 };
  Place place = Place::ExtensionValue;
  std::uint32_t index = 0;            // in Data::extensions.entries, or in Data::comments
  const std::string* text = nullptr;  // kept alive by `owner`, else by SharedTexts::owner
  // The storage of a text that is not the ancestors' (a file's long resource, say).
  std::shared_ptr<const void> owner;

  const std::shared_ptr<const void>& owner_in(const SharedTexts& shared) const noexcept;
};

// The shared texts of one converted unit. The places never move: converted units only gain
// extensions at the end of their map and comments at the end of their list, and the values at
// these places are never written again.
struct SharedTexts {
  std::shared_ptr<const void> owner;  // the storage every `text` points into
  std::uint64_t owner_bytes = 0;      // its estimated memory, counted once per batch
  std::vector<SharedText> fields;     // extension values first, then comment contexts, in order

  bool empty() const noexcept { return fields.empty(); }
};

inline const std::shared_ptr<const void>& SharedText::owner_in(
    const SharedTexts& shared) const noexcept {
  return owner ? owner : shared.owner;
}

// Puts every shared text into its place: the Data becomes what a conversion without sharing gives.
void fill_shared_texts(Data& unit, const SharedTexts& shared);

// The value of the unit's extension `key`: the shared text at its place, else the unit's own value;
// null when the unit has no such extension.
const std::string* extension_value(const Data& unit, const SharedTexts& shared,
                                   std::string_view key) noexcept;

}  // namespace zorva
