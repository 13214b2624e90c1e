// The XLIFF 1.2 and TMX 1.4 writer: an XML event writer over a 64 KiB buffered output file, and the
// streaming document writer that puts a header, then one light unit at a time, then the closing
// tags into it.
//
// Output conventions shared by every XML writer of the interchange layer: the declaration
// `<?xml version="1.0" encoding="UTF-8"?>` first; no whitespace between markup items; attributes in
// a fixed order as `name="value"`; text and attribute values escaped as zorva/xml/escape.hpp does
// (& < > " ' everywhere, CR as "&#xD;", and TAB and LF in attribute values as "&#x9;" and "&#xA;",
// so that a reader gets every value back unchanged); an element holding text is always a start tag,
// the text and an end tag (empty text included); an empty element is closed with "/>" right after
// its name or last attribute; a single LF after the root element's end tag.
//
// The writers never check characters: whoever drives them checks every text against the XML 1.0
// Char rule first (is_xml_char_text here, check_xml_chars for PO data).
//
// The output is whole or nothing (OutputFile): a writer that fails or is dropped before it is
// finished leaves a regular-file target as it was; a pipe or device gets what was buffered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

struct InterchangeHeader;  // the streaming reader's header, zorva/interchange/read/reader.hpp

enum class InterchangeKind : std::uint8_t {
  Xliff12 = 0,
  Tmx14 = 1,
};

// The namespace of the provenance attributes on XLIFF units (status, original unit and segment id).
inline constexpr std::string_view kProvenanceNamespace = "urn:zorva:provenance:1";
inline constexpr std::string_view kXliff12Namespace = "urn:oasis:names:tc:xliff:document:1.2";
inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// ---- characters and escaping

// The first character of `text` that XML 1.0 does not allow (anything but U+0009, U+000A, U+000D,
// U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF), or nothing. Bytes that are not well-formed
// UTF-8 are not allowed either and are reported as U+FFFD.
std::optional<char32_t> first_non_xml_char(std::string_view text) noexcept;

// True when every character of `text` is an XML 1.0 Char (and the text is well-formed UTF-8).
bool is_xml_char_text(std::string_view text) noexcept;

// Appends `text` escaped as character data: & < > " ' as &amp; &lt; &gt; &quot; &apos;, CR as
// &#xD;, everything else (TAB and LF included) unchanged.
void append_xml_escaped(std::string& out, std::string_view text);
std::string xml_escaped(std::string_view text);

// ---- XML event writer

// Owns the buffered output. Every write goes into the 64 KiB buffer; the first I/O error is kept
// and every later write is skipped, so a writer checks `status()` once at the end of a step instead
// of after every item. Dropping the object discards the output (BufferedWriter::discard).
class XmlOutput {
 public:
  explicit XmlOutput(BufferedWriter output) noexcept : out_(std::move(output)) {}
  XmlOutput(XmlOutput&&) noexcept = default;
  XmlOutput& operator=(XmlOutput&&) = delete;
  XmlOutput(const XmlOutput&) = delete;
  XmlOutput& operator=(const XmlOutput&) = delete;
  ~XmlOutput();

  // `<?xml version="1.0" encoding="UTF-8"?>`
  void declaration() { raw(kXmlDeclaration); }
  // "<name"; attributes follow, then close_start() or close_empty().
  void open_start(std::string_view name);
  // ` name="escaped value"` (TAB, LF and CR as character references)
  void attribute(std::string_view name, std::string_view value);
  void close_start() { raw(">"); }
  void close_empty() { raw("/>"); }
  // "<name>" with no attribute.
  void start(std::string_view name);
  // "</name>"
  void end(std::string_view name);
  // Escaped character data.
  void text(std::string_view text);
  // Bytes written as they stand.
  void raw(std::string_view bytes);
  // "<name>escaped text</name>"
  void element(std::string_view name, std::string_view text);
  // "<name attr="value">escaped text</name>"
  void element(std::string_view name, std::string_view attribute_name,
               std::string_view attribute_value, std::string_view text);

  // The first I/O error met so far, as an interchange error.
  Status<InterchangeError> status() const;
  bool failed() const noexcept { return error_.has_value(); }
  // Flushes, closes and commits the file: the first I/O error of the writes, of the flush or of
  // the commit is returned, and after an error the output is discarded. Afterwards nothing more
  // can be written.
  Status<InterchangeError> finish();

 private:
  void keep(Status<IoError> status);

  BufferedWriter out_;
  std::optional<IoError> error_;
};

// `source` or `target` element with an optional `state` attribute, holding the text.
void write_text_element(XmlOutput& xml, std::string_view name, std::string_view text,
                        std::optional<std::string_view> state);
// `<tuv xml:lang="lang"><seg>text</seg></tuv>`
void write_tuv(XmlOutput& xml, std::string_view lang, std::string_view text);

// ---- the document writer

// The light unit the writer takes: the fields of a captured unit that reach the output. Views into
// a record that outlives the call. The extension pointers are null when the extension is absent.
struct InterchangeUnitView {
  std::string_view unit_id;
  std::string_view source;
  std::span<const std::pair<std::string, std::string>> variants;  // (locale, text), in order
  std::string_view status;                                        // a status word
  const std::string* target = nullptr;                            // the unit's own target text
  const std::string* unit_id_extension = nullptr;                 // extension "unit_id"
  const std::string* segment_id_extension = nullptr;              // extension "segment_id"
  const std::string* space_extension = nullptr;                   // extension "space"
};

// An open XLIFF 1.2 or TMX 1.4 output between its header and its end.
class InterchangeWriter {
 public:
  InterchangeWriter(InterchangeKind kind, XmlOutput xml) noexcept
      : kind_(kind), xml_(std::move(xml)) {}
  InterchangeWriter(InterchangeWriter&&) noexcept = default;

  InterchangeKind kind() const noexcept { return kind_; }
  XmlOutput& xml() noexcept { return xml_; }

 private:
  InterchangeKind kind_;
  XmlOutput xml_;
};

// Writes the declaration and the header: XLIFF `xliff`, `file` (original "zorva", `datatype`, the
// source and target language), `<header/>` and `body`; TMX `tmx`, `header` with its attributes
// (overridable by the header extensions tool_name, tool_version, segmentation,
// translation_memory_format, admin_locale, data_type) and one `prop` per "property." extension,
// then `body`. `output` is the target's output behind its buffer. Errors: "XLIFF export
// requires a source locale", "TMX export requires a source locale", an I/O error; the output is
// then dropped (discarded).
Result<InterchangeWriter, InterchangeError> write_interchange_header(BufferedWriter output,
                                                                     InterchangeKind kind,
                                                                     const DocumentHeader& header,
                                                                     std::string_view datatype);
// The same for the streaming reader's header (optional source locale, hashed extensions), as a
// conversion hands it over.
Result<InterchangeWriter, InterchangeError> write_interchange_header(
    BufferedWriter output, InterchangeKind kind, const InterchangeHeader& header,
    std::string_view datatype);

// Writes one unit: XLIFF `trans-unit` with the provenance attributes, `source` and the chosen
// `target`; TMX `tu` with the status property and one `tuv` per text. `keep_empty_variants`
// matters for TMX only (false skips target variants with empty text). Errors: "TMX export requires
// a source locale", "TMX export requires a locale for the selected target", "translation unit {}
// has duplicate targets for {}", an I/O error. After an error the caller stops writing.
Status<InterchangeError> write_interchange_unit(InterchangeWriter& writer,
                                                const InterchangeUnitView& unit,
                                                bool keep_empty_variants,
                                                const DocumentHeader& header);
Status<InterchangeError> write_interchange_unit(InterchangeWriter& writer,
                                                const InterchangeUnitView& unit,
                                                bool keep_empty_variants,
                                                const InterchangeHeader& header);

// The view of a captured unit record (fields unit_id, source, variants, status, target, extensions,
// as the streaming reader and the exports build it); `extensions` is any map with find().
template <class Captured>
InterchangeUnitView interchange_unit_view(const Captured& unit) {
  InterchangeUnitView view;
  view.unit_id = unit.unit_id;
  view.source = unit.source;
  view.variants = std::span<const std::pair<std::string, std::string>>(unit.variants.data(),
                                                                       unit.variants.size());
  view.status = unit.status;
  if (unit.target) view.target = &*unit.target;
  const auto lookup = [&](std::string_view key) -> const std::string* {
    if constexpr (std::is_same_v<std::decay_t<decltype(unit.extensions)>, ExtensionMap>) {
      return unit.extensions.find(key);
    } else {
      const auto found = unit.extensions.find(std::string(key));
      return found == unit.extensions.end() ? nullptr : &found->second;
    }
  };
  view.unit_id_extension = lookup("unit_id");
  view.segment_id_extension = lookup("segment_id");
  view.space_extension = lookup("space");
  return view;
}

// write_interchange_unit for a captured unit record, with either header record.
// This formatter version splits requires-clauses badly.
// clang-format off
template <class Captured, class Header>
  requires(!std::is_same_v<Captured, InterchangeUnitView>)
Status<InterchangeError> write_interchange_unit(InterchangeWriter& writer, const Captured& unit,
                                                bool keep_empty_variants, const Header& header) {
  // clang-format on
  return write_interchange_unit(writer, interchange_unit_view(unit), keep_empty_variants, header);
}

// Writes the closing tags (XLIFF `body`, `file`, `xliff`; TMX `body`, `tmx`) and one LF, then
// finishes the output (XmlOutput::finish). Consumes the writer.
Status<InterchangeError> finish_interchange_output(InterchangeWriter writer);

// The XLIFF `state` of a status word, or nothing ("unknown" and any other word).
std::optional<std::string_view> xliff_state_of_status(std::string_view status) noexcept;

// The header's source locale, or null when the header names none.
const std::string* header_source_locale(const DocumentHeader& header) noexcept;
const std::string* header_source_locale(const InterchangeHeader& header) noexcept;

}  // namespace zorva
