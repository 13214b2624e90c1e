// XLIFF and TMX back to gettext PO: the streaming reader's units become PO entries, one entry per
// run of consecutive units that share an entry key, with the PO details that the "x-po-"
// properties, notes and contexts of each unit's fragment carry, and a header entry made from the
// header properties of the file. Only one batch of units and one PO entry are held at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorva/common/copy_merge.hpp"
#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/convert/unit_fields.hpp"
#include "zorva/convert/xliff_po_header.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/po/entry.hpp"
#include "zorva/po/export_header.hpp"
#include "zorva/po/message_keys.hpp"
#include "zorva/po/writer.hpp"
#include "zorva/text/unit_decoder.hpp"

namespace zorva {

// The members of a JSON object whose values are all strings, as (key, value) pairs in ascending
// byte order of their keys, the last of equal keys winning. Any failure, an empty text included:
// "invalid PO metadata JSON: {}" with the parser's reason and the line and column of the fault.
Result<PoHeaderFields, InterchangeError> parse_po_metadata_json(std::string_view text);

// Looks a header extension of the reader up by exact key.
using HeaderExtensionLookup = std::function<const std::string*(std::string_view)>;

// The PO header before any header unit: fields from the metadata JSON (the reader's
// "property.x_po_metadata_json", else the XLIFF header properties' "po_metadata_json" or
// "x_po_metadata_json"), then the four comment lists from the reader's header properties and, for
// XLIFF, from the XLIFF header properties. `xliff_properties` is null for TMX.
Result<PoHeader, InterchangeError> initial_conversion_po_header(
    const HeaderExtensionLookup& reader_extension, const XliffPoHeaderProperties* xliff_properties);

// What the entry assembly needs of one unit.
struct PoUnitText {
  std::string_view unit_id;
  std::string_view source;
  std::string_view status;                    // a canonical status word
  const std::string* file_unit_id = nullptr;  // the "unit_id" extension, when present
  std::optional<std::string> target;          // the chosen target text
};

// Turns units into PO entries and writes them, the header entry first, through `output`. An entry
// that would repeat the message (msgctxt and msgid) of an earlier one, or be a second header (empty
// msgid, no msgctxt), gets its unit id as msgctxt (PoMessageKeys, which spills to `temp_dir`).
class PoEntryAssembler {
 public:
  PoEntryAssembler(PoHeader header, BufferedWriter& output, std::string temp_dir);

  // Writes the header entry unless it is written already: the default fields are set first, with
  // Language = `target_locale` when there is one. Called before a unit that is not a header unit
  // is turned into an entry, and at the end of input.
  Status<InterchangeError> ensure_header(const std::optional<std::string>& target_locale);
  // A unit marked as the gettext domain header: `text` is its chosen target, else its source.
  Status<InterchangeError> header_unit(PoUnitFields fields, std::string_view text);
  // Any other unit, after ensure_header.
  Status<InterchangeError> unit(PoUnitFields fields, PoUnitText unit);
  // End of input: the header entry (when no unit wrote it) and the open entry.
  Status<InterchangeError> finish(const std::optional<std::string>& target_locale);

  std::uint64_t entries_written() const noexcept { return count_; }
  bool header_written() const noexcept { return header_written_; }

 private:
  // The entry being built, with the texts already in its lists for the "only once" merges, and
  // the merges of the copies of its comments that its units carry.
  using TextSet = std::unordered_set<std::string, LabelHash>;
  struct OpenEntry {
    explicit OpenEntry(const LabelHash& hash)
        : flags(0, hash), previous(0, hash), references(0, hash) {}
    std::string key;
    std::string unit_id;  // of the first unit, less its "[N]" suffix for a plural form
    PoEntry entry;
    TextSet flags;
    TextSet previous;
    TextSet references;  // path, NUL, line
    CopyMerge translator;
    CopyMerge extracted;
    std::uint64_t units = 0;  // merged so far
  };

  Status<InterchangeError> write_open_entry();
  void open_entry(std::string key, const PoUnitFields& fields, const PoUnitText& unit,
                  bool plural_form, std::uint32_t form);
  void merge_lists(PoUnitFields& fields);

  // Sets a header field the way set_po_header_field does (the first field with the key takes the
  // value, else the pair is appended), through an index of the keys, so that header units with
  // many fields stay linear.
  void set_header_field(std::string_view key, std::string value);
  void refresh_nplurals();

  LabelHash hash_;  // keyed: crafted texts cannot make the tables below collide
  PoHeader header_;
  std::unordered_map<std::string, std::size_t, LabelHash> field_index_;  // key -> first field
  // The texts already in the header's flags and previous lines, and the merges of the copies of
  // its comments: the header properties' and each header unit's.
  TextSet header_seen_[2];
  CopyMerge header_translator_;
  CopyMerge header_extracted_;
  std::uint64_t header_units_ = 0;
  std::optional<std::uint32_t> nplurals_;
  PoTextWriter writer_;
  PoMessageKeys messages_;
  bool header_written_ = false;
  std::optional<OpenEntry> open_;
  std::uint64_t count_ = 0;
};

// The target text a unit gives its PO entry: its own target text (an empty one included); else,
// when the document has a target locale, the text of the first variant whose normalised locale
// equals it; else the only variant's text. Several variants without a target locale fail with
// "translation unit {} has multiple targets; select a target locale for PO export".
Result<std::optional<std::string>, InterchangeError> select_po_target(
    const CapturedUnit& unit, const InterchangeHeader& header);

// Reads `source_path` (XLIFF when `is_xliff`, else TMX) with the streaming reader and writes
// `target_path` as PO: the header entry, then one entry per run of units sharing an entry key.
// Returns the number of entries written after the header entry. Nothing is created before the
// input is open and its header read; after that, a failure leaves the entries written so far.
// `temp_dir` is where the reader's unit-id registry spills to disk.
Result<std::uint64_t, InterchangeError> convert_interchange_to_po(
    std::string_view source_path, std::string_view target_path, bool is_xliff,
    std::optional<std::string> source_language, std::optional<std::string> target_language,
    ReadMode mode, std::string temp_dir);

}  // namespace zorva
