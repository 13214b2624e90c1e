// Opening of the streaming XLIFF/TMX reader, its root element and document header, and the XML
// event loop with the document-level well-formedness rules.
#include "zorva/interchange/read/reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zorva/common/quote.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/xml/escape.hpp"

namespace zorva {

namespace {

// Pulls one XML event at a time from the parser and turns it into changes of reader state,
// enforcing byte limits and document structure on the way. Opening normalises the requested
// languages, then steps until the first unit starts or the input ends, so the header is filled
// from what precedes that unit. Each tag is retained first, then sent to the root check, the open
// unit, a new unit or the surrounding structure. Text follows the same state to a note, header
// property or unit field. Finished units land in a queue or an open plural family. Depth, root
// flags and the open capture are shared by these steps, which makes their order significant.
InterchangeError message(std::string text) {
  return InterchangeError::message(std::move(text));
}

InterchangeError prefixed(std::string_view prefix, std::string detail) {
  std::string text(prefix);
  text += detail;
  return InterchangeError::message(std::move(text));
}

// Tests the four XML white space characters. Empty text counts as blank, so it is accepted outside
// the root.
bool is_xml_blank(std::string_view text) noexcept {
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// "x:unit" gives "unit", and a name without a colon is returned whole.
std::string_view local_after_first_colon(std::string_view name) noexcept {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Bytes shown as text, ill-formed UTF-8 sequences as U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(bytes, i);
    // A length of one marks a failed decode. A U+FFFD really present in the input is three bytes
    // long and is copied like any other character.
    if (d.code_point == 0xFFFD && d.length == 1)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(i, d.length));
    i += d.length;
  }
  return out;
}

// Depends on xliff2, which check_root_element sets, so it gives a meaningful answer only after the
// root has been seen. In XLIFF 2 the segment is the captured unit, and the element named unit is a
// container around it.
bool is_unit_element(const InterchangeReader& reader, std::string_view local) noexcept {
  if (!reader.is_xliff) return local == "tu";
  if (reader.xliff2) return local == "segment" || local == "ignorable";
  return local == "trans-unit";
}

bool inside_root(const InterchangeReader& reader) noexcept {
  return reader.root_seen && !reader.root_closed;
}

// Checks a text or CDATA run of a UTF-8 document in one pass over its bytes, failing as the
// decoder and then check_xml_text_chars would: an ill-formed sequence anywhere in the run is
// reported before a character XML 1.0 does not permit. Eight ASCII bytes from U+0020 up are
// passed over together.
Status<InterchangeError> check_utf8_run(std::string_view raw, std::string_view decode_prefix,
                                        std::string_view label) {
  const char* const data = raw.data();
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    // The length test keeps the eight-byte load inside the run; a shorter tail is checked byte by
    // byte.
    if (n - i >= 8) {
      // No byte from 0x80 up and none below 0x20.
      const std::uint64_t w = word::load(data + i);
      if ((word::non_ascii(w) | word::below(w, 0x20)) == 0) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(data[i]);
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    if (b < 0x20) {
      // TAB, LF and CR are the control characters below U+0020 that XML 1.0 allows. Any other one
      // falls through to the fault handling below.
      if (b == 0x09 || b == 0x0A || b == 0x0D) {
        ++i;
        continue;
      }
    } else {
      const DecodedChar d = decode_utf8(raw, i);
      // An ill-formed sequence leaves the loop with i short of n, which leads to the decode error
      // at the end.
      if (d.code_point == 0xFFFD && d.length == 1) break;
      if (is_xml_char(d.code_point)) {
        i += d.length;
        continue;
      }
    }
    // The rest of the run must still decode before the character is the reported fault.
    if (is_valid_utf8(raw.substr(i)))
      return check_xml_text_chars(std::string_view(&data[i], n - i), label);
    break;
  }
  if (i == n) return {};
  // Reached only when the run holds an ill-formed sequence. The scan starts again at the beginning
  // of the run, so the fault is described relative to the whole run and not to the point where the
  // loop stopped.
  return fail(prefixed(decode_prefix, utf8_fault_text(scan_utf8(raw))));
}

// Decodes a strict-markup text and checks it against XML 1.0.
Status<InterchangeError> check_strict_text(const InterchangeReader& reader, std::string_view raw,
                                           std::string_view decode_prefix, std::string_view label) {
  std::string scratch;
  auto text = reader.parser.decoder().decode(raw, scratch);
  if (!text.ok()) return fail(prefixed(decode_prefix, std::move(text).error()));
  return check_xml_text_chars(text.value(), label);
}

Status<InterchangeError> on_start_element(InterchangeReader& reader, const StartTag& tag) {
  // The attribute list was walked in full when the element was pushed onto the retained context,
  // so a malformed list has already failed there.
  const std::string_view local = tag.local_name();
  if (!reader.root_seen) return check_root_element(reader, tag, local);
  // open_element has just pushed this tag, so the innermost retained element is the one being
  // started.
  const RetainedElement& element = reader.retained.innermost();
  // Tested before the general cases because an XLIFF 2 unit opens a scope for notes and segments
  // without being a capture itself.
  if (reader.xliff2 && !reader.capture && local == "unit")
    return begin_xliff2_unit(reader, element);
  // Once a capture is open every start tag is treated as its content, so an element with a unit's
  // name does not begin a second capture.
  if (reader.capture) return on_unit_child_element(reader, element, local);
  if (is_unit_element(reader, local)) {
    // The start of the tag itself is recorded, so the byte limit in step_xml_event covers the unit
    // from its first character.
    reader.unit_start = reader.event_start;
    return begin_translation_unit(reader, element);
  }
  return on_structure_element(reader, element, local);
}

// Finishes the open unit in its place: the open gettext plural family, else the queue of units
// waiting to be returned. A unit that fails, or would take the family past its bound, leaves
// nothing behind.
Status<InterchangeError> finish_unit(InterchangeReader& reader) {
  if (reader.plural_family) {
    std::vector<CapturedUnit>& units = reader.plural_family->units;
    // The slot is created first and filled in place, which is why each failure path has to remove
    // it again.
    CapturedUnit& unit = units.emplace_back();
    Status<InterchangeError> done = finish_captured_unit(reader, unit);
    // The charge comes after finishing because it measures the completed unit.
    if (done.ok()) done = charge_family_unit(*reader.plural_family, unit);
    if (!done.ok()) units.pop_back();
    return done;
  }
  CapturedUnit& unit = reader.queue.emplace_back();
  Status<InterchangeError> done = finish_captured_unit(reader, unit);
  if (!done.ok()) reader.queue.pop_back();
  return done;
}

// True when the element was a unit, now finished.
Result<bool, InterchangeError> on_empty_element(InterchangeReader& reader, const StartTag& tag) {
  const std::string_view local = tag.local_name();
  if (!reader.root_seen) {
    ZORVA_TRY(check_root_element(reader, tag, local));
    return false;
  }
  const RetainedElement& element = reader.retained.innermost();
  if (reader.xliff2 && !reader.capture && local == "unit") {
    // An empty unit has no end event, so both halves run here, and the scope is closed again
    // before the next event.
    ZORVA_TRY(begin_xliff2_unit(reader, element));
    end_xliff2_unit(reader);
    return false;
  }
  if (reader.capture) {
    ZORVA_TRY(on_unit_child_element(reader, element, local));
    // The capture is still open, so this end call is passed on to on_unit_child_end and does not
    // reach the structure handling.
    ZORVA_TRY(on_end_element(reader, local));
    return false;
  }
  if (is_unit_element(reader, local)) {
    reader.unit_start = reader.event_start;
    ZORVA_TRY(begin_translation_unit(reader, element));
    ZORVA_TRY(finish_unit(reader));
    return true;
  }
  // Start and end run back to back without a change of depth, so even an empty plural group finds
  // its own recorded depth and is finalised at once.
  ZORVA_TRY(on_structure_element(reader, element, local));
  ZORVA_TRY(on_end_element(reader, local));
  return false;
}

// Text, CDATA and resolved references inside the root.
Status<InterchangeError> take_text(InterchangeReader& reader, std::string_view text) {
  // The retained context takes the text first; if that fails, the unit or note receives nothing.
  ZORVA_TRY(retain_context_text(reader.retained, text));
  append_unit_text(reader, text);
  return {};
}

// What every start or empty-element tag goes through before its own handling: it is retained, it
// must not follow the root, and in strict mode its attributes are decoded.
Status<InterchangeError> open_element(InterchangeReader& reader, const StartTag& tag,
                                      const XmlDecoder& decoder) {
  ZORVA_TRY(push_retained_element(reader.retained, tag, decoder));
  if (reader.root_closed)
    return fail(message("XML document contains an element after the root element"));
  if (reader.strict) ZORVA_TRY(decode_start_tag(tag, decoder));
  // From here on an XML declaration is refused, since it would no longer be the first token.
  reader.at_document_start = false;
  return {};
}

Status<InterchangeError> handle_event(InterchangeReader& reader, const XmlEvent& event) {
  const XmlDecoder& decoder = reader.parser.decoder();
  switch (event.kind) {
    case XmlEventKind::Start: {
      const StartTag tag = event.start_tag();
      ZORVA_TRY(open_element(reader, tag, decoder));
      ZORVA_TRY(on_start_element(reader, tag));
      // Raised after the handler, so a start handler sees the number of ancestors. The End case
      // lowers it before its handler, which gives both ends of an element the same depth.
      ++reader.depth;
      return {};
    }
    case XmlEventKind::Empty: {
      const StartTag tag = event.start_tag();
      ZORVA_TRY(open_element(reader, tag, decoder));
      const bool root_was_seen = reader.root_seen;
      const bool finished_unit = ZORVA_TRY(on_empty_element(reader, tag));
      // A finished unit is left out of this pop, as in the End case, where finish_unit returns
      // before the pop is reached.
      if (!finished_unit) pop_retained_element(reader.retained);
      // An empty root element is opened and closed by one event. Comparing the flag before and
      // after tells it apart from empty elements inside the root, which must not close the
      // document.
      if (!root_was_seen && reader.root_seen) reader.root_closed = true;
      return {};
    }
    case XmlEventKind::End: {
      // Also guards the decrement below, which must not run at depth zero.
      if (reader.depth == 0 || reader.root_closed)
        return fail(message("XML document contains an unexpected closing element"));
      --reader.depth;
      if (reader.depth == 0) reader.root_closed = true;
      const std::string_view local = local_after_first_colon(event.content);
      // The unit's own end tag ends the capture directly and skips on_end_element, which would
      // otherwise treat it as the end of one of the unit's children.
      if (reader.capture && is_unit_element(reader, local)) return finish_unit(reader);
      ZORVA_TRY(on_end_element(reader, local));
      pop_retained_element(reader.retained);
      return {};
    }
    case XmlEventKind::Text: {
      std::string decoded_scratch;
      std::string unescaped_scratch;
      std::string_view text = event.content;
      if (event.plain && decoder.is_utf8()) {
        // Printable ASCII, TAB, LF and CR only: well-formed, and every character permitted.
      } else if (decoder.is_utf8() && std::memchr(text.data(), '&', text.size()) == nullptr) {
        ZORVA_TRY(check_utf8_run(text, "cannot decode XML text: ", "XML text"));
      } else {
        // Decoding comes before unescaping, because references can be recognised reliably only
        // once the bytes are UTF-8. The character check follows last, so it also covers characters
        // that references produced.
        auto decoded = decoder.decode(event.content, decoded_scratch);
        if (!decoded.ok())
          return fail(prefixed("cannot decode XML text: ", std::move(decoded).error()));
        auto unescaped = unescape_xml(decoded.value(), unescaped_scratch);
        if (!unescaped.ok())
          return fail(
              prefixed("cannot unescape XML text: ", std::move(unescaped).error().description));
        text = unescaped.value();
        ZORVA_TRY(check_xml_text_chars(text, "XML text"));
      }
      // White space is allowed before and after the root. It still counts as a token, so a
      // declaration after a leading blank line is rejected.
      if (!inside_root(reader)) {
        reader.at_document_start = false;
        if (!is_xml_blank(text))
          return fail(message("XML document contains text outside the root element"));
        return {};
      }
      ZORVA_TRY(take_text(reader, text));
      return {};
    }
    case XmlEventKind::CData: {
      // Unlike text, CDATA outside the root is an error even when it is blank or empty.
      if (!inside_root(reader))
        return fail(message("XML document contains CDATA outside the root element"));
      if (decoder.is_utf8()) {
        // CDATA is not unescaped: "&amp;" inside it stays five literal characters.
        ZORVA_TRY(check_utf8_run(event.content, "cannot decode XML CDATA: ", "XML CDATA"));
        ZORVA_TRY(take_text(reader, event.content));
        return {};
      }
      std::string scratch;
      auto text = decoder.decode(event.content, scratch);
      if (!text.ok()) return fail(prefixed("cannot decode XML CDATA: ", std::move(text).error()));
      ZORVA_TRY(check_xml_text_chars(text.value(), "XML CDATA"));
      ZORVA_TRY(take_text(reader, text.value()));
      return {};
    }
    case XmlEventKind::Comment:
      if (reader.strict)
        ZORVA_TRY(
            check_strict_text(reader, event.content, "cannot decode XML comment: ", "XML comment"));
      reader.at_document_start = false;
      return {};
    case XmlEventKind::Decl:
      // A declaration must precede everything else, comments and white space included.
      if (!reader.at_document_start || reader.declaration_seen || reader.root_seen)
        return fail(message("XML declaration must be the first token and appear only once"));
      reader.at_document_start = false;
      reader.declaration_seen = true;
      return {};
    case XmlEventKind::PI:
      if (reader.strict)
        ZORVA_TRY(check_strict_text(
            reader, event.content,
            "cannot decode XML processing instruction: ", "XML processing instruction"));
      reader.at_document_start = false;
      return {};
    case XmlEventKind::DocType:
      if (reader.root_seen || reader.doctype_seen)
        return fail(message("XML doctype must appear before the root element and only once"));
      if (reader.strict)
        ZORVA_TRY(
            check_strict_text(reader, event.content, "cannot decode XML doctype: ", "XML doctype"));
      reader.doctype_seen = true;
      reader.at_document_start = false;
      return {};
    case XmlEventKind::GeneralRef: {
      if (!inside_root(reader))
        return fail(message("XML document contains an entity reference outside the root element"));
      if (event.is_char_reference()) {
        auto code = parse_xml_char_reference(event.content);
        if (!code.ok())
          return fail(prefixed("invalid XML character reference: ", std::move(code).error()));
        // Parsing the number is not enough, as a reference such as &#0; names a character XML 1.0
        // does not permit.
        ZORVA_TRY(check_xml_char_reference(code.value()));
        std::string text;
        // The reference becomes UTF-8 like the surrounding text; &#233; adds the two bytes C3 A9.
        append_utf8(text, code.value());
        ZORVA_TRY(take_text(reader, text));
        return {};
      }
      std::string scratch;
      auto name = decoder.decode(event.content, scratch);
      if (!name.ok()) return fail(prefixed("cannot decode XML entity: ", std::move(name).error()));
      // Only XML's built-in names such as amp and lt resolve. Entities declared in a doctype are
      // not looked up, so using one ends in the error below.
      const auto c = predefined_entity(name.value());
      if (!c) {
        std::string text = "unresolved XML entity reference: &";
        append_message_excerpt(text, name.value());
        text.push_back(';');
        return fail(message(std::move(text)));
      }
      ZORVA_TRY(take_text(reader, std::string_view(&*c, 1)));
      return {};
    }
    case XmlEventKind::Eof:
      // Checked first so that input cut off inside a unit gets the more specific message.
      if (reader.capture) return fail(message("XML document ended inside a translation unit"));
      // Input without any root also ends normally here; start_interchange_reader then reports the
      // missing root.
      if (!reader.root_seen || (reader.root_closed && reader.depth == 0)) {
        reader.end_of_input = true;
        return {};
      }
      return fail(message("XML document ended before the root element was closed"));
  }
  return {};
}

}  // namespace

// The match is exact and case-sensitive, and an unknown name gives nullopt, leaving the caller to
// decide what to do. read_mode_name is the inverse.
std::optional<ReadMode> parse_read_mode(std::string_view text) noexcept {
  if (text == "full") return ReadMode::Full;
  if (text == "text") return ReadMode::Text;
  if (text == "text_status") return ReadMode::TextStatus;
  return std::nullopt;
}

std::string_view read_mode_name(ReadMode mode) noexcept {
  switch (mode) {
    case ReadMode::Full:
      return "full";
    case ReadMode::Text:
      return "text";
    case ReadMode::TextStatus:
      return "text_status";
  }
  return "full";
}

DocumentHeader to_document_header(const InterchangeHeader& header) {
  DocumentHeader out;
  // The document header has no optional source locale, so an unknown one becomes an empty string.
  out.source_locale = header.source_locale.value_or(std::string());
  out.target_locale = header.target_locale;
  out.target_locales = header.target_locales;
  out.format_version = header.format_version;
  out.export_origin = header.export_origin;
  out.export_timestamp = header.export_timestamp;
  out.source_language = header.source_language;
  out.target_language = header.target_language;
  out.target_languages = header.target_languages;
  out.extensions.entries.assign(header.extensions.begin(), header.extensions.end());
  // The map's iteration order is unspecified, so sorting by key gives the same header the same
  // entry order each time.
  std::sort(out.extensions.entries.begin(), out.extensions.entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

InterchangeReader::InterchangeReader(BudgetedByteSource source, std::string temp_dir)
    : parser(std::move(source)), registry(std::move(temp_dir)) {}

void trim_event_buffer(InterchangeReader& reader) {
  reader.event_buffer.clear();
  // Clearing a string keeps its capacity. Swapping in a fresh one releases the memory that a
  // single very large event left behind.
  if (reader.event_buffer.capacity() > kEventBufferTrimAbove) {
    std::string fresh;
    fresh.reserve(kEventBufferSize);
    reader.event_buffer.swap(fresh);
  }
}

// The first language given stays, so a requested source set at opening outranks whatever the
// document declares. TMX uses "*all*" for a memory without one fixed source language, so it is
// skipped like an empty value.
void set_header_source_language(InterchangeHeader& header, std::string language) {
  if (language.empty() || language == "*all*" || header.source_locale) return;
  std::string locale = normalize_locale_tag(std::move(language));
  header.source_language = primary_language(locale);
  header.source_locale = std::move(locale);
}

bool TargetLocaleIndex::contains(const std::vector<std::string>& locales,
                                 const std::string& locale) {
  constexpr std::size_t kScanLimit = 8;
  // Short lists are scanned directly, so the set is not built until a lookup meets a list of nine
  // or more.
  if (locales.size() <= kScanLimit)
    return std::find(locales.begin(), locales.end(), locale) != locales.end();
  // Equal sizes are taken to mean equal contents. That holds because add_header_target_language
  // only appends to the list and keeps its entries distinct; code that replaced an entry would
  // leave the set stale without being noticed.
  if (!set_ || set_->size() != locales.size()) {
    // Twice as many buckets as entries leaves room to grow, and a rebuild keeps the hash function
    // of the set it replaces.
    set_ = std::make_unique<std::unordered_set<std::string, LabelHash>>(
        locales.size() * 2, set_ ? set_->hash_function() : random_label_hash());
    set_->insert(locales.begin(), locales.end());
  }
  return set_->contains(locale);
}

void TargetLocaleIndex::appended(const std::vector<std::string>& locales) {
  // Adds the new locale when the set held everything but that one. Going from nine entries to ten,
  // a set of nine satisfies 9 + 1 == 10 and is extended; in other cases the next lookup rebuilds
  // it.
  if (set_ && set_->size() + 1 == locales.size()) set_->insert(locales.back());
}

void add_header_target_language(InterchangeHeader& header, std::string language) {
  if (language.empty()) return;
  std::string locale = normalize_locale_tag(std::move(language));
  // Duplicates are compared after normalisation and return early, so repeating the same target in
  // every file does not disturb the single-target fields.
  if (header.target_locale_index.contains(header.target_locales, locale)) return;
  // The two lists run in parallel, one entry each per target. The language is derived first
  // because the next line moves the locale away.
  header.target_languages.push_back(primary_language(locale));
  header.target_locales.push_back(std::move(locale));
  header.target_locale_index.appended(header.target_locales);
  if (header.target_locales.size() == 1) {
    header.target_locale = header.target_locales.front();
    header.target_language = primary_language(header.target_locales.front());
  } else {
    // The single-target fields are set only while exactly one target is known. With "de" they name
    // it; once "fr" joins, both are cleared and the lists alone carry the languages.
    header.target_locale.reset();
    header.target_language.reset();
  }
}

// Decodes and checks the tag's name and each attribute, then discards the results: the outcome is
// success or the first error. The scratch string is reused, so each name is checked before the
// next decode overwrites it.
Status<InterchangeError> decode_start_tag(const StartTag& tag, const XmlDecoder& decoder) {
  std::string scratch;
  {
    auto name = decoder.decode(tag.name(), scratch);
    if (!name.ok())
      return fail(prefixed("cannot decode XML element name: ", std::move(name).error()));
    ZORVA_TRY(check_xml_text_chars(name.value(), "XML element name"));
  }
  XmlAttributeIterator it = tag.attributes();
  for (;;) {
    auto next = it.next();
    if (!next.ok()) return fail(InterchangeError{std::move(next).error()});
    if (!next.value()) return {};
    auto name = decoder.decode(next.value()->name, scratch);
    if (!name.ok())
      return fail(prefixed("cannot decode XML attribute name: ", std::move(name).error()));
    ZORVA_TRY(check_xml_text_chars(name.value(), "XML attribute name"));
    auto value = xml_attribute_text(*next.value(), decoder);
    if (!value.ok()) return fail(InterchangeError{std::move(value).error()});
    ZORVA_TRY(check_xml_text_chars(value.value(), "XML attribute value"));
  }
}

void append_unit_text(InterchangeReader& reader, std::string_view text) {
  // An open note or header property takes the text ahead of the unit capture, and the text goes to
  // one destination only.
  if (reader.xliff2_note) {
    reader.xliff2_note->append(text);
    return;
  }
  if (reader.tmx_header_child) {
    reader.tmx_header_child->text.append(text);
    return;
  }
  if (!reader.capture) return;
  UnitCapture& capture = *reader.capture;
  switch (capture.collecting) {
    case CaptureTarget::Source:
      capture.source.append(text);
      return;
    case CaptureTarget::Target:
      capture.target.append(text);
      return;
    // Text outside source and target is dropped unless a status property is being read.
    case CaptureTarget::None:
      if (capture.status_property_open) capture.property_text.append(text);
      return;
  }
}

// Establishes the format facts that later events rely on, above all xliff2, which decides what
// counts as a unit.
Status<InterchangeError> check_root_element(InterchangeReader& reader, const StartTag& tag,
                                            std::string_view local_name) {
  const std::string_view expected = reader.is_xliff ? "xliff" : "tmx";
  if (local_name != expected) {
    std::string text = "expected ";
    text += reader.is_xliff ? "XLIFF" : "TMX";
    text += " XML root, found ";
    // The name comes straight from the input and may hold ill-formed bytes, so it is made
    // printable before entering the message.
    append_message_excerpt(text, lossy_utf8(local_name));
    return fail(message(std::move(text)));
  }
  reader.root_seen = true;
  const XmlDecoder& decoder = reader.parser.decoder();
  std::optional<std::string> version = ZORVA_TRY(xml_attribute_value(tag, "version", decoder));
  std::string v = version ? std::move(*version) : std::string(reader.is_xliff ? "1.2" : "1.4");
  // Any version not starting with '1' is read as XLIFF 2: "1.2" gives false and "2.0" true, while
  // an attribute present but empty also gives true. A missing attribute has already become "1.2"
  // above.
  reader.xliff2 = reader.is_xliff && (v.empty() || v.front() != '1');
  // Copied here because the extension entry further down takes the string by move.
  reader.header.format_version = v;
  if (!reader.is_xliff) return {};
  if (v.size() > kSharedTextMinBytes)
    reader.shared_xliff_version = std::make_shared<const std::string>(v);
  reader.header.extensions["xliff_version"] = std::move(v);
  // XLIFF 2 declares its languages on the root, whereas on_xliff_file reads the XLIFF 1 attributes
  // from each file element.
  if (reader.xliff2) {
    if (auto src = ZORVA_TRY(xml_attribute_value(tag, "srcLang", decoder)))
      set_header_source_language(reader.header, std::move(*src));
    if (auto trg = ZORVA_TRY(xml_attribute_value(tag, "trgLang", decoder)))
      add_header_target_language(reader.header, std::move(*trg));
  }
  return {};
}

Status<InterchangeError> step_xml_event(InterchangeReader& reader) {
  reader.event_buffer.clear();
  BudgetedByteSource& source = reader.parser.source();
  reader.event_start = source.position();
  // Outside a unit each event has the full limit to itself. Inside one, all events share a single
  // limit counted from the unit's start tag: if it began at byte 1000 and this event starts at
  // 5000, the budget is the limit less 4000.
  if (!reader.capture) {
    source.set_budget(kXmlEventByteLimit);
  } else {
    const std::uint64_t used = reader.event_start - reader.unit_start;
    // Falls to zero once the limit is used up, because the unsigned subtraction would otherwise
    // wrap to a huge budget.
    source.set_budget(used >= kXmlEventByteLimit ? 0 : kXmlEventByteLimit - used);
  }
  auto event = reader.parser.next(reader.event_buffer);
  if (!event.ok()) return fail(InterchangeError{std::move(event).error()});
  const std::uint64_t after = source.position();
  // Reaching the limit exactly is accepted. The check runs before the event is handled, so an
  // oversized event changes no reader state beyond the parser's own.
  if (after - reader.event_start > kXmlEventByteLimit ||
      (reader.capture && after - reader.unit_start > kXmlEventByteLimit))
    return fail(message(std::string(kXmlEventLimitMessage)));
  return handle_event(reader, event.value());
}

Result<InterchangeReader, InterchangeError> start_interchange_reader(
    BudgetedByteSource source, bool is_xliff, OptString source_language, OptString target_language,
    ReadMode mode, bool strict, std::string temp_dir) {
  InterchangeReader reader(std::move(source), std::move(temp_dir));
  reader.header.extensions["input_format"] = is_xliff ? "xliff" : "tmx";
  if (source_language) reader.requested_source_locale = normalize_locale_tag(*source_language);
  if (target_language) reader.requested_target_locale = normalize_locale_tag(*target_language);
  // Seeded before any event is read, so the requested source is already in place when the document
  // offers its own.
  if (reader.requested_source_locale)
    set_header_source_language(reader.header, *reader.requested_source_locale);
  if (reader.requested_target_locale)
    add_header_target_language(reader.header, *reader.requested_target_locale);
  // These settings must be complete before the loop below, since the very first events already
  // depend on them.
  reader.event_buffer.reserve(kEventBufferSize);
  reader.keep_fragments = true;
  reader.at_document_start = true;
  reader.is_xliff = is_xliff;
  reader.strict = strict;
  reader.mode = mode;
  // Stops as soon as the first unit has been opened, leaving its content unread. A document
  // without units is read to its end here.
  while (!reader.capture && !reader.end_of_input) {
    auto step = step_xml_event(reader);
    if (!step.ok()) return fail(std::move(step).error());
  }
  if (!reader.root_seen)
    return fail(message("XML document does not contain the expected root element"));
  // The header may have contained an unusually large event, and its buffer should not stay
  // allocated for the life of the reader.
  trim_event_buffer(reader);
  return reader;
}

Result<InterchangeReader, InterchangeError> open_interchange_reader(
    std::string_view path, bool is_xliff, OptString source_language, OptString target_language,
    ReadMode mode, bool strict, std::string temp_dir) {
  // A C-style path ends at the first NUL, so a longer name could otherwise open a different file
  // from the one given.
  if (path.find('\0') != std::string_view::npos)
    return fail(InterchangeError::io(nul_in_path_error()));
  auto file = open_for_reading(path);
  if (!file.ok()) return fail(InterchangeError::io(std::move(file).error()));
  return start_interchange_reader(BudgetedByteSource::over_file(std::move(file).value()), is_xliff,
                                  std::move(source_language), std::move(target_language), mode,
                                  strict, std::move(temp_dir));
}

}  // namespace zorva
