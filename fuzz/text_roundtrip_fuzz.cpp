// Round trip of the native text format: every document the reader accepts is written again by the
// canonical writer, and reading that output must give the same header and the same units. Writing
// the canonical output a second time must reproduce it byte for byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/text/parser.hpp"
#include "zorva/text/writer.hpp"

namespace {

// Reads a whole document; false when the reader refuses it.
bool read_document(std::string_view input, zorva::DocumentHeader& header,
                   std::vector<zorva::UnitEntry>& units) {
  auto opened = zorva::TextParser::open_bytes(input);
  if (!opened.ok()) return false;
  zorva::TextParser parser = std::move(opened).value();
  header = parser.header();
  for (;;) {
    auto next = parser.next_unit();
    if (!next.ok()) return false;
    if (!next.value()) return true;
    units.push_back(std::move(*next.value()));
  }
}

std::string write_document(const std::string& path, const zorva::DocumentHeader& header,
                           const std::vector<zorva::UnitEntry>& units) {
  auto opened = zorva::open_text_writer(path, header, "/tmp");
  if (!opened.ok()) std::abort();
  zorva::TextWriter writer = std::move(opened).value();
  for (const zorva::UnitEntry& unit : units)
    if (!zorva::write_unit(writer, unit.unit_id, unit.data).ok()) std::abort();
  if (!zorva::finish_text_writer(writer).ok()) std::abort();
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  zorva::DocumentHeader header;
  std::vector<zorva::UnitEntry> units;
  if (!read_document(input, header, units)) return 0;

  static const std::string path = "/tmp/zorva-roundtrip-" + std::to_string(::getpid()) + ".zorva";
  const std::string canonical = write_document(path, header, units);
  zorva::DocumentHeader header_again;
  std::vector<zorva::UnitEntry> units_again;
  if (!read_document(canonical, header_again, units_again)) std::abort();
  if (!(header_again == header) || !(units_again == units)) std::abort();
  if (write_document(path, header_again, units_again) != canonical) std::abort();
  ::unlink(path.c_str());
  return 0;
}
