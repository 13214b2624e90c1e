// Fuzzes the XML pull tokenizer: the events read through a tiny window (a refill every few bytes)
// must equal those read through the full 64 KiB window, event for event, with the same positions
// and the same error; every attribute list is walked and every value unescaped. The events also
// drive a retained element context, whose serialisations must have exactly their computed size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/xml/byte_source.hpp"
#include "zorva/xml/escape.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace {

using namespace zorva;

struct Seen {
  std::vector<std::string> events;
  std::string error;
};

void check(bool ok) {
  if (!ok) std::abort();
}

Seen run(std::string_view input, std::size_t window, bool retain) {
  Seen seen;
  XmlTokenizer tok(BudgetedByteSource::over_bytes(input, kXmlEventByteLimit, window));
  RetainedContext context;
  std::string buffer;
  std::uint64_t last = 0;
  for (;;) {
    auto ev = tok.next(buffer);
    if (!ev.ok()) {
      seen.error = ev.error().description;
      break;
    }
    const XmlEvent& e = ev.value();
    check(tok.position() >= last && tok.position() <= input.size());
    last = tok.position();
    std::string line(1, static_cast<char>('A' + static_cast<int>(e.kind)));
    line += std::to_string(tok.position());
    line += '|';
    line.append(e.content);
    line += '|';
    line.append(e.attributes);
    seen.events.push_back(std::move(line));
    if (e.kind == XmlEventKind::Eof) break;
    if (e.kind == XmlEventKind::Start || e.kind == XmlEventKind::Empty) {
      XmlAttributeIterator it = e.start_tag().attributes();
      for (;;) {
        auto a = it.next();
        if (!a.ok() || !a.value()) break;
        (void)xml_attribute_text(*a.value(), tok.decoder());
      }
      if (retain && push_retained_element(context, e.start_tag(), tok.decoder()).ok() &&
          e.kind == XmlEventKind::Empty)
        pop_retained_element(context);
    } else if (e.kind == XmlEventKind::End && retain) {
      if (!context.empty()) {
        const RetainedElement& inner = context.innermost();
        std::string out;
        serialize_xml_element(inner, out);
        check(out.size() == xml_element_serialized_size(inner));
      }
      pop_retained_element(context);
    } else if ((e.kind == XmlEventKind::Text || e.kind == XmlEventKind::CData) && retain) {
      std::string scratch;
      auto text = tok.decoder().decode(e.content, scratch);
      if (text.ok()) (void)retain_context_text(context, text.value());
    } else if (e.kind == XmlEventKind::GeneralRef && e.is_char_reference()) {
      (void)parse_xml_char_reference(e.content);
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t window = 1 + data[0] % 13;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Seen small = run(input, window, false);
  const Seen whole = run(input, kXmlBufferSize, true);
  check(small.events == whole.events);
  check(small.error == whole.error);
  return 0;
}
