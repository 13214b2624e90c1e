// The XML reading of the XLIFF header pass: the pull tokenizer over the file,
// its events fed to the header property collector up to the first unit.
#include "zorva/common/file.hpp"
#include "zorva/interchange/retained.hpp"
#include "zorva/po/xliff_po_header.hpp"
#include "zorva/xml/escape.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {
namespace {

// Turns "xlf:note" into "note" and leaves an unprefixed name as it is, so that end names match the
// local names given for start tags.
std::string_view after_first_colon(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

// Stops at the first unit, so the body of a large file is not parsed, or at the end of a file
// without units.
Result<XliffPoHeaderProperties, InterchangeError> read_xliff_po_header(std::string_view path) {
  auto file = open_for_reading(path);
  if (!file.ok()) return fail(InterchangeError::io(std::move(file).error()));
  // The streaming reader has already read this part of the file under its 64
  // MiB event limit; the same limit applies here, so a file changed in between
  // cannot make one event unbounded.
  XmlTokenizer parser(BudgetedByteSource::over_file(std::move(file).value()));
  std::string buffer;
  buffer.reserve(kXmlBufferSize);
  std::string scratch;
  std::string unescaped;
  XliffPoHeaderCollector collector;
  while (true) {
    // Renewed before each event, which makes the limit one per event and not a total for the file.
    parser.source().set_budget(kXmlEventByteLimit);
    auto next = parser.next(buffer);
    if (!next.ok()) return fail(InterchangeError::xml(std::move(next).error().description));
    const XmlEvent& event = next.value();
    switch (event.kind) {
      case XmlEventKind::Start: {
        const StartTag tag = event.start_tag();
        const XmlDecoder& decoder = parser.decoder();
        // Refers to `tag` and `decoder` of this event, so the collector may use it only during the
        // call.
        const AttributeLookup lookup = [&](std::string_view local) {
          return xml_attribute_value(tag, local, decoder);
        };
        const bool unit = ZORVA_TRY(collector.start_element(tag.local_name(), lookup));
        if (unit) return std::move(collector).finish();
        break;
      }
      case XmlEventKind::End:
        collector.end_element(after_first_colon(event.content));
        break;
      case XmlEventKind::Text: {
        // Bytes are decoded to text first, then entities are resolved in the result. Both buffers
        // are reused by later events.
        auto decoded = parser.decoder().decode(event.content, scratch);
        if (!decoded.ok())
          return fail(
              InterchangeError::message("cannot decode XLIFF header text: " + decoded.error()));
        auto resolved = unescape_xml(decoded.value(), unescaped);
        if (!resolved.ok())
          return fail(InterchangeError::message("cannot unescape XLIFF header text: " +
                                                resolved.error().description));
        ZORVA_TRY(collector.text(resolved.value()));
        break;
      }
      // CDATA is literal, so it is decoded but not unescaped: "&amp;" inside it stays five
      // characters.
      case XmlEventKind::CData: {
        auto decoded = parser.decoder().decode(event.content, scratch);
        if (!decoded.ok())
          return fail(
              InterchangeError::message("cannot decode XLIFF header CDATA: " + decoded.error()));
        ZORVA_TRY(collector.text(decoded.value()));
        break;
      }
      // A reference can arrive as an event of its own, so the text of one element may reach the
      // collector in several pieces.
      case XmlEventKind::GeneralRef: {
        auto name = parser.decoder().decode(event.content, scratch);
        if (!name.ok())
          return fail(
              InterchangeError::message("invalid XML character reference: " + name.error()));
        const std::string text = ZORVA_TRY(unescape_xml_text(name.value()));
        ZORVA_TRY(collector.text(text));
        break;
      }
      case XmlEventKind::Eof:
        return std::move(collector).finish();
      // A self-closed element reaches the collector neither as a start nor as an end, which keeps
      // the two paired.
      case XmlEventKind::Empty:
      case XmlEventKind::Comment:
      case XmlEventKind::Decl:
      case XmlEventKind::PI:
      case XmlEventKind::DocType:
        break;
    }
  }
}

}  // namespace zorva
