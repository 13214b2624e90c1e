// Export of documents built in Python as XLIFF 1.2 or TMX 1.4: what decides whether the native
// writer can take a document header or a unit, how a unit (already read from Python) becomes the
// light record the writer consumes, and the writing of one chunk of units.
//
// Nothing here touches Python; the module reads the Python objects into these records with the
// interpreter lock held and may run everything below with it released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/interchange/write/writer.hpp"
#include "zorva/model/records.hpp"
#include "zorva/placeholder/error.hpp"

namespace zorva {

// The data type of an XLIFF `file` when nothing names another.
inline constexpr std::string_view kPlainTextDataType = "plaintext";

// Units of one export chunk: at most this many, and closed after the unit whose running estimate
// (unit id bytes + heap estimate + kUnitRecordCharge per unit) passes kExportChunkByteLimit.
inline constexpr std::size_t kExportChunkUnits = 256;
inline constexpr std::uint64_t kExportChunkByteLimit = 16777215;

// A document read from Python always has a source locale text; an empty one names no source, and
// the writer could only produce a file with an empty source language.
inline bool has_source_locale(const DocumentHeader& header) noexcept {
  const std::string* source = header_source_locale(header);
  return source != nullptr && !source->empty();
}

// The document came from an Office file: extension "input_format" is exactly "docx" or "pptx".
bool is_office_export(const DocumentHeader& header) noexcept;

// Every header text that is written (source and target locale, format version, export origin and
// timestamp, each target locale, every extension key and value) holds only XML 1.0 characters.
// The languages are not written and not checked.
bool check_header_xml_chars(const DocumentHeader& header) noexcept;

// A document export_base_interchange declines before creating anything: no source locale, two or
// more target locales, or XLIFF output without a target locale unless it is an Office export that
// names no target locale at all.
bool base_export_declines(const DocumentHeader& header, bool xliff) noexcept;

// A document export_stream_interchange declines before creating anything: TMX output, not an
// Office export, no source locale, two or more target locales, one target locale but no chosen
// target locale, or a header text XML 1.0 forbids.
bool stream_export_declines(const DocumentHeader& header, bool xliff) noexcept;

// The unit's extension "data_type" (the first pair with that key), else "plaintext".
std::string unit_data_type(const Data& unit);

// The writer can take the unit (after placeholder resolution) without losing anything it holds:
// no plural data, no inline markup beyond plain text (none at all for TMX), no usage data, no
// comments, no neighbour contexts for TMX, no XLIFF targets without a header target locale, no
// "property." extensions, and targets that hold only a text and a status.
bool export_unit_representable(const Data& unit, const DocumentHeader& header, bool xliff) noexcept;

// The light record the writer takes for one unit whose placeholders were already resolved, or no
// value when the writer would lose something the unit holds (plural data, inline markup beyond
// plain text, usage data, comments, TMX neighbour contexts, XLIFF targets without a header target
// locale, "property." extensions, targets with more than text and status).
std::optional<CapturedUnit> build_export_unit(std::string unit_id, Data unit,
                                              const DocumentHeader& header, bool xliff);

// Every text of the unit that is written (unit id, source, target, each target pair, status word,
// every extension key and value) holds only XML 1.0 characters.
bool check_unit_xml_chars(const CapturedUnit& unit) noexcept;

// What ends the writing of a chunk: the placeholder engine refusing a unit, or the writer's error.
using ExportError = std::variant<PlaceholderError, InterchangeError>;

struct ExportChunkOutcome {
  std::uint64_t written = 0;  // units written from this chunk
  bool declined = false;      // a unit could not be represented; the export ends with no result
};

// Resolves, checks and writes the units of one chunk in order (consuming them), with the
// header and keep_empty_variants set. Stops at the first unit that is declined or fails its
// character check (declined set) or at the first error.
Result<ExportChunkOutcome, ExportError> write_base_export_units(InterchangeWriter& writer,
                                                                std::vector<UnitEntry>& chunk,
                                                                const DocumentHeader& header,
                                                                bool xliff);

}  // namespace zorva
