// Fuzzes the native text reader over in-memory documents: opening (magic line, document block) and
// every unit until the end or the first error. Errors must carry a valid code and a position inside
// the input (or on the line just after it); a failed parser must keep giving the same error. A
// document that reads without error is written back by the canonical writer, and that output must
// read back to the same header and units.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/text/parser.hpp"
#include "zorva/text/writer.hpp"

namespace {

void check_error(const zorva::TextParseError& error, std::size_t size) {
  const auto kind = static_cast<int>(error.kind);
  if (kind < 0 || kind >= zorva::kParseErrorKindCount) std::abort();
  if (error.line() == 0 || error.column() == 0) std::abort();
  if (error.span.start > size || error.span.end < error.span.start) std::abort();
  if (error.message.empty()) std::abort();
}

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void round_trip(const zorva::DocumentHeader& header, const std::vector<zorva::UnitEntry>& units) {
  // One scratch file per process, removed at exit.
  struct Scratch {
    std::string path =
        (std::filesystem::temp_directory_path() / ("zorva-text-fuzz-" + std::to_string(::getpid())))
            .string();
    ~Scratch() { ::unlink(path.c_str()); }
  };
  static const Scratch scratch;
  const std::string& path = scratch.path;
  auto writer = zorva::open_text_writer(path, header, "/tmp");
  if (!writer.ok()) finding("open writer", zorva::display_text_write_error(writer.error()));
  for (const auto& unit : units) {
    auto written = zorva::write_unit(*writer, unit.unit_id, unit.data);
    if (!written.ok()) finding("write unit", zorva::display_text_write_error(written.error()));
  }
  auto finished = zorva::finish_text_writer(*writer);
  if (!finished.ok()) finding("finish", zorva::display_text_write_error(finished.error()));

  auto again = zorva::TextParser::open(path);
  if (!again.ok()) finding("reopen", again.error().display());
  if (!(again->header() == header)) finding("header", "differs after writing");
  std::size_t index = 0;
  for (;;) {
    auto next = again->next_unit();
    if (!next.ok()) finding("reread", next.error().display());
    if (!next.value()) break;
    if (index >= units.size() || !(*next.value() == units[index]))
      finding("unit", "differs after writing: " + std::to_string(index));
    ++index;
  }
  if (index != units.size()) finding("units", "missing after writing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  zorva::TextParserOptions options;
  // Small reads exercise lines that cross buffer refills; the size follows the first byte.
  options.limits.buffer_size = size > 0 ? 1 + data[0] % 64 : 1;
  if (size > 0 && data[0] % 2 == 0) options.limits.buffer_size = zorva::kFileBufferSize;
  auto opened = zorva::TextParser::open_bytes(input, options);
  if (!opened.ok()) {
    const zorva::TextParseError* p = opened.error().parse();
    if (p == nullptr) std::abort();  // nothing is opened by path here
    check_error(*p, size);
    return 0;
  }
  zorva::TextParser parser = std::move(opened).value();
  std::vector<zorva::UnitEntry> units;
  for (;;) {
    auto next = parser.next_unit();
    if (!next.ok()) {
      check_error(next.error(), size);
      auto again = parser.next_unit();
      if (again.ok() || again.error().message != next.error().message) std::abort();
      return 0;
    }
    if (!next.value()) break;
    units.push_back(std::move(*next.value()));
  }
  if (parser.bytes_consumed() != size) std::abort();
  round_trip(parser.header(), units);
  return 0;
}
