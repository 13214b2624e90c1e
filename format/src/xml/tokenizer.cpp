#include "zorva/xml/tokenizer.hpp"

#include <array>
#include <cstring>
#include <set>

#include "zorva/common/quote.hpp"
#include "zorva/common/utf8.hpp"
#include "zorva/xml/escape.hpp"

namespace zorva {

namespace {

constexpr bool is_xml_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A name as the tokenizer takes it: not empty and free of the bytes that delimit markup, so a
// name written back as read cannot end or open markup. Names are not held to the XML Name
// production: the reader accepts names of any other characters, and the strict start-tag check
// holds their characters to XML 1.0. Legacy double-byte encodings put no delimiter in a second
// byte (those are 0x40 and above), so their names pass whole.
constexpr std::array<bool, 256> name_delimiters() noexcept {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'<', '>', '&', '"', '\'', '=', '/'}) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kNameDelimiters = name_delimiters();

bool is_markup_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (const char c : name) {
    if (kNameDelimiters[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The scans of texts and tags test sixteen bytes at a time (common/utf8's Bytes16: SSE2, or two
// words elsewhere). Only the lowest set bit of a block mask is read: it is exact in both forms.

// The first of the bytes `a`, `b` (and `c` when given) in [p, end), or end.
const char* find_markup(const char* p, const char* end, char a, char b, char c = 0) noexcept {
  while (end - p >= 16) {
    const Bytes16 block = Bytes16::load(p);
    Bytes16 hits = block.equal(a) | block.equal(b);
    if (c != 0) hits = hits | block.equal(c);
    const unsigned mask = hits.mask();
    if (mask != 0) return p + first_in_mask(mask);
    p += 16;
  }
  while (p != end && *p != a && *p != b && (c == 0 || *p != c)) ++p;
  return p;
}

constexpr bool is_unusual(unsigned char c) noexcept {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80;
}

// Clears `plain` when one of the `n` bytes at `p` (the first of `block`'s) is not printable ASCII,
// TAB, LF or CR. The block test flags controls and bytes from 0x80 up; TAB, LF and CR are told
// apart byte by byte from the first flagged one.
void note_unusual(const char* p, std::size_t n, const Bytes16& block, bool& plain) noexcept {
  const unsigned flagged = (block.below(0x20) | block.non_ascii()).mask();
  if (flagged == 0) return;
  for (std::size_t i = first_in_mask(flagged); i < n; ++i) {
    if (is_unusual(static_cast<unsigned char>(p[i]))) {
      plain = false;
      return;
    }
  }
}

// The first "<" or "&" in [p, end), or end. Clears `plain` when a byte before it is not printable
// ASCII, TAB, LF or CR: texts that stay plain need no decoding or character check.
const char* find_text_end(const char* p, const char* end, bool& plain) noexcept {
  while (end - p >= 16) {
    const Bytes16 block = Bytes16::load(p);
    const unsigned hits = (block.equal('<') | block.equal('&')).mask();
    const std::size_t stop = hits != 0 ? first_in_mask(hits) : 16;
    if (plain) note_unusual(p, stop, block, plain);
    if (hits != 0) return p + stop;
    p += 16;
  }
  for (; p != end && *p != '<' && *p != '&'; ++p) {
    if (is_unusual(static_cast<unsigned char>(*p))) plain = false;
  }
  return p;
}

XmlError attribute_error(std::string what, std::size_t offset) {
  what += " in the attribute list at offset ";
  what += std::to_string(offset);
  return XmlError{std::move(what)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attribute iteration

bool XmlAttributeIterator::seen_before(std::string_view name) {
  // A handful of attributes are compared directly; past that an ordered set keeps the walk at
  // O(n log n) comparisons. It is ordered rather than hashed so that names crafted to collide
  // under a hash cannot make the walk quadratic.
  if (seen_set_ == nullptr) {
    for (std::size_t k = 0; k < seen_count_; ++k)
      if (seen_[k] == name) return true;
    seen_[seen_count_++] = name;
    if (seen_count_ > kDirectNames) {
      seen_set_ = std::make_unique<std::set<std::string_view>>(
          seen_.begin(), seen_.begin() + std::ptrdiff_t(seen_count_));
    }
    return false;
  }
  return !seen_set_->insert(name).second;
}

Result<std::optional<XmlAttribute>, XmlError> XmlAttributeIterator::next() {
  if (failed_) return std::optional<XmlAttribute>();
  const std::string_view t = text_;
  std::size_t i = pos_;
  while (i < t.size() && is_xml_space(t[i])) ++i;
  if (i == t.size()) {
    pos_ = i;
    return std::optional<XmlAttribute>();
  }
  failed_ = true;  // cleared below when the attribute is well-formed
  const std::size_t name_begin = i;
  while (i < t.size() && t[i] != '=' && !is_xml_space(t[i])) ++i;
  const std::string_view name = t.substr(name_begin, i - name_begin);
  if (!is_markup_name(name))
    return fail(
        attribute_error("invalid attribute name `" + message_excerpt(name) + "`", name_begin));
  while (i < t.size() && is_xml_space(t[i])) ++i;
  if (i == t.size() || t[i] != '=')
    return fail(
        attribute_error("attribute `" + message_excerpt(name) + "` has no value", name_begin));
  ++i;
  while (i < t.size() && is_xml_space(t[i])) ++i;
  if (i == t.size() || (t[i] != '"' && t[i] != '\''))
    return fail(
        attribute_error("value of attribute `" + message_excerpt(name) + "` is not quoted", i));
  const char quote = t[i];
  const std::size_t value_begin = i + 1;
  const std::size_t value_end = t.find(quote, value_begin);
  if (value_end == std::string_view::npos)
    return fail(attribute_error(
        "value of attribute `" + message_excerpt(name) + "` has no closing quote", value_begin));
  const std::string_view value = t.substr(value_begin, value_end - value_begin);
  if (seen_before(name))
    return fail(attribute_error("duplicate attribute `" + message_excerpt(name) + "`", name_begin));
  pos_ = value_end + 1;
  failed_ = false;
  return std::optional<XmlAttribute>(XmlAttribute{name, value});
}

Result<std::string, XmlError> xml_attribute_text(const XmlAttribute& attribute,
                                                 const XmlDecoder& decoder) {
  std::string scratch;
  auto decoded = decoder.decode(attribute.value, scratch);
  if (!decoded.ok())
    return fail(XmlError{"cannot decode the value of attribute: " + decoded.error()});
  std::string out;
  out.reserve(decoded.value().size());
  ZORVA_TRY(unescape_xml_append(decoded.value(), out));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

XmlTokenizer::XmlTokenizer(BudgetedByteSource source) : source_(std::move(source)) {}

// The bytes of one event: those already copied to the event buffer, followed by the current
// window of the source. Offsets are relative to the event's first byte.
struct XmlTokenizer::Scan {
  BudgetedByteSource& src;
  std::string& buf;
  std::string_view win;
  std::uint64_t start;  // input position of the event

  std::size_t size() const noexcept { return buf.size() + win.size(); }
  char at(std::size_t k) const noexcept { return k < buf.size() ? buf[k] : win[k - buf.size()]; }

  XmlError error(std::string what) const {
    what += " at byte ";
    what += std::to_string(start);
    return XmlError{std::move(what)};
  }

  // Moves the window into the buffer and takes the next one; false at the end of input.
  Result<bool, XmlError> more() {
    buf.append(win);
    src.consume(win.size());
    auto next = src.available();
    if (!next.ok()) return fail(XmlError{next.error().display()});
    win = next.value();
    return !win.empty();
  }

  // Makes byte k available; false when the input ends before it.
  Result<bool, XmlError> ensure(std::size_t k) {
    while (k >= size()) {
      if (!ZORVA_TRY(more())) return false;
    }
    return true;
  }

  // Ends the event after `end` bytes; the view stays valid until the next event.
  std::string_view finish(std::size_t end) {
    const std::size_t from_window = end - buf.size();
    if (buf.empty()) {
      const std::string_view view = win.substr(0, end);
      src.consume(from_window);
      return view;
    }
    buf.append(win.substr(0, from_window));
    src.consume(from_window);
    return std::string_view(buf);
  }

  // Finds `delim` (ending in '>') at or after offset `from`; returns the offset just past it, or
  // 0 at the end of input.
  Result<std::size_t, XmlError> find_terminator(std::string_view delim, std::size_t from) {
    std::size_t k = from;
    for (;;) {
      if (k >= size()) {
        if (!ZORVA_TRY(more())) return std::size_t{0};
        continue;
      }
      const std::size_t idx = k - buf.size();
      const void* hit = std::memchr(win.data() + idx, '>', win.size() - idx);
      if (hit == nullptr) {
        k = size();
        continue;
      }
      const std::size_t gt = buf.size() + (static_cast<const char*>(hit) - win.data());
      const std::size_t need = delim.size() - 1;
      if (gt >= from + need) {
        bool match = true;
        for (std::size_t j = 0; j < need && match; ++j) match = at(gt - need + j) == delim[j];
        if (match) return gt + 1;
      }
      k = gt + 1;
    }
  }
};

Result<XmlEvent, XmlError> XmlTokenizer::next(std::string& buffer) {
  buffer.clear();
  if (ended_) return XmlEvent{};
  if (!started_) {
    started_ = true;
    auto start = source_.peek_start(4);
    if (!start.ok()) return fail(XmlError{start.error().display()});
    const std::string_view win = start.value();
    if (win.size() >= 3 && std::memcmp(win.data(), "\xEF\xBB\xBF", 3) == 0) {
      source_.consume(3);
      encoding_set_ = true;
    } else if (win.size() >= 2 && ((static_cast<unsigned char>(win[0]) == 0xFF &&
                                    static_cast<unsigned char>(win[1]) == 0xFE) ||
                                   (static_cast<unsigned char>(win[0]) == 0xFE &&
                                    static_cast<unsigned char>(win[1]) == 0xFF))) {
      // UTF-16: the source hands on the text as UTF-8, still counting input bytes.
      const bool big_endian = static_cast<unsigned char>(win[0]) == 0xFE;
      source_.consume(2);
      source_.start_utf16(big_endian);
      encoding_set_ = true;
    } else if (win.size() >= 4 && (std::memcmp(win.data(), "<\0?\0", 4) == 0 ||
                                   std::memcmp(win.data(), "\0<\0?", 4) == 0)) {
      // "<?" in UTF-16 without the byte order mark that would say so.
      ended_ = true;
      return fail(XmlError{"XML input looks like UTF-16 without a byte order mark"});
    }
  }
  auto first = source_.available();
  if (!first.ok()) return fail(XmlError{first.error().display()});
  const std::string_view win = first.value();

  const std::uint64_t start = source_.position();
  Scan s{source_, buffer, win, start};
  if (win.empty()) {
    // Elements still open at the end are the caller's to judge.
    ended_ = true;
    return XmlEvent{};
  }

  const char c0 = win[0];
  if (c0 != '<' && c0 != '&') {
    // Text up to the next "<" or "&", or the end of input.
    std::size_t k = 0;
    bool plain = true;
    for (;;) {
      const std::size_t idx = k - buffer.size();
      const char* p = s.win.data() + idx;
      const char* end = s.win.data() + s.win.size();
      p = find_text_end(p, end, plain);
      if (p != end) {
        k = buffer.size() + static_cast<std::size_t>(p - s.win.data());
        break;
      }
      k = s.size();
      if (!ZORVA_TRY(s.more())) break;
    }
    XmlEvent ev;
    ev.kind = XmlEventKind::Text;
    ev.content = s.finish(k);
    ev.plain = plain;
    return ev;
  }

  if (c0 == '&') {
    std::size_t k = 1;
    for (;;) {
      if (!ZORVA_TRY(s.ensure(k))) {
        ended_ = true;
        return fail(s.error("unterminated reference (an \"&\" without its \";\")"));
      }
      const char c = s.at(k);
      if (c == ';') break;
      if (c == '<' || c == '&' || is_xml_space(c)) {
        ended_ = true;
        return fail(s.error("unterminated reference (an \"&\" without its \";\")"));
      }
      ++k;
    }
    if (k == 1) {
      ended_ = true;
      return fail(s.error("empty reference \"&;\""));
    }
    const std::string_view all = s.finish(k + 1);
    XmlEvent ev;
    ev.kind = XmlEventKind::GeneralRef;
    ev.content = all.substr(1, k - 1);
    return ev;
  }

  // Markup.
  if (!ZORVA_TRY(s.ensure(1))) {
    ended_ = true;
    return fail(s.error("unexpected end of input after \"<\""));
  }
  const char c1 = s.at(1);
  auto eof_in = [&](const char* what) {
    ended_ = true;
    return s.error(std::string("unexpected end of input inside ") + what);
  };

  if (c1 == '!') {
    // Comment, CDATA section or document type declaration.
    auto has_prefix = [&](std::string_view prefix, bool fold_case) -> Result<bool, XmlError> {
      if (!ZORVA_TRY(s.ensure(prefix.size() - 1))) return false;
      for (std::size_t j = 0; j < prefix.size(); ++j) {
        char c = s.at(j);
        if (fold_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[j]) return false;
      }
      return true;
    };
    if (ZORVA_TRY(has_prefix("<!--", false))) {
      const std::size_t end = ZORVA_TRY(s.find_terminator("-->", 4));
      if (end == 0) return fail(eof_in("a comment"));
      const std::string_view all = s.finish(end);
      XmlEvent ev;
      ev.kind = XmlEventKind::Comment;
      ev.content = all.substr(4, end - 7);
      return ev;
    }
    if (ZORVA_TRY(has_prefix("<![CDATA[", false))) {
      const std::size_t end = ZORVA_TRY(s.find_terminator("]]>", 9));
      if (end == 0) return fail(eof_in("a CDATA section"));
      const std::string_view all = s.finish(end);
      XmlEvent ev;
      ev.kind = XmlEventKind::CData;
      ev.content = all.substr(9, end - 12);
      return ev;
    }
    if (ZORVA_TRY(has_prefix("<!DOCTYPE", true))) {
      // Up to the ">" outside quotes and outside the internal subset; inside the subset, quoted
      // literals, comments and processing instructions are passed over.
      std::size_t k = 9;
      char quote = 0;
      bool subset = false;
      enum { kNone, kComment, kPi } skip = kNone;
      for (;; ++k) {
        if (!ZORVA_TRY(s.ensure(k))) return fail(eof_in("the document type declaration"));
        const char c = s.at(k);
        if (skip == kComment) {
          if (c == '>' && s.at(k - 1) == '-' && s.at(k - 2) == '-') skip = kNone;
          continue;
        }
        if (skip == kPi) {
          if (c == '>' && s.at(k - 1) == '?') skip = kNone;
          continue;
        }
        if (quote != 0) {
          if (c == quote) quote = 0;
          continue;
        }
        if (c == '"' || c == '\'') {
          quote = c;
        } else if (subset) {
          if (c == ']') {
            subset = false;
          } else if (c == '<') {
            if (!ZORVA_TRY(s.ensure(k + 3))) return fail(eof_in("the document type declaration"));
            if (s.at(k + 1) == '!' && s.at(k + 2) == '-' && s.at(k + 3) == '-') {
              skip = kComment;
              k += 3;
            } else if (s.at(k + 1) == '?') {
              skip = kPi;
              k += 1;
            }
          }
        } else if (c == '[') {
          subset = true;
        } else if (c == '>') {
          break;
        }
      }
      const std::string_view all = s.finish(k + 1);
      XmlEvent ev;
      ev.kind = XmlEventKind::DocType;
      ev.content = all.substr(9, k - 9);
      if (ev.content.empty() || !is_xml_space(ev.content.front())) {
        ended_ = true;
        return fail(s.error("malformed document type declaration"));
      }
      return ev;
    }
    ended_ = true;
    return fail(s.error("unknown markup declaration after \"<!\""));
  }

  if (c1 == '?') {
    const std::size_t end = ZORVA_TRY(s.find_terminator("?>", 2));
    if (end == 0) return fail(eof_in("a processing instruction"));
    const std::string_view all = s.finish(end);
    const std::string_view inner = all.substr(2, end - 4);
    std::size_t t = 0;
    while (t < inner.size() && !is_xml_space(inner[t])) ++t;
    const std::string_view target = inner.substr(0, t);
    XmlEvent ev;
    if (target == "xml") {
      ev.kind = XmlEventKind::Decl;
      ev.content = inner.substr(3);
      // The encoding of a declaration at the very start of the input (after a byte order mark).
      if (start == 0 && !encoding_set_) {
        XmlAttributeIterator it(ev.content);
        for (;;) {
          auto attr = it.next();
          if (!attr.ok() || !attr.value()) break;
          if (attr.value()->name != "encoding") continue;
          const std::string_view label = attr.value()->value;
          auto found = XmlDecoder::for_label(label);
          if (!found) {
            ended_ = true;
            return fail(s.error("unsupported encoding \"" + message_excerpt(label) + "\""));
          }
          // A declaration readable as ASCII cannot be UTF-16: such a label reads as UTF-8.
          if (found->is_ascii_compatible()) decoder_ = std::move(*found);
          break;
        }
        encoding_set_ = true;
      }
      return ev;
    }
    if (!is_markup_name(target)) {
      ended_ = true;
      return fail(s.error("invalid processing instruction target"));
    }
    ev.kind = XmlEventKind::PI;
    ev.content = inner;
    return ev;
  }

  if (c1 == '/') {
    const std::size_t end = ZORVA_TRY(s.find_terminator(">", 2));
    if (end == 0) return fail(eof_in("an end tag"));
    const std::string_view all = s.finish(end);
    std::string_view name = all.substr(2, end - 3);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (!is_markup_name(name)) {
      ended_ = true;
      return fail(s.error("invalid end tag name `" + message_excerpt(name) + "`"));
    }
    if (open_ends_.empty()) {
      ended_ = true;
      return fail(s.error("unmatched end tag </" + message_excerpt(name) + ">"));
    }
    const std::size_t top_begin = open_ends_.size() > 1 ? open_ends_[open_ends_.size() - 2] : 0;
    const std::string_view expected =
        std::string_view(open_names_).substr(top_begin, open_ends_.back() - top_begin);
    if (name != expected) {
      ended_ = true;
      return fail(s.error("end tag </" + message_excerpt(name) + "> does not match start tag <" +
                          message_excerpt(expected) + ">"));
    }
    open_names_.resize(top_begin);
    open_ends_.pop_back();
    XmlEvent ev;
    ev.kind = XmlEventKind::End;
    ev.content = name;
    return ev;
  }

  // Start tag or empty element: up to the ">" outside quoted values.
  std::size_t k = 1;
  char quote = 0;
  for (;;) {
    if (k >= s.size()) {
      if (!ZORVA_TRY(s.more())) return fail(eof_in("a start tag"));
      continue;
    }
    const std::size_t idx = k - buffer.size();
    const char* p = s.win.data() + idx;
    const char* end = s.win.data() + s.win.size();
    if (quote != 0) {
      const void* hit = std::memchr(p, quote, static_cast<std::size_t>(end - p));
      if (hit == nullptr) {
        k = s.size();
        continue;
      }
      quote = 0;
      k = buffer.size() + (static_cast<const char*>(hit) - s.win.data()) + 1;
      continue;
    }
    p = find_markup(p, end, '>', '"', '\'');
    if (p == end) {
      k = s.size();
      continue;
    }
    k = buffer.size() + static_cast<std::size_t>(p - s.win.data());
    if (*p == '>') break;
    quote = *p;
    ++k;
  }
  const std::string_view all = s.finish(k + 1);
  std::string_view inner = all.substr(1, k - 1);
  XmlEvent ev;
  ev.kind = XmlEventKind::Start;
  if (!inner.empty() && inner.back() == '/') {
    ev.kind = XmlEventKind::Empty;
    inner.remove_suffix(1);
  }
  std::size_t n = 0;
  while (n < inner.size() && !is_xml_space(inner[n])) ++n;
  const std::string_view name = inner.substr(0, n);
  if (!is_markup_name(name)) {
    ended_ = true;
    return fail(s.error("invalid element name `" + message_excerpt(name) + "`"));
  }
  ev.content = name;
  ev.attributes = inner.substr(n);
  if (ev.kind == XmlEventKind::Start) {
    open_names_.append(name);
    open_ends_.push_back(open_names_.size());
  }
  return ev;
}

}  // namespace zorva
