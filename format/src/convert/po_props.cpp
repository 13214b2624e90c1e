// PO data inside XLIFF and TMX: form texts, form indices and the XML 1.0 character checks.
#include "zorva/convert/po_props.hpp"

#include <cstdio>

#include "zorva/common/unicode.hpp"
#include "zorva/interchange/write/writer.hpp"
#include "zorva/po/reader.hpp"

namespace zorva {

// Picks the source and target text of form n. Form 0 takes msgid as its source and every other
// form takes msgid_plural; a plural entry looks up its translation under n, any other entry uses
// msgstr whatever n is. The strings picked here are views into the entry, which has to stay alive
// while the result is used.
PoFormTexts po_form_texts(const PoEntry& entry, std::uint32_t n, PoImportMode mode) noexcept {
  const bool plural = !entry.msgid_plural.empty();
  const std::string_view base = n == 0 ? std::string_view(entry.msgid) : entry.msgid_plural;
  std::optional<std::string_view> translation;
  if (plural) {
    const auto found = entry.plural_msgstr.find(n);
    // An empty translation counts as none, so the writers leave the target out instead of writing
    // an empty one.
    if (found != entry.plural_msgstr.end() && !found->second.empty()) translation = found->second;
  } else if (!entry.msgstr.empty()) {
    translation = entry.msgstr;
  }
  switch (mode) {
    case PoImportMode::Gettext:
      return PoFormTexts{base, translation};
    case PoImportMode::TargetAsSource:
      // The translation takes the place of the source and no target is returned; an untranslated
      // form falls back to its msgid or msgid_plural.
      return PoFormTexts{translation ? *translation : base, std::nullopt};
    case PoImportMode::Source:
    case PoImportMode::Auto:
      break;
  }
  return PoFormTexts{base, std::nullopt};
}

// Lists the forms to write, in ascending order and always with 0. Keys 1 and 2 give 0, 1, 2; keys
// 0 and 2 give 0, 2, as gaps are not filled. The unit writers rely on 0 being there, because they
// attach the notes to that form.
std::vector<std::uint32_t> po_plural_indices(const PoEntry& entry) {
  std::vector<std::uint32_t> out;
  if (entry.msgid_plural.empty()) {
    out.push_back(0);
    return out;
  }
  // The map is ordered and its keys unique; 0 goes in front when it is missing.
  out.reserve(entry.plural_msgstr.size() + 1);
  if (entry.plural_msgstr.empty() || entry.plural_msgstr.begin()->first != 0) out.push_back(0);
  for (const auto& [index, text] : entry.plural_msgstr) out.push_back(index);
  return out;
}

// Has to agree with po_form_texts: only Gettext mode yields a target, and only from a non-empty
// translation. Callers use it to refuse a TMX output without a locale before the target file is
// created.
bool po_entry_has_target(const PoEntry& entry, PoImportMode mode) {
  if (mode != PoImportMode::Gettext) return false;
  if (entry.msgid_plural.empty()) return !entry.msgstr.empty();
  for (const auto& [index, text] : entry.plural_msgstr)
    if (!text.empty()) return true;
  return false;
}

// A locale that is present but empty counts as missing.
bool has_target_locale(const std::optional<std::string>& locale) noexcept {
  return locale && !locale->empty();
}

InterchangeError tmx_target_locale_missing() {
  return InterchangeError::message("TMX export requires a locale for the selected target");
}

// With i = 3 and n = 1 a plural entry gets "po-3[1]"; without plural the result is "po-3" and n is
// ignored.
std::string po_interchange_unit_id(std::uint64_t i, std::uint32_t n, bool plural) {
  // The longest id takes 35 characters: "po-", 20 digits for i, two brackets and 10 digits for n.
  // The buffer therefore never truncates, and length is the real size of the text.
  char buffer[64];
  const int length =
      plural ? std::snprintf(buffer, sizeof buffer, "po-%llu[%u]",
                             static_cast<unsigned long long>(i), unsigned(n))
             : std::snprintf(buffer, sizeof buffer, "po-%llu", static_cast<unsigned long long>(i));
  return std::string(buffer, std::size_t(length));
}

// Reports just the first forbidden character. For U+0001 in a msgid the message reads "PO msgid
// contains U+0001, which is not permitted in XML 1.0".
Status<InterchangeError> check_xml_chars(std::string_view text, std::string_view label) {
  const std::optional<char32_t> bad = first_non_xml_char(text);
  if (!bad) return {};
  char code[16];
  std::snprintf(code, sizeof code, "%04X", unsigned(*bad));
  std::string message(label);
  message.append(" contains U+");
  message.append(code);
  message.append(", which is not permitted in XML 1.0");
  return fail(InterchangeError::message(std::move(message)));
}

// Stops at the first bad text, so the order of the checks decides which field the error names.
Status<InterchangeError> check_po_entry_xml(const PoEntry& entry) {
  ZORVA_TRY(check_xml_chars(entry.msgid, "PO msgid"));
  ZORVA_TRY(check_xml_chars(entry.msgid_plural, "PO msgid_plural"));
  ZORVA_TRY(check_xml_chars(entry.msgstr, "PO msgstr"));
  if (entry.msgctxt) ZORVA_TRY(check_xml_chars(*entry.msgctxt, "PO msgctxt"));
  // The plural translations, flags, comments and previous lines share this general label, so the
  // error doesn't tell which of these lists held the character.
  constexpr std::string_view kField = "PO entry field";
  for (const auto& [index, text] : entry.plural_msgstr) ZORVA_TRY(check_xml_chars(text, kField));
  for (const std::string& text : entry.flags) ZORVA_TRY(check_xml_chars(text, kField));
  for (const std::string& text : entry.extracted_comments) ZORVA_TRY(check_xml_chars(text, kField));
  for (const std::string& text : entry.translator_comments)
    ZORVA_TRY(check_xml_chars(text, kField));
  for (const std::string& text : entry.previous) ZORVA_TRY(check_xml_chars(text, kField));
  for (const PoReference& reference : entry.references) {
    ZORVA_TRY(check_xml_chars(reference.path, "PO reference path"));
    ZORVA_TRY(check_xml_chars(reference.line, "PO reference line"));
  }
  return {};
}

namespace {

Status<InterchangeError> check_lines(const std::vector<std::string>& lines,
                                     std::string_view label) {
  for (const std::string& line : lines) ZORVA_TRY(check_xml_chars(line, label));
  return {};
}

}  // namespace

// Puts the file path and the entry's line in front of the error, for entries read straight from a
// PO file.
Status<InterchangeError> check_po_file_entry_xml(const PoEntry& entry, std::string_view path) {
  auto checked = check_po_entry_xml(entry);
  if (checked.ok()) return {};
  return fail(po_message_at(path, entry.line, error_text(checked.error())));
}

// Names the unit instead of a file position, for entries built from a document's units.
Status<InterchangeError> check_po_unit_entry_xml(const PoEntry& entry, std::string_view unit_id) {
  auto checked = check_po_entry_xml(entry);
  if (checked.ok()) return {};
  std::string where = "unit ";
  append_debug_quoted(where, unit_id);
  where += ": ";
  where += error_text(checked.error());
  return fail(InterchangeError::message(std::move(where)));
}

// Covers the texts that the header writers take from their input. A caller passes no original for
// TMX, which has no place for it.
Status<InterchangeError> check_po_header_xml(const PoHeader& header, std::string_view source_locale,
                                             const std::optional<std::string>& target_locale,
                                             std::optional<std::string_view> original) {
  ZORVA_TRY(check_po_header_fields_xml(header));
  ZORVA_TRY(check_lines(header.translator_comments, "PO header comment"));
  ZORVA_TRY(check_lines(header.extracted_comments, "PO header comment"));
  ZORVA_TRY(check_lines(header.flags, "PO header comment"));
  ZORVA_TRY(check_lines(header.previous, "PO header comment"));
  ZORVA_TRY(check_xml_chars(source_locale, "PO source locale"));
  if (target_locale) ZORVA_TRY(check_xml_chars(*target_locale, "PO target locale"));
  if (original) ZORVA_TRY(check_xml_chars(*original, "XLIFF original"));
  return {};
}

// Keys are checked as well as values, since both go into the metadata JSON property.
Status<InterchangeError> check_po_header_fields_xml(const PoHeader& header) {
  for (const auto& [key, value] : header.fields) {
    ZORVA_TRY(check_xml_chars(key, "PO metadata key"));
    ZORVA_TRY(check_xml_chars(value, "PO metadata value"));
  }
  return {};
}

}  // namespace zorva
