// The PO lexer: physical lines with a hard byte cap, entries with a raw-byte budget, comment and
// keyword lines, continuation strings and C-style string literals.
#include <cstring>

#include "zorva/common/quote.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/po/reader.hpp"

namespace zorva {
namespace {

// Turns raw bytes into PO entries. next_entry pulls physical lines through read_line, which bounds
// their length, strips line ends and a byte order mark and checks the encoding, then hands each
// non-blank line to classify. That sorts the line into the entry being built and remembers the
// current field, so append_continuation knows where a bare string belongs. A blank line or the end
// of input closes the entry. Line and entry limits keep memory bounded on hostile or broken input,
// and errors raised while reading a line carry the path and line number.
std::string_view trim_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      const char c = text[i];
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        ++i;
        continue;
      }
      break;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (!is_white_space(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

// White space here includes the Unicode kind, so a line holding just a no-break space also
// separates entries.
bool is_blank(std::string_view text) noexcept {
  return trim_start(text).empty();
}

// Makes the path fit for messages: a path that is not valid UTF-8 is decoded and encoded again
// piece by piece. The loop relies on decode_utf8 giving a nonzero length for malformed bytes too.
std::string display_path(std::string_view path) {
  if (is_valid_utf8(path)) return std::string(path);
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    const DecodedChar d = decode_utf8(path, i);
    append_utf8(out, d.code_point);
    i += d.length;
  }
  return out;
}

std::string prefix(std::string_view path, std::uint64_t line) {
  std::string out(path);
  out.push_back(':');
  out += std::to_string(line);
  out += ": ";
  return out;
}

InterchangeError message_at(std::string_view path, std::uint64_t line, std::string_view text) {
  std::string out = prefix(path, line);
  out += text;
  return InterchangeError::message(std::move(out));
}

// An unsigned sum that wraps is smaller than either operand, so `s < a` detects it. Clamping keeps
// a huge total above the entry limit instead of wrapping below it.
std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// Returns -1 for anything that is not a digit of this radix; '8' is therefore -1 in octal and 8 in
// hexadecimal.
int digit_value(char c, unsigned radix) noexcept {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v >= 0 && static_cast<unsigned>(v) < radix ? v : -1;
}

// Treats the digits as one code point, not as a byte: both \xE9 and \351 give U+00E9, which is
// appended as the two UTF-8 bytes C3 A9. Callers pass only digits valid for the radix, since a -1
// from digit_value would corrupt the value.
Status<InterchangeError> decode_po_escape(std::string_view digits, unsigned radix,
                                          std::string_view path, std::uint64_t line,
                                          std::string& out) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * radix + static_cast<std::uint64_t>(digit_value(c, radix));
    // Checked after every digit, so the value is below 2^32 before each multiplication and cannot
    // overflow 64 bits however long the digit run is.
    if (value > 0xFFFFFFFFull)
      return fail(
          message_at(path, line, "invalid PO escape: number too large to fit in target type"));
  }
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they are refused before
  // append_utf8.
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "PO escape does not encode a Unicode scalar value: U+%04llX",
                  static_cast<unsigned long long>(value));
    return fail(message_at(path, line, buf));
  }
  append_utf8(out, static_cast<char32_t>(value));
  return {};
}

// Whether a carriage return that no line feed follows ends a line of `line` (a file written with
// CR-only line ends reads as one long line). Inside a string literal a carriage return is text;
// outside one, on a keyword or continuation line, it can only be a line end. A comment runs to
// the line feed, so there a carriage return counts as a line end only when what follows it starts
// a PO line. A line is a comment only when its `#` comes before any carriage return, so that the
// judgement is the same on a line cut at the length limit as on the whole line.
bool has_lone_cr_line_end(std::string_view line) noexcept {
  const void* first_cr = std::memchr(line.data(), '\r', line.size());
  if (first_cr == nullptr) return false;
  const std::size_t cr_at =
      static_cast<std::size_t>(static_cast<const char*>(first_cr) - line.data());
  const std::string_view lead = trim_start(line.substr(0, cr_at));
  if (lead.starts_with('#')) {
    // Every carriage return is tried, since an early one may be plain comment text: "#
    // a\rb\rmsgid" is caught at the second.
    for (std::size_t cr = line.find('\r'); cr != std::string_view::npos;
         cr = line.find('\r', cr + 1))
      if (starts_po_line(line.substr(cr + 1))) return true;
    return false;
  }
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and a carriage
      // return after it still counts as text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\r') {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kLoneCrMessage =
    "PO line ends with a carriage return that no line feed follows (CR-only line ends are not "
    "supported)";

}  // namespace

bool starts_po_line(std::string_view rest) noexcept {
  return rest.starts_with('#') || rest.starts_with('"') || rest.starts_with("msg");
}

// Yields what follows the keyword, with leading white space removed. White space must come
// directly after the keyword, which is why "msgid" does not match a msgid_plural line and "msgstr"
// does not match msgstr[0]. A line that is just the keyword does not match either.
std::optional<std::string_view> match_po_keyword(std::string_view line, std::string_view keyword) {
  if (line.size() <= keyword.size() || line.substr(0, keyword.size()) != keyword)
    return std::nullopt;
  const DecodedChar d = decode_utf8(line, keyword.size());
  if (!is_white_space(d.code_point)) return std::nullopt;
  return trim_start(line.substr(keyword.size()));
}

Result<std::string, InterchangeError> decode_po_string(std::string_view text, std::string_view path,
                                                       std::uint64_t line) {
  // The size test also rejects a lone quote, which is both first and last character and would make
  // `text.size() - 2` wrap.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    std::string t = "invalid PO string literal: ";
    append_message_excerpt(t, text);
    return fail(message_at(path, line, t));
  }
  const std::string_view content = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    const char* start = content.data() + i;
    // Copies everything up to the next backslash in one step, so strings without escapes cost a
    // single append.
    const void* bs = std::memchr(start, '\\', content.size() - i);
    if (bs == nullptr) {
      out.append(start, content.size() - i);
      break;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(bs) - content.data());
    out.append(start, at - i);
    i = at + 1;
    // Reached for a literal such as "abc\", where the closing quote was taken off and the
    // backslash is left with nothing to escape.
    if (i >= content.size())
      return fail(message_at(path, line, "PO string ends with an escape prefix"));
    const char c = content[i];
    switch (c) {
      case '"':
        out.push_back('"');
        ++i;
        continue;
      case '\\':
        out.push_back('\\');
        ++i;
        continue;
      case 'a':
        out.push_back('\a');
        ++i;
        continue;
      case 'b':
        out.push_back('\b');
        ++i;
        continue;
      case 'f':
        out.push_back('\f');
        ++i;
        continue;
      case 'n':
        out.push_back('\n');
        ++i;
        continue;
      case 'r':
        out.push_back('\r');
        ++i;
        continue;
      case 't':
        out.push_back('\t');
        ++i;
        continue;
      case 'v':
        out.push_back('\v');
        ++i;
        continue;
      default:
        break;
    }
    if (c == 'x') {
      // A hexadecimal escape takes every hex digit that follows: \x41b is U+041B, not "A" followed
      // by "b".
      std::size_t j = i + 1;
      while (j < content.size() && digit_value(content[j], 16) >= 0) ++j;
      if (j == i + 1) return fail(message_at(path, line, "PO hexadecimal escape has no digits"));
      ZORVA_TRY(decode_po_escape(content.substr(i + 1, j - i - 1), 16, path, line, out));
      i = j;
    } else if (c >= '0' && c <= '7') {
      // An octal escape takes at most three digits, counting the one at i: \1012 gives "A" (octal
      // 101 is 65) and then the text "2".
      std::size_t j = i + 1;
      while (j < content.size() && j < i + 3 && content[j] >= '0' && content[j] <= '7') ++j;
      ZORVA_TRY(decode_po_escape(content.substr(i, j - i), 8, path, line, out));
      i = j;
    }
    // Any other character stands for itself: the backslash is dropped and the character is
    // copied by the next round.
  }
  return out;
}

// The path is converted once here, so every message built from path_ is valid UTF-8. The limits
// apply to line content and to the raw bytes of one entry.
PoLexer::PoLexer(std::string path, BufferedReader input, std::size_t max_line_bytes,
                 std::uint64_t max_entry_raw_bytes)
    : path_(display_path(path)),
      input_(std::move(input)),
      max_line_bytes_(max_line_bytes),
      max_entry_raw_bytes_(max_entry_raw_bytes) {
  line_buf_.reserve(std::min<std::size_t>(256, max_line_bytes));
}

InterchangeError po_message_at(std::string_view path, std::uint64_t line, std::string_view text) {
  return message_at(path, line, text);
}

// line_ is the number of the line read last, so this is meaningful only once read_line has counted
// a line.
InterchangeError PoLexer::positioned(std::string_view text) const {
  return message_at(path_, line_, text);
}

// Reads one line into line_buf_ without its line end and returns the raw bytes taken, line end
// included. Zero means end of input; an empty line returns at least 1, so the two cannot be
// confused.
Result<std::size_t, InterchangeError> PoLexer::read_line() {
  // Room beyond the content limit for CR LF, and on the first line for the three-byte mark as
  // well. With a limit of 10, a line of 10 bytes plus CR LF just fits in the cap of 12.
  const std::size_t extra = line_ == 0 ? 5 : 2;
  const std::size_t cap = max_line_bytes_ > std::numeric_limits<std::size_t>::max() - extra
                              ? std::numeric_limits<std::size_t>::max()
                              : max_line_bytes_ + extra;
  line_buf_.clear();
  std::size_t raw = 0;
  bool ended = false;
  // Stops at LF, at the end of input or at the cap, so an endless line is never held in full. A
  // line may span several buffer fills.
  while (!ended && raw < cap) {
    std::string_view view = input_.buffered();
    if (view.empty()) {
      auto filled = input_.fill();
      if (!filled.ok()) return fail(InterchangeError::io(std::move(filled).error()));
      if (filled.value() == 0) break;
      view = input_.buffered();
    }
    const std::size_t take = std::min(view.size(), cap - raw);
    std::size_t n = take;
    if (const void* lf = std::memchr(view.data(), '\n', take)) {
      n = static_cast<std::size_t>(static_cast<const char*>(lf) - view.data()) + 1;
      ended = true;
    }
    line_buf_.append(view.data(), n);
    input_.consume(n);
    raw += n;
  }
  if (raw == 0) return std::size_t{0};
  const bool first = line_ == 0;
  // Counted before the checks below, so that their errors name this line.
  ++line_;
  // Removes LF or CR LF. A final CR without LF, as at the end of input, is dropped too and so is
  // not reported as a lone one.
  if (!line_buf_.empty() && line_buf_.back() == '\n') {
    line_buf_.pop_back();
    if (!line_buf_.empty() && line_buf_.back() == '\r') line_buf_.pop_back();
  } else if (!line_buf_.empty() && line_buf_.back() == '\r') {
    line_buf_.pop_back();
  }
  if (first && line_buf_.size() >= 3 && line_buf_.compare(0, 3, "\xEF\xBB\xBF") == 0)
    line_buf_.erase(0, 3);
  // Comes before the length check: a file with CR-only line ends reads as one long line and would
  // otherwise be reported as too long.
  if (has_lone_cr_line_end(line_buf_)) return fail(positioned(kLoneCrMessage));
  // A line cut at the cap still exceeds the limit after stripping. The check precedes the UTF-8
  // scan because the cut may have split a character.
  if (line_buf_.size() > max_line_bytes_) {
    return fail(positioned("PO physical line exceeds the " + std::to_string(max_line_bytes_) +
                           "-byte content limit"));
  }
  if (const Utf8Scan scan = scan_utf8(line_buf_); !scan.ok())
    return fail(positioned("PO input is not valid UTF-8: " + utf8_fault_text(scan)));
  return raw;
}

// Returns the next entry, or an empty optional at the end of input. An entry counts once its msgid
// has been read, which sets entry.line; no other field does that.
Result<std::optional<PoEntry>, InterchangeError> PoLexer::next_entry() {
  if (at_end_) return std::optional<PoEntry>();
  Building b;
  while (true) {
    const std::size_t raw = ZORVA_TRY(read_line());
    if (raw == 0) {
      // Remembered so that later calls return nothing without reading again. The last entry needs
      // no blank line after it.
      at_end_ = true;
      if (b.entry.line != 0) return std::optional<PoEntry>(std::move(b.entry));
      return std::optional<PoEntry>();
    }
    if (is_blank(line_buf_)) {
      if (b.entry.line != 0) return std::optional<PoEntry>(std::move(b.entry));
      // Comments or fields gathered without a msgid are discarded at a blank line, along with
      // their share of the raw-byte budget.
      b = Building{};
      continue;
    }
    // Stays at the entry's first line, comments included, because `started` is set once that line
    // has been classified.
    if (!b.started) b.start_line = line_;
    b.raw = saturating_add_u64(b.raw, raw);
    if (b.raw > max_entry_raw_bytes_) {
      return fail(positioned("PO entry starting on line " + std::to_string(b.start_line) +
                             " exceeds the " + std::to_string(max_entry_raw_bytes_) +
                             "-byte cumulative raw-input limit"));
    }
    std::string_view text = line_buf_;
    bool obsolete = false;
    // One such line marks the entry obsolete. The rest is handled like a normal line, so `#~ msgid
    // "x"` is classified as `msgid "x"`; a bare "#~" adds nothing more.
    if (text.size() >= 2 && text.substr(0, 2) == "#~") {
      b.entry.obsolete = true;
      obsolete = true;
      text = trim_start(text.substr(2));
    }
    if (!obsolete || !text.empty()) ZORVA_TRY(classify(b, text, obsolete));
    b.started = true;
  }
}

// Files one line into the entry: comments by their second character, then keywords, then
// continuation strings. Only keyword lines change b.field, so a comment between a keyword and its
// continuation does not redirect the text.
Status<InterchangeError> PoLexer::classify(Building& b, std::string_view text, bool obsolete_line) {
  PoEntry& e = b.entry;
  if (!text.empty() && text.front() == '#') {
    const std::string_view two = text.substr(0, 2);
    if (two == "#|") {
      e.previous.emplace_back(trim_start(text.substr(2)));
    } else if (two == "#.") {
      e.extracted_comments.emplace_back(trim_start(text.substr(2)));
    } else if (two == "#:") {
      for (PoReference& r : parse_po_references(trim_white_space(text.substr(2))))
        e.references.push_back(std::move(r));
    } else if (two == "#,") {
      // Flags are split at commas and trimmed, and empty pieces dropped: "#, fuzzy,, c-format"
      // gives "fuzzy" and "c-format".
      std::string_view rest = text.substr(2);
      while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim_white_space(rest.substr(0, comma));
        if (!piece.empty()) e.flags.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else {
      e.translator_comments.emplace_back(trim_start(text.substr(1)));
    }
    return {};
  }
  auto keyword = [&](std::string_view name, Field field) -> std::optional<std::string_view> {
    auto rest = match_po_keyword(text, name);
    if (rest) b.field = field;
    return rest;
  };
  if (auto rest = keyword("msgctxt", Field::Msgctxt)) {
    e.msgctxt = ZORVA_TRY(decode_po_string(*rest, path_, line_));
    return {};
  }
  if (auto rest = keyword("msgid_plural", Field::MsgidPlural)) {
    e.msgid_plural = ZORVA_TRY(decode_po_string(*rest, path_, line_));
    return {};
  }
  if (auto rest = keyword("msgid", Field::Msgid)) {
    e.msgid = ZORVA_TRY(decode_po_string(*rest, path_, line_));
    // Marks the entry as complete enough for next_entry to return.
    e.line = line_;
    return {};
  }
  constexpr std::string_view kIndexed = "msgstr[";
  if (text.substr(0, kIndexed.size()) == kIndexed) {
    const std::size_t close = text.find(']', kIndexed.size());
    if (close != std::string_view::npos) {
      std::string_view index = text.substr(kIndexed.size(), close - kIndexed.size());
      // One leading plus sign is accepted, so msgstr[+1] is form 1.
      if (!index.empty() && index.front() == '+') index.remove_prefix(1);
      bool ok = !index.empty();
      std::uint64_t value = 0;
      for (const char c : index) {
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Keeps the index within 32 bits, so the cast below loses nothing and the next
        // multiplication cannot overflow.
        if (value > 0xFFFFFFFFull) {
          ok = false;
          break;
        }
      }
      const std::string_view rest = trim_start(text.substr(close + 1));
      // A bad index or a missing quote is not reported here. The line falls through, matches no
      // keyword because of the bracket, and ends as unsupported syntax, or is ignored when
      // obsolete.
      if (ok && !rest.empty() && rest.front() == '"') {
        const auto form = static_cast<std::uint32_t>(value);
        e.plural_msgstr[form] = ZORVA_TRY(decode_po_string(rest, path_, line_));
        b.field = Field::MsgstrN;
        b.form = form;
        return {};
      }
    }
  }
  if (auto rest = keyword("msgstr", Field::Msgstr)) {
    e.msgstr = ZORVA_TRY(decode_po_string(*rest, path_, line_));
    return {};
  }
  const std::string_view lead = trim_start(text);
  if (!lead.empty() && lead.front() == '"') {
    // Trimmed at both ends, since decode_po_string requires the quotes to be the first and last
    // characters.
    const std::string decoded = ZORVA_TRY(decode_po_string(trim_white_space(text), path_, line_));
    return append_continuation(b, decoded);
  }
  // Obsolete lines in an unknown form, such as "#~| ..." lines, are skipped without an error.
  if (obsolete_line) return {};
  std::string message = "unsupported PO syntax: ";
  append_message_excerpt(message, line_buf_);
  return fail(positioned(message));
}

// Appends to the field of the latest keyword line, so `msgid ""` followed by "a" and "b" gives
// "ab". Pieces are joined with nothing between them; line breaks come only from escapes.
Status<InterchangeError> PoLexer::append_continuation(Building& b, std::string_view decoded) {
  PoEntry& e = b.entry;
  switch (b.field) {
    case Field::None:
      return fail(InterchangeError::message("PO continuation appears before a field"));
    case Field::Msgctxt:
      if (!e.msgctxt) e.msgctxt.emplace();
      *e.msgctxt += decoded;
      break;
    case Field::Msgid:
      e.msgid += decoded;
      break;
    case Field::MsgidPlural:
      e.msgid_plural += decoded;
      break;
    case Field::Msgstr:
      e.msgstr += decoded;
      break;
    case Field::MsgstrN:
      // b.form holds the index of the latest msgstr[N] line, so the text goes to that plural form
      // and not to the last one in the map.
      e.plural_msgstr[b.form] += decoded;
      break;
  }
  return {};
}

}  // namespace zorva
