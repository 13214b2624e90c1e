// PO text layout: comment blocks, the "#:" and "#," lines, keyword lines with escaped strings.
#include "zorva/po/writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "zorva/po/reader.hpp"

namespace zorva {
namespace {

// The scratch buffer keeps its capacity between entries up to this size; a larger entry's buffer is
// given back once it is written, so one huge entry does not pin its memory for the rest of a file.
constexpr std::size_t kScratchKeep = std::size_t(1) << 20;

// Second character of the two-character escape of each byte, 0 for bytes copied unchanged.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  table[0x07] = 'a';
  table[0x08] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table[0x0B] = 'v';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// Where the comment line of `text` ends: at a line feed, or at a carriage return that readers would
// take for a line end (one followed by the start of a PO line); npos when the text fits on one
// line.
std::size_t comment_line_break(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && starts_po_line(text.substr(i + 1)))) return i;
  }
  return std::string_view::npos;
}

// One line per piece of `text`: the prefix, a space and the piece, unescaped. Pieces end at a line
// feed, and at a carriage return followed by what starts a PO line, which a reader would otherwise
// refuse as a CR-only line end; such a carriage return becomes the line break. A text ending in a
// break gives a last, empty piece; an empty text gives one empty piece.
void append_comment_lines(std::string& out, std::string_view text, std::string_view prefix) {
  for (;;) {
    const std::size_t cut = comment_line_break(text);
    out += prefix;
    out += ' ';
    out += text.substr(0, cut);
    out += '\n';
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
}

void append_comment_block(std::string& out, const std::vector<std::string>& texts,
                          std::string_view prefix) {
  for (const std::string& text : texts) append_comment_lines(out, text, prefix);
}

// The "#," line. A flag holding a line break would end the line inside it and leave the rest as a
// line no reader accepts, so such a flag continues on a further "#," line; readers gather the flags
// of every "#," line of an entry, so the pieces come back as flags of their own.
void append_flags_line(std::string& out, const std::vector<std::string>& flags) {
  if (flags.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (i != 0) joined += ", ";
    joined += flags[i];
  }
  append_comment_lines(out, joined, "#,");
}

// Raw bytes per continuation line of a string too long for one line: escaped, at most twice as
// many, well under the readers' line limit.
constexpr std::size_t kContinuationChunk = std::size_t(1) << 18;

// ` "escaped text"` and the line break after a keyword. A string whose line would pass the PO
// readers' physical line limit goes on continuation lines instead (`""` after the keyword, then the
// text in pieces cut between UTF-8 characters), which readers join back into the same string.
void append_keyword_string(std::string& out, std::string_view text) {
  const std::size_t line_start = out.rfind('\n') + 1;
  const std::size_t keyword_end = out.size();
  out += " \"";
  append_po_escaped(out, text);
  out += '"';
  if (out.size() - line_start > kPoMaxLineBytes) {
    out.resize(keyword_end);
    out += " \"\"";
    while (!text.empty()) {
      std::size_t cut = std::min(text.size(), kContinuationChunk);
      while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
      if (cut == 0) cut = std::min(text.size(), kContinuationChunk);
      out += "\n\"";
      append_po_escaped(out, text.substr(0, cut));
      out += '"';
      text.remove_prefix(cut);
    }
  }
  out += '\n';
}

// keyword "escaped text"
void append_keyword_line(std::string& out, std::string_view keyword, std::string_view text) {
  out += keyword;
  append_keyword_string(out, text);
}

void append_decimal(std::string& out, std::uint32_t value) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) out += digits[--n];
}

}  // namespace

void append_po_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscape[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    out += '\\';
    out += escape;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string escape_po_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_po_escaped(out, text);
  return out;
}

std::string format_po_references(const std::vector<PoReference>& references) {
  std::string out;
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (i != 0) out += ' ';
    out += references[i].path;
    if (!references[i].line.empty()) {
      out += ':';
      out += references[i].line;
    }
  }
  return out;
}

void append_po_entry(std::string& out, const PoEntry& entry) {
  append_comment_block(out, entry.translator_comments, "#");
  append_comment_block(out, entry.extracted_comments, "#.");
  // Line breaks inside a reference continue on a further "#:" line, as for flags.
  if (!entry.references.empty())
    append_comment_lines(out, format_po_references(entry.references), "#:");
  append_flags_line(out, entry.flags);
  append_comment_block(out, entry.previous, "#|");
  if (entry.msgctxt) append_keyword_line(out, "msgctxt", *entry.msgctxt);
  append_keyword_line(out, "msgid", entry.msgid);
  if (!entry.msgid_plural.empty()) {
    append_keyword_line(out, "msgid_plural", entry.msgid_plural);
    for (const auto& [index, text] : entry.plural_msgstr) {
      out += "msgstr[";
      append_decimal(out, index);
      out += ']';
      append_keyword_string(out, text);
    }
  } else {
    append_keyword_line(out, "msgstr", entry.msgstr);
  }
  out += '\n';
}

void append_po_header_entry(std::string& out, const PoHeader& header) {
  append_comment_block(out, header.translator_comments, "#");
  append_comment_block(out, header.extracted_comments, "#.");
  append_flags_line(out, header.flags);
  append_comment_block(out, header.previous, "#|");
  out += "msgid \"\"\nmsgstr \"\"\n";
  for (const auto& [key, value] : header.fields) {
    out += '"';
    append_po_escaped(out, key);
    out += ": ";
    append_po_escaped(out, value);
    out += "\\n\"\n";
  }
  out += '\n';
}

Status<InterchangeError> PoTextWriter::emit() {
  auto written = output_->write(scratch_);
  if (scratch_.capacity() > kScratchKeep) {
    std::string().swap(scratch_);
  } else {
    scratch_.clear();
  }
  if (!written) return fail(InterchangeError::io(std::move(written).error()));
  return {};
}

Status<InterchangeError> PoTextWriter::write_entry(const PoEntry& entry) {
  scratch_.clear();
  append_po_entry(scratch_, entry);
  return emit();
}

Status<InterchangeError> PoTextWriter::write_header_entry(const PoHeader& header) {
  scratch_.clear();
  append_po_header_entry(scratch_, header);
  return emit();
}

}  // namespace zorva
