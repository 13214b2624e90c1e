// Round trip of the PO text writer through the PO lexer. The input is cut at 0xFF bytes (never part
// of UTF-8) into the texts of one entry; the entry is written, read back, and must come back with
// the same msgctxt, msgid, msgid_plural and msgstr texts, whatever characters they hold. Comments,
// flags and references are normalised by reading (trimmed, split), so for them it is enough that
// writing and reading settle.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/po/entry.hpp"
#include "zorva/po/reader.hpp"
#include "zorva/po/writer.hpp"

namespace {

// Lexes a whole text; aborts unless it holds exactly one entry and no error.
zorva::PoEntry lex_one(const std::string& text) {
  const int fd = ::memfd_create("po-writer-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  zorva::FileDescriptor owned(fd);
  if (!zorva::write_all(fd, text).ok() || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  zorva::PoLexer lexer("fuzz.po", zorva::BufferedReader(std::move(owned)));
  auto first = lexer.next_entry();
  if (!first.ok() || !first.value()) std::abort();
  auto second = lexer.next_entry();
  if (!second.ok() || second.value()) std::abort();
  return std::move(*first.value());
}

std::vector<std::string_view> split_fields(std::string_view input) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t cut = input.find('\xff');
    fields.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) return fields;
    input.remove_prefix(cut + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t switches = data[0];
  const std::vector<std::string_view> fields =
      split_fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  for (std::string_view field : fields)
    if (!zorva::is_valid_utf8(field)) return 0;
  auto field = [&](std::size_t i) {
    return i < fields.size() ? std::string(fields[i]) : std::string();
  };
  // Comment-like texts are written unescaped, and a reader drops a CR that ends a line: keep CRs
  // out of them so the second round can be compared exactly.
  auto line_field = [&](std::size_t i) {
    std::string text = field(i);
    for (char& c : text)
      if (c == '\r') c = 'r';
    return text;
  };
  // A path ending in ':' with an empty line is written as a token that reads back with one ':'
  // less; keep references to the one ':' between path and line.
  auto ref_field = [&](std::size_t i) {
    std::string text = line_field(i);
    for (char& c : text)
      if (c == ':') c = ';';
    return text;
  };

  zorva::PoEntry entry;
  if (switches & 1) entry.msgctxt = field(0);
  entry.msgid = field(1);
  entry.msgid_plural = field(2);
  entry.msgstr = field(3);
  for (std::size_t i = 4; i < fields.size() && i < 8; ++i)
    entry.plural_msgstr[std::uint32_t(i * (switches >> 1))] = field(i);
  if (fields.size() > 8) entry.translator_comments.push_back(line_field(8));
  if (fields.size() > 9) entry.extracted_comments.push_back(line_field(9));
  if (fields.size() > 10) entry.previous.push_back(line_field(10));
  if (fields.size() > 11) entry.flags.push_back(line_field(11));
  if (fields.size() > 12)
    entry.references.push_back(zorva::PoReference{ref_field(12), ref_field(13)});

  std::string text;
  zorva::append_po_entry(text, entry);
  const zorva::PoEntry read = lex_one(text);
  if (read.msgctxt != entry.msgctxt || read.msgid != entry.msgid ||
      read.msgid_plural != entry.msgid_plural)
    std::abort();
  if (entry.msgid_plural.empty()) {
    if (read.msgstr != entry.msgstr || !read.plural_msgstr.empty()) std::abort();
  } else {
    if (!read.msgstr.empty() || read.plural_msgstr != entry.plural_msgstr) std::abort();
  }

  // Reading normalises comments, flags and references (a reference ":" reads as an empty path
  // with no line, which is then written as nothing); after that, writing and reading are stable.
  std::string again;
  zorva::append_po_entry(again, read);
  const zorva::PoEntry normal = lex_one(again);
  again.clear();
  zorva::append_po_entry(again, normal);
  zorva::PoEntry stable = lex_one(again);
  stable.line = normal.line;
  if (!(stable == normal)) std::abort();
  if (normal.msgctxt != read.msgctxt || normal.msgid != read.msgid ||
      normal.msgid_plural != read.msgid_plural || normal.msgstr != read.msgstr ||
      normal.plural_msgstr != read.plural_msgstr)
    std::abort();
  return 0;
}
