// The XLIFF 1.2 and TMX 1.4 writer over the XML event writer.
#include "zorva/interchange/write/writer.hpp"

#include <algorithm>
#include <cstring>

#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/xml/escape.hpp"

namespace zorva {
namespace {

InterchangeError message(std::string text) {
  return InterchangeError::message(std::move(text));
}

// A message error, unless the output already failed: its I/O error came first.
InterchangeError message_after(const XmlOutput& xml, std::string text) {
  auto status = xml.status();
  if (!status.ok()) return std::move(status).error();
  return message(std::move(text));
}

}  // namespace

// Returns the first character that XML 1.0 text may not hold, or U+FFFD for ill-formed UTF-8, or
// nothing if the text is fine. Empty text is fine.
std::optional<char32_t> first_non_xml_char(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII needs no decoding: below 0x20 only tab, line feed and carriage return are allowed, so
    // "a" followed by byte 0x01 returns 0x01.
    if (byte < 0x80) {
      if (byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0D) return char32_t(byte);
      ++i;
      continue;
    }
    const DecodedChar decoded = decode_utf8(text, i);
    // U+FFFD of length 1 from a lead byte that is not EF means an ill-formed sequence (a real
    // U+FFFD is three bytes).
    if (decoded.code_point == 0xFFFD && decoded.length == 1) return char32_t(0xFFFD);
    if (!is_xml_char(decoded.code_point)) return decoded.code_point;
    i += decoded.length;
  }
  return std::nullopt;
}

bool is_xml_char_text(std::string_view text) noexcept {
  return !first_non_xml_char(text);
}

void append_xml_escaped(std::string& out, std::string_view text) {
  escape_xml_append(text, out);
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  // Escaping never shortens the text, so its size is a lower bound for the result.
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

// ---- XmlOutput

XmlOutput::~XmlOutput() = default;  // out_ discards itself when it was not finished

// Keeps the first I/O error and ignores later ones. The writing methods return nothing, so callers
// learn of a failure through status() or finish().
void XmlOutput::keep(Status<IoError> status) {
  if (!status.ok() && !error_) error_ = std::move(status).error();
}

void XmlOutput::raw(std::string_view bytes) {
  // Once an error is kept nothing more is written, so the output ends at the point of failure.
  if (error_) return;
  keep(out_.write(bytes));
}

// Leaves the tag open for attributes; close_start or close_empty must follow before any content.
// Element and attribute names are written unescaped, so they must be valid XML names already.
void XmlOutput::open_start(std::string_view name) {
  if (error_) return;
  keep(out_.write_byte('<'));
  raw(name);
}

void XmlOutput::attribute(std::string_view name, std::string_view value) {
  if (error_) return;
  keep(out_.write_byte(' '));
  raw(name);
  raw("=\"");
  // The escaped value goes out piece by piece without building a temporary string. If a piece
  // fails, raw() skips the remaining ones.
  for_each_xml_escaped_piece(value, XmlEscapeContext::Attribute,
                             [this](std::string_view piece) { raw(piece); });
  raw("\"");
}

void XmlOutput::start(std::string_view name) {
  open_start(name);
  close_start();
}

// No stack of open elements is kept, so the caller has to close them by the right name and in the
// right order.
void XmlOutput::end(std::string_view name) {
  raw("</");
  raw(name);
  raw(">");
}

void XmlOutput::text(std::string_view text) {
  if (error_) return;
  for_each_xml_escaped_piece(text, XmlEscapeContext::Text,
                             [this](std::string_view piece) { raw(piece); });
}

void XmlOutput::element(std::string_view name, std::string_view text_value) {
  start(name);
  text(text_value);
  end(name);
}

void XmlOutput::element(std::string_view name, std::string_view attribute_name,
                        std::string_view attribute_value, std::string_view text_value) {
  open_start(name);
  attribute(attribute_name, attribute_value);
  close_start();
  text(text_value);
  end(name);
}

// Reports the kept error without clearing it, so it can be asked repeatedly and finish() still
// sees the failure.
Status<InterchangeError> XmlOutput::status() const {
  if (error_) return fail(InterchangeError::io(*error_));
  return {};
}

Status<InterchangeError> XmlOutput::finish() {
  // Output that is no longer open can't be completed: the kept error is reported if there is one,
  // otherwise EBADF.
  if (!out_.is_open()) {
    if (error_) return fail(InterchangeError::io(*error_));
    return fail(InterchangeError::io(IoError::from_errno(EBADF)));
  }
  // After a failed write the output is discarded instead of closed as complete. The result of
  // discarding is ignored because the first error is the one to report.
  if (error_) {
    (void)out_.discard();
    return fail(InterchangeError::io(*error_));
  }
  // A failure of close(2) is reported too: it may mean that written data never reached the file.
  auto closed = out_.close();
  if (!closed) return fail(InterchangeError::io(std::move(closed).error()));
  return {};
}

void write_text_element(XmlOutput& xml, std::string_view name, std::string_view text,
                        std::optional<std::string_view> state) {
  xml.open_start(name);
  // Without a state the attribute is left out altogether, as for a source element or an unknown
  // status.
  if (state) xml.attribute("state", *state);
  xml.close_start();
  xml.text(text);
  xml.end(name);
}

void write_tuv(XmlOutput& xml, std::string_view lang, std::string_view text) {
  xml.open_start("tuv");
  xml.attribute("xml:lang", lang);
  xml.close_start();
  xml.element("seg", text);
  xml.end("tuv");
}

// ---- the document writer

std::optional<std::string_view> xliff_state_of_status(std::string_view status) noexcept {
  if (status == "new") return "new";
  // Two statuses share one state here, so the state alone can't be turned back into the status;
  // write_xliff_unit adds its own attribute for exactly these two.
  if (status == "draft" || status == "rejected") return "needs-translation";
  if (status == "translated") return "translated";
  if (status == "reviewed") return "needs-review-l10n";
  if (status == "approved") return "final";
  // Other words, "unknown" among them, have no state.
  return std::nullopt;
}

namespace {

// The source locale field is plain text or an optional text, depending on the header record.
const std::string* source_locale_of(const std::string& field) noexcept {
  return &field;
}
// Serves the header record whose locale is optional and gives null when it is absent. For a plain
// std::string the overload above is chosen, since a non-template wins over an equally good
// template.
template <class Optional>
const std::string* source_locale_of(const Optional& field) noexcept {
  return field ? &*field : nullptr;
}

}  // namespace

const std::string* header_source_locale(const DocumentHeader& header) noexcept {
  return source_locale_of(header.source_locale);
}

const std::string* header_source_locale(const InterchangeHeader& header) noexcept {
  return source_locale_of(header.source_locale);
}

namespace {

// What the writer reads of a header record, whichever record it is.
struct HeaderFacts {
  // These members borrow from the header record, which must outlive them. A null pointer means
  // that the header has no such locale.
  const std::string* source_locale = nullptr;
  const std::string* target_locale = nullptr;
  std::string_view export_timestamp;
  std::vector<std::pair<std::string_view, std::string_view>> extensions;  // header calls only

  const std::string_view* find(std::string_view key) const noexcept {
    for (const auto& [k, v] : extensions)
      if (k == key) return &v;
    return nullptr;
  }
};

// Unit writers pass false, as they read only the locales, and so avoid collecting the extensions
// again for each unit.
template <class Header>
HeaderFacts header_facts(const Header& header, bool with_extensions) {
  HeaderFacts facts;
  facts.source_locale = header_source_locale(header);
  if (header.target_locale) facts.target_locale = &*header.target_locale;
  facts.export_timestamp = header.export_timestamp;
  if (with_extensions) {
    // The two header records store their extensions differently, one behind `entries` and one
    // iterated directly, so the branch has to be chosen at compile time.
    if constexpr (std::is_same_v<Header, DocumentHeader>) {
      for (const auto& [key, value] : header.extensions.entries)
        facts.extensions.emplace_back(key, value);
    } else {
      for (const auto& [key, value] : header.extensions) facts.extensions.emplace_back(key, value);
    }
  }
  return facts;
}

void write_tmx_header_properties(XmlOutput& xml, const HeaderFacts& header) {
  constexpr std::string_view kPrefix = "property.";
  std::vector<std::pair<std::string_view, std::string_view>> props;
  for (const auto& [key, value] : header.extensions) {
    // The prefix marks an extension as a property and is cut from the type: "property.domain" is
    // written as a prop of type "domain". Other extensions are skipped here.
    if (key.size() >= kPrefix.size() && key.compare(0, kPrefix.size(), kPrefix) == 0)
      props.emplace_back(key.substr(kPrefix.size()), value);
  }
  // Byte order of the type text; a prefix sorts before the longer text it begins.
  std::stable_sort(props.begin(), props.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [type, value] : props) xml.element("prop", "type", type, value);
}

// Leaves xliff, file and body open for the units; finish_interchange_output closes them and has to
// match this nesting.
Status<InterchangeError> write_xliff_header(XmlOutput& xml, const HeaderFacts& header,
                                            std::string_view datatype) {
  xml.declaration();
  const std::string* source = header.source_locale;
  // The declaration is already written at this point, so a missing source locale leaves partial
  // output.
  if (!source) return fail(message_after(xml, "XLIFF export requires a source locale"));
  xml.open_start("xliff");
  xml.attribute("xmlns", kXliff12Namespace);
  xml.attribute("version", "1.2");
  xml.close_start();
  xml.open_start("file");
  xml.attribute("original", "zorva");
  xml.attribute("datatype", datatype);
  xml.attribute("source-language", *source);
  if (header.target_locale) xml.attribute("target-language", *header.target_locale);
  xml.close_start();
  xml.open_start("header");
  xml.close_empty();
  xml.start("body");
  return xml.status();
}

// Leaves tmx and body open for the units, to be closed by finish_interchange_output.
Status<InterchangeError> write_tmx_header(XmlOutput& xml, const HeaderFacts& header) {
  xml.declaration();
  xml.open_start("tmx");
  xml.attribute("version", "1.4");
  xml.close_start();
  const std::string* source = header.source_locale;
  if (!source) return fail(message_after(xml, "TMX export requires a source locale"));
  // An extension that is present wins even if it is empty; the fallback is only for a missing key.
  // The administrative language falls back to the source locale, which is why that is checked
  // first.
  const auto value_or = [&](std::string_view key, std::string_view fallback) -> std::string_view {
    if (const std::string_view* found = header.find(key)) return *found;
    return fallback;
  };
  xml.open_start("header");
  xml.attribute("creationtool", value_or("tool_name", "zorva"));
  xml.attribute("creationtoolversion", value_or("tool_version", "0.1"));
  xml.attribute("segtype", value_or("segmentation", "sentence"));
  xml.attribute("o-tmf", value_or("translation_memory_format", "zorva"));
  xml.attribute("adminlang", value_or("admin_locale", *source));
  xml.attribute("srclang", *source);
  xml.attribute("datatype", value_or("data_type", "text"));
  // The creation date is optional and is left out when the header has no timestamp.
  if (!header.export_timestamp.empty()) xml.attribute("creationdate", header.export_timestamp);
  xml.close_start();
  if (!header.extensions.empty()) write_tmx_header_properties(xml, header);
  xml.end("header");
  xml.start("body");
  return xml.status();
}

Status<InterchangeError> write_xliff_unit(XmlOutput& xml, const InterchangeUnitView& unit,
                                          const HeaderFacts& header) {
  // Draft and rejected both become the state "needs-translation", so the exact status is kept in a
  // separate attribute. The other statuses don't need it.
  const bool status_attr = unit.status == "draft" || unit.status == "rejected";
  // The id attribute carries unit_id; the original id is added only when it differs, so equal ids
  // aren't written twice.
  const bool original_unit_id =
      unit.unit_id_extension && std::string_view(*unit.unit_id_extension) != unit.unit_id;
  const bool original_segment_id = unit.segment_id_extension != nullptr;
  xml.open_start("trans-unit");
  xml.attribute("id", unit.unit_id);
  // The prefix is declared on the element itself, and only when at least one attribute below uses
  // it.
  if (status_attr || original_unit_id || original_segment_id)
    xml.attribute("xmlns:zorva", kProvenanceNamespace);
  if (status_attr) xml.attribute("zorva:status", unit.status);
  if (original_unit_id) xml.attribute("zorva:original-unit-id", *unit.unit_id_extension);
  if (original_segment_id) xml.attribute("zorva:original-segment-id", *unit.segment_id_extension);
  if (unit.space_extension && !unit.space_extension->empty())
    xml.attribute("xml:space", *unit.space_extension);
  xml.close_start();
  write_text_element(xml, "source", unit.source, std::nullopt);

  const std::string* target = unit.target;
  // Variants are searched only when the unit has no target of its own and the header names a
  // locale.
  if (!target && header.target_locale) {
    const std::string& wanted = *header.target_locale;
    for (const auto& [locale, text] : unit.variants) {
      // Only the variant's tag is normalised, so the header's locale must already be in normalised
      // form to match.
      if (normalize_locale_tag(std::string_view(locale)) != wanted) continue;
      // The loop goes on after a match in order to find a second one, which is an error and not a
      // silent choice. The start tag and the source are written by then, so the output is
      // incomplete after this failure.
      if (target) {
        std::string text_out = "translation unit ";
        text_out.append(unit.unit_id);
        text_out.append(" has duplicate targets for ");
        text_out.append(wanted);
        return fail(message_after(xml, std::move(text_out)));
      }
      target = &text;
    }
  }
  // A unit without a target gets no target element, which differs from an empty target, written as
  // an empty element.
  if (target) write_text_element(xml, "target", *target, xliff_state_of_status(unit.status));
  xml.end("trans-unit");
  return xml.status();
}

Status<InterchangeError> write_tmx_unit(XmlOutput& xml, const InterchangeUnitView& unit,
                                        bool keep_empty_variants, const HeaderFacts& header) {
  xml.open_start("tu");
  // The tuid comes from the unit id extension and not from unit_id; without a non-empty extension
  // the attribute is omitted.
  if (unit.unit_id_extension && !unit.unit_id_extension->empty())
    xml.attribute("tuid", *unit.unit_id_extension);
  xml.close_start();
  if (unit.status != "unknown") xml.element("prop", "type", "x-status", unit.status);
  const std::string* source = header.source_locale;
  if (!source) return fail(message_after(xml, "TMX export requires a source locale"));
  write_tuv(xml, *source, unit.source);
  // The selected target is written even if it is empty, and needs a locale from the header because
  // each tuv must name its language.
  if (unit.target) {
    if (!header.target_locale)
      return fail(message_after(xml, "TMX export requires a locale for the selected target"));
    write_tuv(xml, *header.target_locale, *unit.target);
  }
  for (const auto& [locale, text] : unit.variants) {
    // Empty variants are dropped unless the caller asks to keep them; write_base_export_units
    // does.
    if (text.empty() && !keep_empty_variants) continue;
    write_tuv(xml, locale, text);
  }
  xml.end("tu");
  return xml.status();
}

}  // namespace

namespace {

// Takes over the output and hands back a writer only after the header was written without error,
// so units can't be written after a failed header. The datatype argument matters only to XLIFF;
// TMX takes its own from the "data_type" extension.
Result<InterchangeWriter, InterchangeError> write_header_with(BufferedWriter output,
                                                              InterchangeKind kind,
                                                              const HeaderFacts& header,
                                                              std::string_view datatype) {
  XmlOutput xml(std::move(output));
  Status<InterchangeError> written = kind == InterchangeKind::Xliff12
                                         ? write_xliff_header(xml, header, datatype)
                                         : write_tmx_header(xml, header);
  if (!written) return fail(std::move(written).error());  // xml is dropped: flushed and closed
  return InterchangeWriter(kind, std::move(xml));
}

Status<InterchangeError> write_unit_with(InterchangeWriter& writer, const InterchangeUnitView& unit,
                                         bool keep_empty_variants, const HeaderFacts& header) {
  if (writer.kind() == InterchangeKind::Xliff12)
    return write_xliff_unit(writer.xml(), unit, header);
  return write_tmx_unit(writer.xml(), unit, keep_empty_variants, header);
}

}  // namespace

Result<InterchangeWriter, InterchangeError> write_interchange_header(BufferedWriter output,
                                                                     InterchangeKind kind,
                                                                     const DocumentHeader& header,
                                                                     std::string_view datatype) {
  return write_header_with(std::move(output), kind, header_facts(header, true), datatype);
}

Result<InterchangeWriter, InterchangeError> write_interchange_header(
    BufferedWriter output, InterchangeKind kind, const InterchangeHeader& header,
    std::string_view datatype) {
  return write_header_with(std::move(output), kind, header_facts(header, true), datatype);
}

// Call it after write_interchange_header and before finish_interchange_output, with the same
// header, since the locales are read from it again for each unit. Once it has failed, part of the
// unit may already be in the output.
Status<InterchangeError> write_interchange_unit(InterchangeWriter& writer,
                                                const InterchangeUnitView& unit,
                                                bool keep_empty_variants,
                                                const DocumentHeader& header) {
  return write_unit_with(writer, unit, keep_empty_variants, header_facts(header, false));
}

Status<InterchangeError> write_interchange_unit(InterchangeWriter& writer,
                                                const InterchangeUnitView& unit,
                                                bool keep_empty_variants,
                                                const InterchangeHeader& header) {
  return write_unit_with(writer, unit, keep_empty_variants, header_facts(header, false));
}

// Consumes the writer, so no unit can follow. The end tags are written in the reverse order of the
// header's start tags.
Status<InterchangeError> finish_interchange_output(InterchangeWriter writer) {
  XmlOutput& xml = writer.xml();
  xml.end("body");
  if (writer.kind() == InterchangeKind::Xliff12) {
    xml.end("file");
    xml.end("xliff");
  } else {
    xml.end("tmx");
  }
  xml.raw("\n");
  // Errors from the end tags or from earlier units surface here, so this result decides whether
  // the document is complete.
  return xml.finish();
}

}  // namespace zorva
