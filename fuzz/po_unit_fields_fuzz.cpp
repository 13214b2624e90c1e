// Fuzzes the reading of PO details from unit fragments and the XLIFF header pass: any input either
// fails cleanly or gives fields whose texts are XML 1.0 text (comment lines included) and trimmed,
// non-empty flags. The fields then become one PO entry through the entry assembly, and the PO lexer
// must read that entry back with the same msgid and msgctxt.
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
#include "zorva/convert/interchange_to_po.hpp"
#include "zorva/convert/po_props.hpp"
#include "zorva/convert/unit_fields.hpp"
#include "zorva/convert/xliff_po_header.hpp"
#include "zorva/po/reader.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_xml_lines(const std::vector<std::string>& list) {
  for (const std::string& text : list) require(zorva::check_xml_chars(text, "x").ok());
}

// The same bytes as an XLIFF file for the header pass: every property value it collects is XML 1.0
// text and every key is normalised.
void check_header_pass(std::string_view input) {
  const int fd = ::memfd_create("xlf", 0);
  require(fd >= 0);
  require(::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()));
  auto properties = zorva::read_xliff_po_header("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!properties.ok()) return;
  for (const auto& [key, value] : *properties) {
    require(zorva::normalize_property_key(key) == key);
    require(zorva::check_xml_chars(value, "x").ok());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_header_pass(input);
  auto read = zorva::read_po_unit_fields(input);
  if (!read.ok()) return 0;
  zorva::PoUnitFields fields = std::move(read).value();
  for (const std::string& flag : fields.flags) {
    require(!flag.empty());
    require(zorva::trim_white_space(flag).size() == flag.size());
  }
  check_xml_lines(fields.translator_comments);
  check_xml_lines(fields.extracted_comments);
  if (fields.msgid) require(zorva::check_xml_chars(*fields.msgid, "x").ok());

  const int fd = ::memfd_create("po", 0);
  require(fd >= 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    // Written straight into the anonymous file: it has no directory to be replaced in.
    zorva::BufferedWriter output(zorva::FileDescriptor(::dup(fd)));
    const std::optional<std::string> msgid = fields.msgid;
    const std::optional<std::string> msgctxt = fields.msgctxt;
    {
      zorva::PoEntryAssembler assembler(zorva::PoHeader(), output, "/tmp");
      require(assembler.ensure_header(std::nullopt).ok());
      zorva::PoUnitText unit{"u", "source", "unknown", nullptr, std::string("target")};
      require(assembler.unit(std::move(fields), std::move(unit)).ok());
      require(assembler.finish(std::nullopt).ok());
    }
    require(output.close().ok());
    auto opened =
        zorva::open_po_file(path, std::nullopt, std::nullopt, zorva::PoImportMode::Gettext, "/tmp");
    require(opened.ok());
    zorva::PoFileReader& reader = opened.value();
    std::optional<zorva::PoEntry> entry = std::move(reader.pending);
    if (!entry) {
      auto next = reader.lexer.next_entry();
      require(next.ok());
      entry = std::move(next).value();
    }
    require(entry.has_value());
    require(entry->msgid == msgid.value_or("source"));
    // An empty msgid without a context would read as a second header: it takes its unit id.
    const bool header_like = msgid.value_or("source").empty() && !msgctxt;
    require(entry->msgctxt == (header_like ? std::optional<std::string>("u") : msgctxt));
  }
  ::close(fd);
  return 0;
}
