// The XML reading of the XLIFF header pass: the pull tokenizer over the file,
// its events fed to the header property collector up to the first unit.
#include "zorva/common/file.hpp"
#include "zorva/convert/xliff_po_header.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/xml/escape.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {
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
    parser.source().set_budget(kXmlEventByteLimit);
    auto next = parser.next(buffer);
    if (!next.ok()) return fail(InterchangeError::xml(std::move(next).error().description));
    const XmlEvent& event = next.value();
    switch (event.kind) {
      case XmlEventKind::Start: {
        const StartTag tag = event.start_tag();
        const XmlDecoder& decoder = parser.decoder();
        const AttributeLookup lookup = [&](std::string_view local) {
          return xml_attribute_value(tag, local, decoder);
        };
        const bool unit = ZORVA_TRY(collector.start_element(tag.local_name(), lookup));
        if (unit) return std::move(collector).finish();
        break;
      }
      case XmlEventKind::End:
        collector.end_element(xml_local_part(event.content));
        break;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
      case XmlEventKind::GeneralRef: {
        const std::string_view text = ZORVA_TRY(
            xml_character_data(event, parser.decoder(), "XLIFF header", scratch, unescaped));
        ZORVA_TRY(collector.text(text));
        break;
      }
      case XmlEventKind::Eof:
        return std::move(collector).finish();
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
