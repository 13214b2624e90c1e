// Fuzzes the PO lexer and the reader above it: every entry returned has a msgid line and
// well-formed UTF-8 texts; tight line and entry limits either give the same entries or fail with a
// limit message; the whole file read as units never fails after the lexer succeeded, and unit ids
// come out unique.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/unicode.hpp"
#include "zorva/po/reader.hpp"

namespace {

using namespace zorva;

FileDescriptor memory_file(std::string_view bytes) {
  FileDescriptor fd(memfd_create("po-fuzz", MFD_CLOEXEC));
  if (!fd.valid() || !write_all(fd.get(), bytes).ok() || lseek(fd.get(), 0, SEEK_SET) != 0)
    std::abort();
  return fd;
}

void check(bool condition) {
  if (!condition) std::abort();
}

struct Lexed {
  std::vector<PoEntry> entries;
  bool failed = false;
  std::string error;
};

Lexed lex_all(std::string_view bytes, std::size_t max_line, std::uint64_t max_entry) {
  PoLexer lexer("f.po", BufferedReader(memory_file(bytes)), max_line, max_entry);
  Lexed out;
  for (;;) {
    auto next = lexer.next_entry();
    if (!next.ok()) {
      out.failed = true;
      out.error = error_text(next.error());
      return out;
    }
    if (!next.value()) {
      auto again = lexer.next_entry();
      check(again.ok() && !again.value());
      return out;
    }
    const PoEntry& e = *next.value();
    check(e.line != 0);
    check(is_valid_utf8(e.msgid) && is_valid_utf8(e.msgstr) && is_valid_utf8(e.msgid_plural));
    for (const auto& [n, text] : e.plural_msgstr) check(is_valid_utf8(text));
    out.entries.push_back(std::move(*next.value()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Lexed full = lex_all(bytes, kPoMaxLineBytes, kPoMaxEntryRawBytes);
  const Lexed tight = lex_all(bytes, 24, 96);
  if (!tight.failed) {
    check(!full.failed && tight.entries == full.entries);
  } else if (tight.error.find("limit") == std::string::npos) {
    check(full.failed && full.error == tight.error);
  }
  // The same bytes through the open input and the unit builder.
  FileDescriptor fd = memory_file(bytes);
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  auto reader = open_po_file(path, std::nullopt, std::nullopt, PoImportMode::Gettext, "/tmp");
  if (!reader.ok()) {
    check(full.failed);
    return 0;
  }
  std::set<std::string> ids;
  for (;;) {
    PoUnitBatch batch = read_po_units(*reader, 3);
    for (const UnitEntry& unit : batch.units) check(ids.insert(unit.unit_id).second);
    if (batch.error) {
      check(full.failed);
      break;
    }
    if (batch.units.empty()) {
      check(!full.failed && batch.exhausted);
      break;
    }
  }
  return 0;
}
