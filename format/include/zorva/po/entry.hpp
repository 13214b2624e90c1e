// Gettext PO records shared by the PO reader and the PO writer: one entry as lexed and as written,
// its source references, the header entry's contents, the import modes and the unit-id marker
// comment that keeps a unit id inside an entry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// One "#:" source reference. `line` holds digits only, or is empty when the reference has none.
struct PoReference {
  std::string path;
  std::string line;
  bool operator==(const PoReference&) const = default;
};

// One PO entry. An empty msgid_plural means a non-plural entry. An absent msgctxt differs from an
// empty one. `line` is the 1-based line of the msgid keyword line (0 while no msgid was seen).
struct PoEntry {
  std::string msgid;
  std::string msgid_plural;
  std::string msgstr;
  std::vector<std::string> flags;
  std::vector<std::string> extracted_comments;
  std::vector<std::string> translator_comments;
  std::vector<PoReference> references;
  std::vector<std::string> previous;
  std::optional<std::string> msgctxt;
  std::map<std::uint32_t, std::string> plural_msgstr;  // msgstr[N], ascending N
  std::uint64_t line = 0;
  bool obsolete = false;
  bool operator==(const PoEntry&) const = default;
};

// A PO header entry's contents. As read, the fields keep file order, duplicates included; as built
// for export each key occurs once.
struct PoHeader {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> translator_comments;
  std::vector<std::string> extracted_comments;
  std::vector<std::string> flags;
  std::vector<std::string> previous;
  bool operator==(const PoHeader&) const = default;
};

// How PO texts map onto source and target texts. Auto is resolved when a file is opened.
enum class PoImportMode : std::uint8_t {
  Auto = 0,
  Gettext = 1,         // msgid is the source, msgstr the target
  Source = 2,          // msgid is the source, no target (templates)
  TargetAsSource = 3,  // msgstr (when present) is the source, no target
};

// "auto", "gettext", "source" or "target_as_source" ("auto" for Auto).
const char* po_import_mode_name(PoImportMode mode) noexcept;

// Exact, case-sensitive: "auto", "gettext", "msgid_as_source", "source", "target_as_source",
// "msgid_as_id". Anything else: "PO mode must be 'auto', 'gettext', 'source', or
// 'target_as_source', got {:?}".
Result<PoImportMode, InterchangeError> parse_po_mode(std::string_view text);

// A present text goes through parse_po_mode; an absent one yields `fallback`.
Result<PoImportMode, InterchangeError> parse_optional_po_mode(
    const std::optional<std::string>& text, PoImportMode fallback);

// Splits a references text at runs of White_Space; each token becomes one reference.
std::vector<PoReference> parse_po_references(std::string_view text);
// One token: split at its last ':' when only ASCII digits (or nothing) follow it.
PoReference parse_po_reference(std::string_view token);

// The header entry: an empty msgid without msgctxt. An empty msgid under a msgctxt is a message.
inline bool is_po_header_entry(const PoEntry& entry) noexcept {
  return entry.msgid.empty() && !entry.msgctxt;
}

// Whether an entry read from a file is a message that becomes units: neither obsolete nor a header.
inline bool is_po_message(const PoEntry& entry) noexcept {
  return !entry.obsolete && !is_po_header_entry(entry);
}

// Compact JSON object of the header fields, keys in ascending byte order, the last of equal keys
// winning.
Result<std::string, InterchangeError> encode_po_metadata_json(
    const std::vector<std::pair<std::string, std::string>>& fields);

// The form count of the first "Plural-Forms" field, when one of its pieces gives "nplurals=N".
std::optional<std::uint32_t> po_nplurals(
    const std::vector<std::pair<std::string, std::string>>& fields);

// Unit-id marker: "zorva-unit-id-v1:" followed by the lower-case hex of the id's UTF-8 bytes.
inline constexpr std::string_view kUnitIdMarkerPrefix = "zorva-unit-id-v1:";
std::string encode_unit_id_marker(std::string_view unit_id);
// The id of a marker text, or nothing when the text is an ordinary comment.
std::optional<std::string> decode_unit_id_marker(std::string_view text);

}  // namespace zorva
