// The PO text writer: lays out one entry or the header entry as gettext PO text. It decides nothing
// about content: comments, references, flags, previous lines, msgctxt, msgid, msgid_plural and the
// msgstr forms come out in a fixed order, one physical line per comment line and per keyword, every
// quoted text escaped on a single line (long texts are never wrapped, line breaks never split into
// continuation strings). Comment texts are written unescaped, one line per line of text; a flag or
// reference holding a line break continues on a further "#," or "#:" line, so every text the writer
// is given yields lines a PO reader accepts. Lines end with a single LF; each entry ends with a
// blank line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/po/entry.hpp"

namespace zorva {

// The body of a quoted PO string, without its quotes: BEL, BS, TAB, LF, VT, FF, CR, '"' and '\'
// become \a \b \t \n \v \f \r \" and \\; every other character (other controls, U+007F, non-ASCII)
// is copied unchanged.
std::string escape_po_string(std::string_view text);
void append_po_escaped(std::string& out, std::string_view text);

// The text of a "#:" line: each reference as "path:line", or the path alone when its line is empty,
// joined with single spaces. Callers leave the line out instead of passing an empty list.
std::string format_po_references(const std::vector<PoReference>& references);

// The PO text of one entry (its `line` and `obsolete` are ignored: an obsolete entry is written
// like any other, without "#~") or of the header entry, each followed by a blank line, appended to
// `out`.
void append_po_entry(std::string& out, const PoEntry& entry);
void append_po_header_entry(std::string& out, const PoHeader& header);

// Writes PO entries into a buffered output that the caller owns, flushes and closes. The text of
// each entry is laid out in one scratch buffer reused from entry to entry, then handed to the
// output in one piece. Only the output's I/O errors are reported (as the I/O variant); after one
// the output may already hold part of the entry.
class PoTextWriter {
 public:
  explicit PoTextWriter(BufferedWriter& output) noexcept : output_(&output) {}

  Status<InterchangeError> write_entry(const PoEntry& entry);
  Status<InterchangeError> write_header_entry(const PoHeader& header);

 private:
  Status<InterchangeError> emit();

  BufferedWriter* output_;
  std::string scratch_;
};

}  // namespace zorva
