// TMX properties and notes of `tu` and `tuv` elements: usage data, status properties, comments with
// their origin and context key, neighbouring units, and the "x-po-" properties of gettext entries.
#include <array>
#include <utility>

#include "zorva/interchange/unit_conversion.hpp"

namespace zorva {

// Maps a property type to its extension key by exact match. Flags, references and the plural index
// get keys without the "po_" prefix, and finalize_po_unit relies on "flags" and "po_msgctxt". With
// no match, read_xliff_notes_into tries other ways to keep the element.
std::optional<std::string_view> po_property_key(std::string_view type) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKeys{{
      {"x-po-msgid", "po_msgid"},
      {"x-po-msgid-plural", "po_msgid_plural"},
      {"x-po-msgctxt", "po_msgctxt"},
      {"x-po-flags", "flags"},
      {"x-po-references", "references"},
      {"x-po-previous", "po_previous"},
      {"x-po-entry-index", "po_entry_index"},
      {"x-po-plural-index", "gettext_index"},
  }};
  for (const auto& [name, key] : kKeys)
    if (name == type) return key;
  return std::nullopt;
}

// Ranks grow from "new" to "approved"; any other word gets 0 and so sorts below them all.
unsigned status_rank(std::string_view word) noexcept {
  if (word == "new") return 1;
  if (word == "rejected") return 2;
  if (word == "draft") return 3;
  if (word == "translated") return 4;
  if (word == "reviewed") return 5;
  if (word == "approved") return 6;
  return 0;
}

// A repeated key replaces the old value, except "po_previous", which collects its values as lines:
// "a" then "b" gives "a\nb".
void insert_extension(ExtensionMap& extensions, std::string_view key, std::string_view value) {
  if (std::string* existing = extensions.find(key)) {
    if (key == "po_previous") {
      existing->push_back('\n');
      existing->append(value);
    } else {
      existing->assign(value);
    }
    return;
  }
  extensions.entries.emplace_back(std::string(key), std::string(value));
}

bool comment_survives_dedupe(const std::unordered_set<std::string_view>& contexts,
                             const Comment& comment) {
  if (contexts.empty()) return true;
  // A comment with a gettext kind is kept even when its text is among the contexts.
  if (comment.extensions.find("po_comment_kind") != nullptr) return true;
  return contexts.find(comment.context) == contexts.end();
}

}  // namespace zorva
