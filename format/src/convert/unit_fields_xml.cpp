// The XML reading of unit fragments: the pull tokenizer's events fed to the PO
// field collector.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "zorva/common/unicode.hpp"
#include "zorva/convert/unit_fields.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/xml/escape.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {

// Takes the name found between the ampersand and the semicolon. For "#65" the digits "65" go to
// the numeric parser and the resulting code point comes back as UTF-8. Any other name must be one
// of the predefined XML entities; everything else is an error, never passed through as literal
// text.
Result<std::string, InterchangeError> unescape_xml_text(std::string_view name) {
  if (!name.empty() && name.front() == '#') {
    auto code = parse_xml_char_reference(name.substr(1));
    if (!code.ok())
      return fail(InterchangeError::message("invalid XML character reference: " + code.error()));
    std::string out;
    append_utf8(out, code.value());
    return out;
  }
  if (const std::optional<char> c = predefined_entity(name)) return std::string(1, *c);
  std::string text = "unresolved XML entity reference: &";
  text += name;
  text += ';';
  return fail(InterchangeError::message(std::move(text)));
}

// Cuts at the first colon, so "x:note" gives "note" and "note" is returned unchanged. The result
// is a view into the argument and lives no longer than it.
std::string_view xml_local_part(std::string_view name) noexcept {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The returned view is borrowed: for a reference it points into unescaped, and otherwise it may
// rest on the event's content or on either buffer. Use it up before the next call with the same
// buffers or the next tokenizer read.
Result<std::string_view, InterchangeError> xml_character_data(const XmlEvent& event,
                                                              const XmlDecoder& decoder,
                                                              std::string_view what,
                                                              std::string& scratch,
                                                              std::string& unescaped) {
  // Puts the pieces together as, for example, "cannot decode interchange CDATA: " followed by the
  // reason.
  const auto failure = [&](std::string_view action, std::string_view reason) {
    std::string text(action);
    text += ' ';
    text += what;
    text += event.kind == XmlEventKind::CData ? " CDATA: " : " text: ";
    text += reason;
    return InterchangeError::message(std::move(text));
  };
  auto decoded = decoder.decode(event.content, scratch);
  if (event.kind == XmlEventKind::GeneralRef) {
    if (!decoded.ok())
      return fail(InterchangeError::message("invalid XML character reference: " + decoded.error()));
    unescaped = ZORVA_TRY(unescape_xml_text(decoded.value()));
    return std::string_view(unescaped);
  }
  if (!decoded.ok()) return fail(failure("cannot decode", decoded.error()));
  // Entity references have no meaning inside CDATA, so decoded bytes are returned here without the
  // unescaping step that ordinary text still needs.
  if (event.kind == XmlEventKind::CData) return decoded.value();
  auto resolved = unescape_xml(decoded.value(), unescaped);
  if (!resolved.ok()) return fail(failure("cannot unescape", resolved.error().description));
  return resolved.value();
}

Result<PoUnitFields, InterchangeError> read_po_unit_fields(std::string_view fragment) {
  // The fragment is in memory and at most 64 MiB long: no event budget of its
  // own.
  XmlTokenizer parser(
      BudgetedByteSource::over_bytes(fragment, std::numeric_limits<std::uint64_t>::max()));
  std::string buffer;
  // Reserves at most 64 KiB up front; a larger event makes the buffer grow on demand.
  buffer.reserve(std::min<std::size_t>(fragment.size(), 65536));
  // Both buffers are declared outside the loop, so their capacity is reused and a view into them
  // stays valid until the collector has taken the text.
  std::string scratch;
  std::string unescaped;
  PoUnitFieldsCollector collector;
  while (true) {
    auto next = parser.next(buffer);
    if (!next.ok()) return fail(InterchangeError::xml(std::move(next).error().description));
    const XmlEvent& event = next.value();
    switch (event.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const StartTag tag = event.start_tag();
        const XmlDecoder& decoder = parser.decoder();
        // Captures the tag and decoder by reference, so the lookup is usable only during the
        // collector call below.
        const AttributeLookup lookup = [&](std::string_view local) {
          return xml_attribute_value(tag, local, decoder);
        };
        if (event.kind == XmlEventKind::Start)
          ZORVA_TRY(collector.start_element(tag.local_name(), lookup));
        else
          ZORVA_TRY(collector.empty_element(tag.local_name(), lookup));
        break;
      }
      case XmlEventKind::End:
        // An end event carries the qualified name, so the prefix is removed here to match the
        // local names given for start tags.
        collector.end_element(xml_local_part(event.content));
        break;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
      case XmlEventKind::GeneralRef: {
        const std::string_view text = ZORVA_TRY(
            xml_character_data(event, parser.decoder(), "interchange", scratch, unescaped));
        ZORVA_TRY(collector.text(text));
        break;
      }
      case XmlEventKind::Eof:
        // The end of the input is the only successful way out of the loop; finish() consumes the
        // collector.
        return std::move(collector).finish();
      case XmlEventKind::Comment:
      case XmlEventKind::Decl:
      case XmlEventKind::PI:
      case XmlEventKind::DocType:
        break;
    }
  }
}

}  // namespace zorva
