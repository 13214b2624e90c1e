// Fuzzes the PO entry writers for XLIFF and TMX: an entry made of arbitrary texts either fails the
// XML 1.0 character check (and then holds a character XML forbids) or is written as XLIFF and as
// TMX, and the PO details read back from each written unit give the same msgid, msgctxt, unit-id
// marker and comments.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/convert/po_props.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/convert/unit_fields.hpp"
#include "zorva/interchange/write/writer.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view input, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(input.substr(start));
      return out;
    }
    out.push_back(input.substr(start, end - start));
    start = end + 1;
  }
}

// Writes with `write` into an anonymous file and returns its bytes.
template <class Fn>
std::string written(Fn&& write) {
  const int fd = ::memfd_create("po-interchange", 0);
  require(fd >= 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    // Written straight into the anonymous file: it has no directory to be replaced in.
    zorva::XmlOutput xml(zorva::BufferedWriter(zorva::FileDescriptor(::dup(fd))));
    write(xml);
    require(xml.finish().ok());
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ::close(fd);
  return bytes.str();
}

bool any_non_xml(const zorva::PoEntry& entry) {
  const auto bad = [](std::string_view text) { return !zorva::is_xml_char_text(text); };
  if (bad(entry.msgid) || bad(entry.msgid_plural) || bad(entry.msgstr)) return true;
  if (entry.msgctxt && bad(*entry.msgctxt)) return true;
  for (const auto& [index, text] : entry.plural_msgstr)
    if (bad(text)) return true;
  for (const auto* list :
       {&entry.flags, &entry.extracted_comments, &entry.translator_comments, &entry.previous})
    for (const std::string& text : *list)
      if (bad(text)) return true;
  for (const zorva::PoReference& reference : entry.references)
    if (bad(reference.path) || bad(reference.line)) return true;
  return false;
}

void check_read_back(const std::string& unit_xml, const zorva::PoEntry& entry, bool tmx) {
  const std::string fragment =
      (tmx ? std::string("<zorva-fragment>")
           : std::string(R"(<zorva-fragment xmlns="urn:oasis:names:tc:xliff:document:1.2">)")) +
      unit_xml + "</zorva-fragment>";
  auto read = zorva::read_po_unit_fields(fragment);
  require(read.ok());
  const zorva::PoUnitFields& fields = read.value();
  require(fields.msgid == entry.msgid);
  require(fields.msgctxt == entry.msgctxt);
  std::optional<std::string> marker;
  for (const std::string& comment : entry.extracted_comments)
    if ((marker = zorva::decode_unit_id_marker(comment))) break;
  require(fields.marker_unit_id == marker);
  // The comments come back as they were, though a TMX unit carries them twice.
  require(fields.translator_comments == entry.translator_comments);
  std::vector<std::string> extracted;
  for (const std::string& comment : entry.extracted_comments)
    if (!zorva::decode_unit_id_marker(comment)) extracted.push_back(comment);
  require(fields.extracted_comments == extracted);
}

}  // namespace

// Input: one mode byte, then NUL-separated texts: msgid, msgid_plural, msgstr, msgctxt (present
// when the mode byte's bit 2 is set), a flag, a translator comment, an extracted comment, a
// previous line, a reference path and its line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> texts = split(rest, '\0');
  const auto text = [&](std::size_t i) -> std::string {
    return i < texts.size() ? std::string(texts[i]) : std::string();
  };
  zorva::PoEntry entry;
  entry.msgid = text(0);
  entry.msgid_plural = text(1);
  if (entry.msgid_plural.empty()) {
    entry.msgstr = text(2);
  } else {
    entry.plural_msgstr[control & 8 ? 0u : 1u] = text(2);
    entry.plural_msgstr[3] = text(7);
  }
  if (control & 4) entry.msgctxt = text(3);
  if (texts.size() > 4) entry.flags.push_back(text(4));
  if (texts.size() > 5) entry.translator_comments.push_back(text(5));
  if (texts.size() > 6) entry.extracted_comments.push_back(text(6));
  if (texts.size() > 7) entry.previous.push_back(text(7));
  if (texts.size() > 8) entry.references.push_back({text(8), text(9)});
  const auto mode = static_cast<zorva::PoImportMode>(control & 3);

  auto checked = zorva::check_po_entry_xml(entry);
  require(checked.ok() == !any_non_xml(entry));
  if (!checked.ok()) return 0;

  const bool plural = !entry.msgid_plural.empty();
  const std::size_t forms = zorva::po_plural_indices(entry).size();
  zorva::DocumentHeader header("en");
  header.target_locale = "de";
  const std::string xliff = written([&](zorva::XmlOutput& xml) {
    auto count = zorva::write_po_xliff_unit(xml, entry, 5, mode);
    require(count.ok() && count.value() == forms);
  });
  const std::string tmx = written([&](zorva::XmlOutput& xml) {
    auto count = zorva::write_po_tmx_unit(xml, entry, 5, header, mode);
    require(count.ok() && count.value() == forms);
  });
  if (!plural) {
    check_read_back(xliff, entry, false);
    check_read_back(tmx, entry, true);
  } else {
    // The first TMX unit is form 0; it ends at its first "</tu>".
    const std::size_t end = tmx.find("</tu>");
    require(end != std::string::npos);
    check_read_back(tmx.substr(0, end + 5), entry, true);
  }
  return 0;
}
