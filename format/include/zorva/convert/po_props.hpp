// PO data inside XLIFF 1.2 and TMX 1.4: the names of the "x-po-" properties (TMX `prop` types,
// XLIFF `context` types and header `prop` types) that carry every PO detail the interchange formats
// have no place for, the texts of each plural form of an entry, and the XML 1.0 character checks a
// PO entry passes before any of it is written.
//
// One entry becomes one translation unit per form index: "po-{i}" for a non-plural entry,
// "po-{i}[{n}]" for form n of a plural entry (i the entry's 0-based position in the output).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/po/entry.hpp"

namespace zorva {

// Entry properties, in the order a TMX `tu` carries them (XLIFF puts x-zorva-unit-id after
// x-po-msgid and writes the comments only as notes).
inline constexpr std::string_view kPoPropUnitId = "x-zorva-unit-id";
inline constexpr std::string_view kPoPropMsgid = "x-po-msgid";
inline constexpr std::string_view kPoPropMsgctxt = "x-po-msgctxt";
inline constexpr std::string_view kPoPropMsgidPlural = "x-po-msgid-plural";
inline constexpr std::string_view kPoPropPluralIndex = "x-po-plural-index";
inline constexpr std::string_view kPoPropEntryIndex = "x-po-entry-index";
inline constexpr std::string_view kPoPropFlags = "x-po-flags";
inline constexpr std::string_view kPoPropReferences = "x-po-references";
inline constexpr std::string_view kPoPropTranslatorComment = "x-po-translator-comment";
inline constexpr std::string_view kPoPropExtractedComment = "x-po-extracted-comment";
inline constexpr std::string_view kPoPropPrevious = "x-po-previous";

// Header properties, in the order both headers carry them.
inline constexpr std::string_view kPoPropMetadataJson = "x-po-metadata-json";
inline constexpr std::string_view kPoPropHeaderTranslatorComments =
    "x-po-header-translator-comments";
inline constexpr std::string_view kPoPropHeaderExtractedComments = "x-po-header-extracted-comments";
inline constexpr std::string_view kPoPropHeaderFlags = "x-po-header-flags";
inline constexpr std::string_view kPoPropHeaderPrevious = "x-po-header-previous";

// XLIFF containers and markers.
inline constexpr std::string_view kPoContextGroupName = "zorva-gettext";
inline constexpr std::string_view kPoHeaderPropGroupName = "zorva-gettext-header";
inline constexpr std::string_view kPoPluralGroupRestype = "x-gettext-plurals";
inline constexpr std::string_view kPoDomainHeaderRestype = "x-gettext-domain-header";
inline constexpr std::string_view kPoTranslatorNoteFrom = "po-translator";
inline constexpr std::string_view kPoExtractedNoteFrom = "developer";

// The texts of one form: views into the entry.
struct PoFormTexts {
  std::string_view source;
  std::optional<std::string_view> target;
};

// Form n of `entry` under `mode`: the base text is msgid for n = 0, msgid_plural otherwise; the
// translation is msgstr[n] of a plural entry or msgstr of any other, none when missing or empty.
// Gettext: source = base, target = translation. TargetAsSource: source = translation, else base; no
// target. Source and an unresolved Auto: source = base, no target.
PoFormTexts po_form_texts(const PoEntry& entry, std::uint32_t n, PoImportMode mode) noexcept;

// The form indices of `entry`, ascending, each once, never empty: those of its plural msgstr values
// with 0 added for a plural entry (non-empty msgid_plural), the single 0 for any other.
std::vector<std::uint32_t> po_plural_indices(const PoEntry& entry);

// Whether any form of `entry` gets a target text under `mode` (po_form_texts).
bool po_entry_has_target(const PoEntry& entry, PoImportMode mode);

// Whether a target locale is one to write translations under: present and not empty.
bool has_target_locale(const std::optional<std::string>& locale) noexcept;

// "TMX export requires a locale for the selected target": a TMX output would hold translations but
// has no language to put them under.
InterchangeError tmx_target_locale_missing();

// "po-{i}" or, for a plural entry, "po-{i}[{n}]".
std::string po_interchange_unit_id(std::uint64_t i, std::uint32_t n, bool plural);

// Success when every character of `text` is allowed in XML 1.0; else the message "{label} contains
// U+{:04X}, which is not permitted in XML 1.0" naming the first offending code point.
Status<InterchangeError> check_xml_chars(std::string_view text, std::string_view label);

// Every text of the entry through check_xml_chars, stopping at the first failure: msgid ("PO
// msgid"), msgid_plural ("PO msgid_plural"), msgstr ("PO msgstr"), msgctxt when present ("PO
// msgctxt"); with "PO entry field" the plural msgstr values in index order, the flags, the
// extracted comments, the translator comments and the previous lines; then each reference's path
// ("PO reference path") and line ("PO reference line").
Status<InterchangeError> check_po_entry_xml(const PoEntry& entry);

// Each header field's key ("PO metadata key") then value ("PO metadata value"), in order.
Status<InterchangeError> check_po_header_fields_xml(const PoHeader& header);

// Every header text an XLIFF or TMX output writes, through check_xml_chars: the fields
// (check_po_header_fields_xml), each translator comment, extracted comment, flag and previous line
// ("PO header comment"), the source locale ("PO source locale"), the target locale when there is
// one ("PO target locale") and the XLIFF `original` when one is written ("XLIFF original").
Status<InterchangeError> check_po_header_xml(const PoHeader& header, std::string_view source_locale,
                                             const std::optional<std::string>& target_locale,
                                             std::optional<std::string_view> original);

// check_po_entry_xml naming where the entry is: its message follows "{path}:{line}: " (the line of
// its msgid in the PO file `path`) or "unit {:?}: " (the id of the unit it was built from).
Status<InterchangeError> check_po_file_entry_xml(const PoEntry& entry, std::string_view path);
Status<InterchangeError> check_po_unit_entry_xml(const PoEntry& entry, std::string_view unit_id);

}  // namespace zorva
