// Names an XML-looking input by its first element. The sniff reads the prologue byte by byte
// (text, character and entity references, comments, CDATA sections, processing instructions, the
// XML declaration and a document type declaration are passed over) up to the first start or
// empty-element tag, and compares that element's local name, ignoring ASCII case, with xliff, tmx
// and html. Malformed markup before it (a comment holding "--" or ending with "-", an end tag, an
// unknown "<!" construct, "<?>", an empty document type declaration), the end of the input and a
// read failure give no label. At most 64 MiB of input are consumed; beyond that the input counts
// as ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zorva/detect/text_format.hpp"
#include "zorva/detect/text_source.hpp"

namespace zorva {

inline constexpr std::uint64_t kXmlSniffBudget = 67108864;

enum class XmlSniffVariant {
  Path,   // xliff, tmx, html
  Bytes,  // also p, div, body and head as "html"
};

// Reads from the cursor's position; the caller gives the cursor its budget.
std::optional<TextFormat> sniff_xml_root(ByteCursor& input, XmlSniffVariant variant);
// From the file's current position, within kXmlSniffBudget.
std::optional<TextFormat> sniff_xml_root(DetectFile& file, XmlSniffVariant variant);
// Over a byte string that starts at the probe position, within kXmlSniffBudget.
std::optional<TextFormat> sniff_xml_root(std::string_view bytes, XmlSniffVariant variant);

}  // namespace zorva
