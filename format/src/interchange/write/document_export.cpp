// Export of documents built in Python: header and unit checks, the light unit record, chunks.
#include "zorva/interchange/write/document_export.hpp"

#include <utility>

#include "zorva/model/vocab.hpp"
#include "zorva/placeholder/resolution.hpp"

namespace zorva {
namespace {

constexpr std::string_view kPropertyPrefix = "property.";

bool extensions_are_xml(const ExtensionMap& extensions) noexcept {
  for (const auto& [key, value] : extensions.entries)
    if (!is_xml_char_text(key) || !is_xml_char_text(value)) return false;
  return true;
}

// Non-empty parts that are all text and, joined, give exactly `text`.
bool parts_repeat_text(const PartList& parts, std::string_view text) noexcept {
  // `at` grows only after a piece has matched in full, so it can't pass the end of the text and
  // substr can't throw. For "Hello" with parts "Hel" and "lo" it goes 0, 3, 5 and ends at the
  // size; with "Hel" alone it stops at 3 and the result is false.
  std::size_t at = 0;
  for (const SegmentPart& part : parts) {
    const TextPart* piece = std::get_if<TextPart>(&part);
    if (piece == nullptr) return false;
    if (text.substr(at, piece->value.size()) != piece->value) return false;
    at += piece->value.size();
  }
  return at == text.size();
}

// Tags the writer can drop without losing anything: no tag map entries, and parts that only
// repeat the texts.
bool tags_are_plain(const Tags& tags, const Data& unit) noexcept {
  if (!tags.source_tag_map.empty() || !tags.target_tag_map.empty()) return false;
  if (!tags.source_parts.empty() && !parts_repeat_text(tags.source_parts, unit.source))
    return false;
  // Parts without a target text have nothing to repeat; testing for the text first also protects
  // the dereference.
  if (!tags.target_parts.empty() &&
      (!unit.target || !parts_repeat_text(tags.target_parts, *unit.target)))
    return false;
  return true;
}

// Text and status are not tested, because build_export_unit reads those itself; the rest would be
// lost in the light record.
bool target_is_plain(const TargetData& target) noexcept {
  return !target.tags && !target.plural && target.meta.is_default() && target.comments.empty() &&
         target.extensions.empty();
}

}  // namespace

// Tells whether the light record can carry the unit without dropping data. A false result makes
// build_export_unit return nothing, so a new field in Data that the record can't hold needs a test
// here.
bool export_unit_representable(const Data& unit, const DocumentHeader& header,
                               bool xliff) noexcept {
  if (unit.plural) return false;
  // XLIFF accepts tags that add nothing to the texts; for TMX the presence of tags is enough to
  // decline.
  if (unit.tags && (!xliff || !tags_are_plain(*unit.tags, unit))) return false;
  if (!unit.meta.is_default()) return false;
  if (!unit.comments.empty()) return false;
  if (!xliff && (unit.previous_context || unit.next_context)) return false;
  // Without a target locale in the header there is no rule for choosing among the entries. The
  // choice in build_export_unit builds on this test.
  if (xliff && !header.target_locale && !unit.targets.empty()) return false;
  for (const auto& entry : unit.extensions.entries)
    if (entry.first.starts_with(kPropertyPrefix)) return false;
  for (const auto& entry : unit.targets)
    if (!target_is_plain(entry.second)) return false;
  return true;
}

bool is_office_export(const DocumentHeader& header) noexcept {
  const std::string* format = header.extensions.find("input_format");
  return format != nullptr && (*format == "docx" || *format == "pptx");
}

// Missing locales pass, since only text that is present is checked; stream_export_declines tests
// for the source locale separately.
bool check_header_xml_chars(const DocumentHeader& header) noexcept {
  if (const std::string* source = header_source_locale(header);
      source && !is_xml_char_text(*source))
    return false;
  if (header.target_locale && !is_xml_char_text(*header.target_locale)) return false;
  if (!is_xml_char_text(header.format_version) || !is_xml_char_text(header.export_origin) ||
      !is_xml_char_text(header.export_timestamp))
    return false;
  for (const std::string& locale : header.target_locales)
    if (!is_xml_char_text(locale)) return false;
  return extensions_are_xml(header.extensions);
}

// True means that this export path can't handle the document. XLIFF without a target locale is
// accepted only for docx or pptx input whose list of target locales is empty.
bool base_export_declines(const DocumentHeader& header, bool xliff) noexcept {
  if (!has_source_locale(header) || header.target_locales.size() >= 2) return true;
  return xliff && !header.target_locale &&
         !(header.target_locales.empty() && is_office_export(header));
}

// Accepts only XLIFF from docx or pptx input with a source locale and at most one listed target
// locale, which the header must then also name as its target. The character check scans the header
// texts and comes last, after the cheap tests.
bool stream_export_declines(const DocumentHeader& header, bool xliff) noexcept {
  return !xliff || !is_office_export(header) || !has_source_locale(header) ||
         header.target_locales.size() >= 2 ||
         (header.target_locales.size() == 1 && !header.target_locale) ||
         !check_header_xml_chars(header);
}

std::string unit_data_type(const Data& unit) {
  const std::string* value = unit.extensions.find("data_type");
  return value != nullptr ? *value : std::string(kPlainTextDataType);
}

// Takes the unit by value and moves its texts into the record. An empty result means the unit was
// declined, which is not an error.
std::optional<CapturedUnit> build_export_unit(std::string unit_id, Data unit,
                                              const DocumentHeader& header, bool xliff) {
  if (!export_unit_representable(unit, header, xliff)) return std::nullopt;

  CapturedUnit out;
  OptString target;
  TranslationStatus status = unit.status;
  if (!xliff) {
    // TMX keeps the entries as variants next to the unit's own target; an entry without text is
    // left out.
    for (auto& [locale, segment] : unit.targets)
      if (segment.text) out.variants.emplace_back(std::move(locale), std::move(*segment.text));
    target = std::move(unit.target);
  } else {
    // XLIFF holds one target per unit, so one has to be chosen: first the entry for the header's
    // locale, even if the unit has its own target, then a lone entry, then the unit's own target.
    TargetData* chosen = nullptr;
    if (header.target_locale) {
      for (auto& [locale, segment] : unit.targets) {
        if (locale == *header.target_locale) {
          chosen = &segment;
          break;
        }
      }
    }
    // Given the check at the top, a lone entry gets here only when the header names a target
    // locale that the entry doesn't match. It is then used all the same: header "de-DE" with a
    // single "de" entry exports the "de" text.
    if (chosen == nullptr && !unit.target && unit.targets.size() == 1)
      chosen = &unit.targets.front().second;
    if (chosen != nullptr) {
      target = std::move(chosen->text);
      if (chosen->status != TranslationStatus::Unknown) status = chosen->status;
    } else {
      target = std::move(unit.target);
    }
  }

  out.extensions.reserve(unit.extensions.size() + 1);
  for (auto& [key, value] : unit.extensions.entries)
    out.extensions.insert_or_assign(std::move(key), std::move(value));
  // An id already among the extensions is kept. This copies unit_id, so it has to come before the
  // move below; the extra slot reserved above is for this entry.
  if (out.extensions.find("unit_id") == out.extensions.end())
    out.extensions.emplace("unit_id", unit_id);

  out.unit_id = std::move(unit_id);
  out.source = std::move(unit.source);
  out.status = std::string(translation_status_name(status));
  out.target = std::move(target);
  out.complex = false;
  return out;
}

bool check_unit_xml_chars(const CapturedUnit& unit) noexcept {
  if (!is_xml_char_text(unit.unit_id) || !is_xml_char_text(unit.source)) return false;
  if (unit.target && !is_xml_char_text(*unit.target)) return false;
  for (const auto& [locale, text] : unit.variants)
    if (!is_xml_char_text(locale) || !is_xml_char_text(text)) return false;
  if (!is_xml_char_text(unit.status)) return false;
  for (const auto& [key, value] : unit.extensions)
    if (!is_xml_char_text(key) || !is_xml_char_text(value)) return false;
  return true;
}

// Writes units until the chunk ends, one is declined or an error occurs. If the third of five is
// declined, the outcome has written = 2 and declined = true, and the first two are already in the
// output.
Result<ExportChunkOutcome, ExportError> write_base_export_units(InterchangeWriter& writer,
                                                                std::vector<UnitEntry>& chunk,
                                                                const DocumentHeader& header,
                                                                bool xliff) {
  ExportChunkOutcome outcome;
  for (UnitEntry& entry : chunk) {
    // The data is moved out of the chunk, so an entry that was processed, even a declined one,
    // can't be read from it again.
    auto resolved = resolve_unit_data(std::move(entry.data));
    if (!resolved) return fail(ExportError(std::move(resolved).error()));
    std::optional<CapturedUnit> unit =
        build_export_unit(std::move(entry.unit_id), std::move(resolved).value(), header, xliff);
    // Both checks come before the first byte of the unit is written, so a declined unit leaves no
    // partial element behind.
    if (!unit || !check_unit_xml_chars(*unit)) {
      outcome.declined = true;
      return outcome;
    }
    auto written = write_interchange_unit(writer, *unit, true, header);
    if (!written) return fail(ExportError(std::move(written).error()));
    ++outcome.written;
  }
  return outcome;
}

}  // namespace zorva
