/*
 * Tries to recognise one placeholder of a given family at a byte position and reports its end, key
 * span, role and value type, or a limit error. The percent, plain shell-name and tilde scanners
 * walk forward from the position and keep no state. The brace, dollar-brace, Swift and mustache
 * scanners first find the closing delimiter through a matcher or finder stored in the object, then
 * examine only the bytes before it. Those helpers are bound to one text and need non-decreasing
 * positions, so one object must be driven from left to right. Value types come from the letter and
 * type-text functions in syntax.cpp.
 */
#include "placeholder/scanners.hpp"

#include <cstring>

namespace zorva::placeholder_detail {
namespace {

using S = PlaceholderSyntax;
using V = PlaceholderValueType;
using R = PlaceholderRole;

bool in_set(unsigned char c, const char* set) {
  // strchr also finds the terminating NUL of the set, so without the first test a zero byte in the
  // text would count as a member of every set.
  return c != 0 && std::strchr(set, static_cast<char>(c)) != nullptr;
}

ScanOutcome no_match() {
  return {};
}

ScanOutcome match(std::size_t end, R role, V value_type) {
  ScanOutcome m;
  m.kind = ScanOutcome::Match;
  m.end = end;
  m.role = role;
  m.value_type = value_type;
  return m;
}

// The key span is half-open and excludes the delimiters, while end is the index just past the
// whole placeholder.
ScanOutcome keyed(std::size_t key_begin, std::size_t key_end, std::size_t end, R role,
                  V value_type) {
  ScanOutcome m = match(end, role, value_type);
  m.has_key_span = true;
  m.key_begin = key_begin;
  m.key_end = key_end;
  return m;
}

// Flags, width, precision and length letters form one set, so scan_printf skips them in whatever
// order they come and does not check their grammar.
bool is_printf_modifier(unsigned char c, S syntax, bool auto_detect) {
  switch (c) {
    case '#':
    case '\'':
    case '+':
    case '-':
    case '0':
    case 'I':
    case '$':
    case '*':
    case '.':
    case 'L':
    case 'h':
    case 'l':
    case 'z':
      return true;
    case 'j':
      // JavaScript has no "j" length modifier; there "%j" is its JSON conversion.
      return syntax != S::JavascriptPrintf;
    case ' ':
      // With the space as a flag, "100% done" holds the placeholder "% d". Auto-detection
      // therefore refuses it, and only an explicitly chosen syntax accepts it.
      return !auto_detect;
    case '<':
      return syntax == S::JavaFormatter;
    case 't':
      // Where t counts as a modifier it is skipped before the conversion is read, so "%td" ends at
      // d. In the syntaxes listed here it stays available as a conversion letter, which Java needs
      // for "%tY".
      return syntax != S::JavaFormatter && syntax != S::GoFormat && syntax != S::LuaPrintf &&
             syntax != S::DFormat && syntax != S::OcamlPrintf;
    default:
      return c >= '1' && c <= '9';
  }
}

// The key of the brace-opened families: text[from, sep) trimmed of white space, where sep is the
// first top-level separator in [from, to) (outside quoted runs and square brackets). Every
// character of a valid key is a key character, and braces, parentheses and backslashes are not, so
// the walk stops at the first character that makes the key invalid; it never crosses the next
// brace.
struct KeyScan {
  bool valid = false;  // false: no match
  std::size_t key_begin = 0;
  std::size_t key_end = 0;  // key_begin == key_end: empty key
  std::size_t sep = 0;      // separator index, or `to`
};

// In "{ name , number}" with from = 1, the key is [2, 6) and sep is 7. The spaces on both sides
// are dropped, and the text after the separator is left to the caller.
KeyScan scan_top_level_key(std::string_view text, std::size_t from, std::size_t to,
                           const char* separators) {
  KeyScan r;
  enum { Before, InKey, After } state = Before;
  char quote = 0;
  std::size_t square = 0;
  std::size_t i = from;
  while (i < to) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    std::size_t len = 1;
    if (b >= 0x80) {
      const DecodedChar d = decode_utf8(text, i);
      c = d.code_point;
      len = d.length;
    }
    // Inside quotes or square brackets a separator is treated like other characters. A colon there
    // is a key character and stays in the key, while a comma or "!" is not one and makes the key
    // invalid.
    if (quote == 0 && square == 0 && b < 0x80 && in_set(b, separators)) {
      r.sep = i;
      break;
    }
    const bool ws = c < 0x80 ? is_ascii_ws(static_cast<unsigned char>(c)) : is_white_space(c);
    if (ws) {
      // The key ends at the first white space, but only provisionally: a separator or the end may
      // follow, whereas another key character makes the scan fail, as in "{a b}".
      if (state == InKey) {
        state = After;
        r.key_end = i;
      }
      i += len;
      continue;
    }
    if (!is_key_char(c) || state == After) return {};
    if (state == Before) {
      state = InKey;
      r.key_begin = i;
    }
    if (quote != 0) {
      if (b == static_cast<unsigned char>(quote)) quote = 0;
    } else if (b == '"' || b == '\'') {
      quote = static_cast<char>(b);
    } else if (b == '[') {
      ++square;
    } else if (b == ']') {
      // A stray "]" is a legal key character. The guard keeps the unsigned depth from wrapping,
      // which would hide every later separator.
      if (square > 0) --square;
    }
    i += len;
  }
  // Only the break at a separator leaves i below `to`, so this test tells a found separator from
  // an exhausted range.
  if (i >= to) r.sep = to;
  // A key that touches the separator has no end yet. In state After the end was already set at the
  // first space and must not be moved.
  if (state == InKey) r.key_end = r.sep;
  // Nothing but white space was seen. The scan is still valid, and equal bounds tell the caller
  // that the key is empty.
  if (state == Before) r.key_begin = r.key_end = r.sep;
  r.valid = true;
  return r;
}

}  // namespace

// None of the sets contains "%", so a scan started at the first character of "%%" never matches.
bool printf_conversion_allowed(unsigned char c, S syntax, bool auto_detect) {
  if (auto_detect) return in_set(c, "ACEFGSXacdefgiopsux");
  // This must come before the switch, because the D and OCaml case accepts every ASCII letter and
  // would let n through.
  if (c == 'n')
    return syntax == S::CPrintf || syntax == S::ObjectiveCPrintf || syntax == S::CxxPrintf;
  switch (syntax) {
    case S::ObjectiveCPrintf:
      return in_set(c, "@ACEFGSXacdefgiopsux");
    case S::JavascriptPrintf:
      return in_set(c, "Xbcdfjosx");
    case S::GoFormat:
      return in_set(c, "EFGOTUXbcdefgopqstvx");
    case S::ShellPrintf:
      return in_set(c, "AEFGXacdefgiosux");
    case S::LuaPrintf:
      return in_set(c, "EGXcdefgioqsux");
    case S::Modula2Printf:
      return in_set(c, "cdsux");
    case S::DFormat:
    case S::OcamlPrintf:
      return c == '@' || is_ascii_alpha(c);
    default:
      return in_set(c, "ACEFGSTXabcdefgiopqstuvx");
  }
}

Scanners::Scanners(std::string_view text, const PlaceholderOptions& options)
    : text_(text),
      max_placeholder_bytes_(options.max_placeholder_bytes),
      max_nesting_(options.max_nesting),
      auto_detect_(options.auto_detect) {}

// For "%2$-5d" at p = 0 the digits followed by "$" give the key [1, 2), the loop skips "-" and
// "5", d is the conversion and end is 6.
ScanOutcome Scanners::scan_printf(std::size_t p, S syntax) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  if (p + 1 >= n) return no_match();
  const unsigned char c = static_cast<unsigned char>(t[p + 1]);
  bool has_key = false;
  std::size_t key_begin = 0, key_end = 0;
  std::size_t i;
  // A named key runs up to its closing character; key characters never include the closers
  // ")", "}", ">" or "]", so the first closer after the opener is where the key run stops.
  auto named = [&](char closer) -> bool {
    const std::size_t q = run_end(t, p + 2, n, is_key_char);
    if (q == p + 2 || q >= n || t[q] != closer) return false;
    has_key = true;
    key_begin = p + 2;
    key_end = q;
    i = q + 1;
    return true;
  };
  // "%{name}" is complete at its brace and takes no conversion letter, so it returns here, while
  // "%<name>d" goes on to the modifiers and the conversion.
  if (syntax == S::RubyFormat && c == '{') {
    if (!named('}')) return no_match();
    return keyed(key_begin, key_end, key_end + 1, R::Value, V::Any);
  }
  if (syntax == S::PythonPercent && c == '(') {
    if (!named(')')) return no_match();
  } else if (syntax == S::RubyFormat && c == '<') {
    if (!named('>')) return no_match();
  } else if (syntax == S::GoFormat && c == '[') {
    // The index consists of digits only: "%[2]d" at p = 0 gives the key [2, 3), and scanning
    // resumes at d.
    std::size_t q = p + 2;
    while (q < n && is_ascii_digit(static_cast<unsigned char>(t[q]))) ++q;
    if (q >= n || t[q] != ']') return no_match();
    has_key = true;
    key_begin = p + 2;
    key_end = q;
    i = q + 1;
  } else {
    std::size_t q = p + 1;
    while (q < n && is_ascii_digit(static_cast<unsigned char>(t[q]))) ++q;
    // Digits are an argument number only when "$" follows. Otherwise i goes back to the first
    // digit and the modifier loop reads them as a width, as in "%10d".
    if (q > p + 1 && q < n && t[q] == '$') {
      has_key = true;
      key_begin = p + 1;
      key_end = q;
      i = q + 1;
    } else {
      i = p + 1;
    }
  }
  while (i < n && is_printf_modifier(static_cast<unsigned char>(t[i]), syntax, auto_detect_)) ++i;
  // The text ended among the modifiers, so there is no conversion letter to read.
  if (i >= n) return no_match();
  const unsigned char conv = static_cast<unsigned char>(t[i]);
  if (!printf_conversion_allowed(conv, syntax, auto_detect_)) return no_match();
  std::size_t end = i + 1;
  // A date conversion takes one more letter as its suffix, so "%tY" ends after Y and not after t.
  if ((conv == 't' || conv == 'T') && end < n && is_ascii_alpha(static_cast<unsigned char>(t[end])))
    ++end;
  ScanOutcome m = match(end, R::Value, letter_value_type(conv));
  if (has_key) {
    m.has_key_span = true;
    m.key_begin = key_begin;
    m.key_end = key_end;
  }
  return m;
}

// For "%0:-8.2f" at p = 0 the key is [1, 2) and end is 8. Width and precision are skipped as a
// mixed run of digits, "*" and ".", without checking their order.
ScanOutcome Scanners::scan_object_pascal(std::size_t p) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  std::size_t q = p + 1;
  while (q < n && is_ascii_digit(static_cast<unsigned char>(t[q]))) ++q;
  bool has_key = false;
  std::size_t i = p + 1;
  // Without the colon the digits are a width, so i stays at p + 1 and the loop below reads them
  // again.
  if (q > p + 1 && q < n && t[q] == ':') {
    has_key = true;
    i = q + 1;
  }
  if (i < n && t[i] == '-') ++i;
  while (i < n && (is_ascii_digit(static_cast<unsigned char>(t[i])) || t[i] == '*' || t[i] == '.'))
    ++i;
  if (i >= n || !in_set(static_cast<unsigned char>(t[i]), "EFGXdefgmnpsux")) return no_match();
  ScanOutcome m = match(i + 1, R::Value, letter_value_type(static_cast<unsigned char>(t[i])));
  if (has_key) {
    m.has_key_span = true;
    m.key_begin = p + 1;
    m.key_end = q;
  }
  return m;
}

ScanOutcome Scanners::scan_compiler(std::size_t p, S syntax) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  std::size_t i = p + 1;
  // This syntax has a much smaller grammar: an optional l and one conversion letter, with none of
  // the flags handled below.
  if (syntax == S::GfcInternal) {
    if (i < n && t[i] == 'l') ++i;
    if (i >= n || !in_set(static_cast<unsigned char>(t[i]), "CLcdisu")) return no_match();
    return match(i + 1, R::Value, letter_value_type(static_cast<unsigned char>(t[i])));
  }
  // The double l must be tried first. If only one were skipped, the second would be taken for the
  // conversion, which the set does not contain, and "%lld" would fail.
  if (i + 1 < n && t[i] == 'l' && t[i + 1] == 'l') {
    i += 2;
  } else if (i < n && (t[i] == 'l' || t[i] == 't' || t[i] == 'w' || t[i] == 'z')) {
    ++i;
  }
  // These flags are accepted only in the order q, "+", "#", each at most once: "%q+D" matches, but
  // "%+qD" stops at q and fails.
  if (i < n && t[i] == 'q') ++i;
  if (i < n && t[i] == '+') ++i;
  if (i < n && t[i] == '#') ++i;
  // Advancing by two leaves i on the s, which the code below then reads as the conversion.
  if (i + 2 < n && t[i] == '.' && t[i + 1] == '*' && t[i + 2] == 's') i += 2;
  if (i >= n) return no_match();
  const unsigned char conv = static_cast<unsigned char>(t[i]);
  if (!in_set(conv, "'<>@ACDEFHILOPQRSTVXZcdefioprsuvx{}")) return no_match();
  // These characters carry quoting or styling. letter_value_type has no entry for them, so their
  // value type is Any.
  const bool markup = in_set(conv, "'<>Rr{}");
  return match(i + 1, markup ? R::Markup : R::Value, letter_value_type(conv));
}

ScanOutcome Scanners::scan_boost(std::size_t p) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  std::size_t q = p + 1;
  while (q < n && is_ascii_digit(static_cast<unsigned char>(t[q]))) ++q;
  // At least one digit and the closing "%" are both required: "%12%" gives the key [1, 3) and end
  // 4, while "%%" fails for lack of digits.
  if (q == p + 1 || q >= n || t[q] != '%') return no_match();
  return keyed(p + 1, q, q + 1, R::Value, V::Any);
}

ScanOutcome Scanners::scan_qt_positional(std::size_t p, S syntax) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  if (syntax == S::Smalltalk || syntax == S::Ycp) {
    // These two syntaxes take exactly one digit from 1 to 9, so "%12" ends after the 1 and the 2
    // is ordinary text.
    if (p + 1 >= n || t[p + 1] < '1' || t[p + 1] > '9') return no_match();
    return keyed(p + 1, p + 2, p + 2, R::Value, V::Any);
  }
  std::size_t r = p + 1;
  if (r < n && t[r] == 'L') ++r;
  if (r >= n) return no_match();
  // The key span covers the n itself, with or without the L before it. Outside QtPlural it is not
  // a placeholder.
  if (t[r] == 'n') {
    if (syntax != S::QtPlural) return no_match();
    return keyed(r, r + 1, r + 1, R::Selector, V::Count);
  }
  std::size_t q = r;
  while (q < n && is_ascii_digit(static_cast<unsigned char>(t[q]))) ++q;
  if (q == r) return no_match();
  return keyed(r, q, q, R::Value, V::Any);
}

// The caller must have seen "{{" at p, as only the third brace is tested here. For "{{#user}}" at
// p = 0 the closer is found at 7, the sigil sets the Markup role, the key is [3, 7) and end is 9.
ScanOutcome Scanners::scan_mustache(std::size_t p) {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  const bool triple = p + 2 < n && t[p + 2] == '{';
  const std::size_t width = triple ? 3 : 2;
  // Each needle has its own finder because a finder remembers one result. With p never decreasing,
  // both see non-decreasing start positions.
  const std::size_t q = (triple ? mustache3_ : mustache2_).find(t, p + width);
  if (q == kNpos) return no_match();
  const std::size_t end = q + width;
  // The size includes the delimiters, and a tag of exactly the limit passes. The check comes
  // before the content is examined, so an oversized comment also reports TooLarge.
  if (end - p > max_placeholder_bytes_) {
    ScanOutcome e;
    e.kind = ScanOutcome::TooLarge;
    e.error_position = p;
    return e;
  }
  // Content trimmed, an optional sigil, then a key trimmed again; walking forward keeps the cost
  // within the key's characters (white space is not a key character, and neither is "{").
  const auto skip_ws = [&](std::size_t i) {
    return run_end(t, i, q, [](char32_t c) { return is_white_space(c); });
  };
  std::size_t i = skip_ws(p + width);
  if (i >= q) return no_match();
  R role = R::Value;
  switch (t[i]) {
    // A comment tag has no key.
    case '!':
      return no_match();
    case '#':
    case '/':
    case '^':
    case '>':
      role = R::Markup;
      i = skip_ws(i + 1);
      break;
    case '&':
      i = skip_ws(i + 1);
      break;
    default:
      break;
  }
  const std::size_t key_end = run_end(t, i, q, is_key_char);
  // Only white space may stand between the key and the closer, so "{{a b}}" is rejected. The first
  // test catches a sigil with nothing after it.
  if (key_end == i || skip_ws(key_end) != q) return no_match();
  return keyed(i, key_end, end, role, V::Any);
}

bool Scanners::brace_close(std::size_t o, ScanOutcome& out, std::size_t& close) {
  // The matcher is built on first use and then shared by all brace-based scanners, so repeated
  // scans over the same bytes stay linear across families. Its positions must not decrease from
  // call to call.
  if (!braces_) braces_.emplace(text_, '{', '}', max_placeholder_bytes_, max_nesting_);
  const BracketResult r = braces_->scan(o);
  switch (r.kind) {
    case BracketResult::Close:
      close = r.close;
      return true;
    case BracketResult::NoMatch:
      out = no_match();
      return false;
    case BracketResult::TooLarge:
      out = {};
      out.kind = ScanOutcome::TooLarge;
      out.error_position = o;
      return false;
    case BracketResult::TooDeep:
      out = {};
      out.kind = ScanOutcome::TooDeep;
      out.error_position = o;
      return false;
  }
  return false;
}

// For "{$count :number}" at p = 0 the key is [2, 7), end is 16 and the annotation gives Number.
// The character at p + 1 is taken as a sigil: "$" means a value, and whatever else stands there
// means markup.
ScanOutcome Scanners::scan_message2(std::size_t p) {
  ScanOutcome out;
  std::size_t c;
  if (!brace_close(p, out, c)) return out;
  if (c == p + 2) return no_match();
  const std::string_view t = text_;
  const std::size_t name_end = run_end(t, p + 2, c, is_identifier_char);
  if (name_end == p + 2) return no_match();
  const R role = t[p + 1] == '$' ? R::Value : R::Markup;
  const ByteRange rest = trim_white_space(t, name_end, c);
  std::string_view annotation = t.substr(rest.begin, rest.end - rest.begin);
  // message_format_value_type compares from the start of the text, so the colon has to go first.
  if (!annotation.empty() && annotation.front() == ':') annotation.remove_prefix(1);
  return keyed(p + 2, name_end, c + 1, role, message_format_value_type(annotation));
}

ScanOutcome Scanners::scan_fluent(std::size_t p) {
  ScanOutcome out;
  std::size_t c;
  if (!brace_close(p, out, c)) return out;
  const std::string_view t = text_;
  std::size_t i = p + 1;
  while (i < c && (t[i] == '\t' || t[i] == '\n' || t[i] == '\f' || t[i] == '\r' || t[i] == ' '))
    ++i;
  if (i >= c || t[i] != '$') return no_match();
  const std::size_t name_end = run_end(t, i + 1, c, is_identifier_char);
  if (name_end == i + 1) return no_match();
  // An arrow anywhere between the name and the closing brace marks a select expression.
  const bool selector = t.substr(name_end, c - name_end).find("->") != std::string_view::npos;
  return keyed(i + 1, name_end, c + 1, selector ? R::Selector : R::Value, V::Any);
}

// The bracket scan counts nested braces, so "{n, plural, one {# file} other {# files}}" is one
// placeholder with the key n, type Number and role Selector.
ScanOutcome Scanners::scan_message(std::size_t p) {
  ScanOutcome out;
  std::size_t c;
  if (!brace_close(p, out, c)) return out;
  const std::string_view t = text_;
  const KeyScan key = scan_top_level_key(t, p + 1, c, ",");
  if (!key.valid || key.key_begin == key.key_end) return no_match();
  V value_type = V::Any;
  R role = R::Value;
  // Without a comma sep equals c, and the defaults Any and Value stand.
  if (key.sep < c) {
    const std::string_view type_text = t.substr(key.sep + 1, c - key.sep - 1);
    value_type = message_format_value_type(type_text);
    const ByteRange trimmed = trim_white_space(t, key.sep + 1, c);
    const std::string_view lead = t.substr(trimmed.begin, c - trimmed.begin);
    // The prefix "select" also covers "selectordinal".
    if (lead.starts_with("plural") || lead.starts_with("select")) role = R::Selector;
  }
  return keyed(key.key_begin, key.key_end, c + 1, role, value_type);
}

ScanOutcome Scanners::scan_brace(std::size_t p, S syntax) {
  ScanOutcome out;
  std::size_t c;
  if (!brace_close(p, out, c)) return out;
  const std::string_view t = text_;
  const KeyScan key = scan_top_level_key(t, p + 1, c, "!:,");
  if (!key.valid) return no_match();
  const bool empty = key.key_begin == key.key_end;
  // Only these syntaxes number arguments implicitly, so "{}" and "{:>5}" count for them and are
  // plain text elsewhere.
  if (empty && syntax != S::CxxStdFormat && syntax != S::PythonBrace && syntax != S::RustFormat)
    return no_match();
  bool number = false, integer = false, string = false;
  // This looks for telling letters in everything after the key rather than parsing the format
  // spec. In "{0:.2f}" the f gives Number, and with no separator the loop does not run and the
  // type is Any.
  for (std::size_t i = key.sep; i < c; ++i) {
    unsigned char b = static_cast<unsigned char>(t[i]);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    switch (b) {
      case '%':
      case 'f':
      case 'e':
        number = true;
        break;
      case 'd':
      case 'x':
      case 'o':
        integer = true;
        break;
      case 's':
        string = true;
        break;
      default:
        break;
    }
  }
  // When several kinds of letter occur, Number wins over Integer, and Integer over String.
  const V value_type = number ? V::Number : integer ? V::Integer : string ? V::String : V::Any;
  if (empty) return match(c + 1, R::Value, value_type);
  return keyed(key.key_begin, key.key_end, c + 1, R::Value, value_type);
}

ScanOutcome Scanners::scan_dollar_brace(std::size_t p, S syntax) {
  const std::string_view t = text_;
  if (p + 1 >= t.size() || t[p + 1] != '{') return no_match();
  ScanOutcome out;
  std::size_t c;
  // The scan starts at the brace and not at the dollar sign, so size limits and error positions
  // are counted from p + 1.
  if (!brace_close(p + 1, out, c)) return out;
  const std::size_t begin = run_end(t, p + 2, c, [](char32_t ch) { return is_white_space(ch); });
  if (begin >= c) return no_match();
  const std::size_t name_end =
      run_end(t, begin, c, [](char32_t ch) { return ch == '.' || is_identifier_char(ch); });
  if (name_end == begin) return no_match();
  // A template accepts only a dotted name with white space around it, so "${a + b}" is rejected.
  // Other syntaxes ignore what follows the name, as in "${dir:-x}".
  if (syntax == S::EcmascriptTemplate &&
      run_end(t, name_end, c, [](char32_t ch) { return is_white_space(ch); }) != c)
    return no_match();
  return keyed(begin, name_end, c + 1, R::Value, V::Any);
}

ScanOutcome Scanners::scan_shell_name(std::size_t p) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  if (p + 1 >= n) return no_match();
  const unsigned char c = static_cast<unsigned char>(t[p + 1]);
  // The first character may not be a digit, so "$1" does not match. "$HOME/bin" gives the key [1,
  // 5) and stops before the slash.
  if (!is_ascii_alpha(c) && c != '_') return no_match();
  std::size_t q = p + 2;
  while (q < n) {
    const unsigned char b = static_cast<unsigned char>(t[q]);
    if (!is_ascii_alpha(b) && !is_ascii_digit(b) && b != '_') break;
    ++q;
  }
  return keyed(p + 1, q, q, R::Value, V::Any);
}

// Position p + 1 must hold the opening parenthesis. For "\(f(x))" at p = 0 the nested pair is
// counted, so the close is 6 and the key is the whole expression [2, 6).
ScanOutcome Scanners::scan_swift(std::size_t p) {
  if (!parens_) parens_.emplace(text_, '(', ')', max_placeholder_bytes_, max_nesting_);
  const std::size_t o = p + 1;
  const BracketResult r = parens_->scan(o);
  if (r.kind != BracketResult::Close) {
    // The kind stays NoMatch unless a limit was hit, and error_position has meaning only for the
    // two limit kinds.
    ScanOutcome out;
    if (r.kind == BracketResult::TooLarge) out.kind = ScanOutcome::TooLarge;
    if (r.kind == BracketResult::TooDeep) out.kind = ScanOutcome::TooDeep;
    out.error_position = o;
    return out;
  }
  const ByteRange expr = trim_white_space(text_, p + 2, r.close);
  if (expr.begin == expr.end) return no_match();
  return keyed(expr.begin, expr.end, r.close + 1, R::Value, V::Any);
}

// For "~10,2F" at p = 0 the parameter characters are skipped without checking their grammar, F
// gives Float and end is 6. Tilde directives have no key span.
ScanOutcome Scanners::scan_tilde(std::size_t p) const {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  std::size_t i = p + 1;
  while (i < n && (is_ascii_digit(static_cast<unsigned char>(t[i])) ||
                   in_set(static_cast<unsigned char>(t[i]), "#'+,-:@")))
    ++i;
  if (i >= n) return no_match();
  const unsigned char d = static_cast<unsigned char>(t[i]);
  // Of the paired directives only the openers match, so "~]" and "~}" give no match, and neither
  // do "~~" and "~%".
  if (!is_ascii_alpha(d) && d != '<' && d != '[' && d != '{' && d != '(') return no_match();
  return match(i + 1, R::Value, tilde_value_type(d));
}

}  // namespace zorva::placeholder_detail
