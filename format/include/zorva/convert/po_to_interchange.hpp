// Gettext PO entries and a PO header written as XLIFF 1.2 or TMX 1.4, every PO detail in its
// "x-po-" property (TMX), context (XLIFF) or note, so that the PO side can rebuild the entries when
// the file is read again; and the export of a whole document read from PO.
//
// The writers follow the output conventions of the XML writer (interchange/write/writer.hpp). The
// driver writes the declaration before the header, and the closing tags and the final LF after the
// last entry (write_po_interchange_end). The writers check no characters: the driver runs
// check_po_entry_xml (and the header checks) first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/write/writer.hpp"
#include "zorva/model/records.hpp"
#include "zorva/po/entry.hpp"

namespace zorva {

// ---- element writers (start tag, escaped text, end tag)

// `<prop type="type">text</prop>` (TMX)
void write_prop(XmlOutput& xml, std::string_view type, std::string_view text);
// `<prop prop-type="type">text</prop>` (XLIFF)
void write_xliff_prop(XmlOutput& xml, std::string_view type, std::string_view text);
// `<note from="from">text</note>` (XLIFF)
void write_note(XmlOutput& xml, std::string_view from, std::string_view text);
// `<context context-type="type">text</context>` (XLIFF)
void write_context(XmlOutput& xml, std::string_view type, std::string_view text);
// `<name>text</name>` (TMX `note`, `seg`; XLIFF `source`)
void write_simple_element(XmlOutput& xml, std::string_view name, std::string_view text);
// `<tuv xml:lang="lang"><seg>text</seg></tuv>`
void write_po_tuv(XmlOutput& xml, std::string_view lang, std::string_view text);

// ---- header

// The `tmx` start tag, the `header` (creationtool "zorva", creationtoolversion "0.5.4", segtype
// "sentence", o-tmf "zorva-gettext", adminlang and srclang the source locale or "und", datatype
// "text") holding the header properties as `prop type=...`, then the `body` start tag. Errors:
// "cannot encode PO metadata: {}" (the output then ends with the `header` start tag), I/O errors.
Status<InterchangeError> write_po_tmx_header(XmlOutput& xml, const PoHeader& po_header,
                                             const DocumentHeader& header);

// The `xliff` start tag, the `file` start tag (original, datatype "gettext", source-language the
// source locale or "und", target-language when the header has a target locale), the `header`
// element holding, when the PoHeader has a field or a comment line, the `prop-group`
// "zorva-gettext-header" with the header properties as `prop prop-type=...`, then the `body` start
// tag. Errors: "cannot encode PO metadata: {}" (the output then ends with the `prop-group` start
// tag), I/O errors.
Status<InterchangeError> write_po_xliff_header(XmlOutput& xml, std::string_view original,
                                               const PoHeader& po_header,
                                               const DocumentHeader& header);

// The four comment properties of a header ("x-po-header-translator-comments",
// "-extracted-comments", "-flags", "-previous"), each list joined with LF, each only when its list
// is not empty: XLIFF `prop prop-type=...` by default, TMX `prop type=...` when asked.
void write_po_header_props(XmlOutput& xml, const PoHeader& po_header,
                           InterchangeKind kind = InterchangeKind::Xliff12);

// ---- entries

// One `tu` per form index with `tuid` the unit id, the entry properties, the source `tuv` (the
// source locale or "und"), the target `tuv` when the header has a target locale and the form a
// target text, and on form 0 the comment `note`s. Returns the number of `tu` written.
Result<std::uint64_t, InterchangeError> write_po_tmx_unit(XmlOutput& xml, const PoEntry& entry,
                                                          std::uint64_t i,
                                                          const DocumentHeader& header,
                                                          PoImportMode mode);

// One `trans-unit` per form index (inside a `group` "po-{i}" of restype "x-gettext-plurals" for a
// plural entry) with `source`, the optional `target` (state "needs-translation" for a fuzzy entry,
// else "translated"), the context group "zorva-gettext" and on form 0 the notes. Returns the number
// of `trans-unit` written.
Result<std::uint64_t, InterchangeError> write_po_xliff_unit(XmlOutput& xml, const PoEntry& entry,
                                                            std::uint64_t i, PoImportMode mode);

// The closing tags after the last entry (XLIFF `body`, `file`, `xliff`; TMX `body`, `tmx`) and one
// LF. The driver then calls xml.finish().
Status<InterchangeError> write_po_interchange_end(XmlOutput& xml, InterchangeKind kind);

// True when `text` is exactly "x-gettext-domain-header" (case-sensitive).
bool is_gettext_domain_header(std::string text) noexcept;

// ---- a whole document read from PO

struct PoInterchangeRequest {
  std::vector<UnitEntry> units;  // the document's units, in the order of its data
  std::string source_locale;     // possibly empty (written as "und")
  std::string target_path;
  std::optional<std::string> target_locale;  // an empty one is still a target locale
  ExtensionMap extensions;                   // the document extensions
  InterchangeKind format = InterchangeKind::Xliff12;
  PoImportMode mode = PoImportMode::Gettext;
  std::string temp_dir;  // for the disk phase of the entry registry
};

// Rebuilds the PoHeader and the entries from the request, checks every header text
// (check_po_header_xml) and every entry (check_po_unit_entry_xml, naming the unit) against the XML
// 1.0 character rule, and only then creates or truncates the target (mode 0666
// before the umask) and writes the declaration, the header, every entry (entry index = its position
// in the entry list) and the closing tags through a 64 KiB buffer. Returns the number of
// `trans-unit` or `tu` elements written. A failure before the target is opened leaves the file
// system untouched; a failure after it leaves the partial file in place.
Result<std::uint64_t, InterchangeError> export_po_to_interchange(PoInterchangeRequest request);

}  // namespace zorva
