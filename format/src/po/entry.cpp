// Import modes, references, the header metadata JSON, the Plural-Forms count and the unit-id
// marker comment.
#include "zorva/po/entry.hpp"

#include <algorithm>

#include "zorva/common/quote.hpp"
#include "zorva/common/unicode.hpp"

namespace zorva {

// Holds the small PO conversions that the exporter builds on. Mode names and reference comments
// are parsed from text, header fields become a JSON object, the plural form count is read out of
// those same fields, and a unit id travels through a comment as hex digits. The functions share no
// state and can be called in any order. Malformed mode text gives an error, while an unreadable
// count or marker gives an empty optional. The two marker functions are a pair, so a change to the
// digits one writes must be matched in the other.
const char* po_import_mode_name(PoImportMode mode) noexcept {
  switch (mode) {
    case PoImportMode::Auto:
      return "auto";
    case PoImportMode::Gettext:
      return "gettext";
    case PoImportMode::Source:
      return "source";
    case PoImportMode::TargetAsSource:
      return "target_as_source";
  }
  return "gettext";
}

// The match is exact and case-sensitive. Two modes have an alias, and po_import_mode_name does not
// give aliases back: "msgid_as_id" parses to TargetAsSource, whose name is "target_as_source".
Result<PoImportMode, InterchangeError> parse_po_mode(std::string_view text) {
  if (text == "auto") return PoImportMode::Auto;
  if (text == "gettext" || text == "msgid_as_source") return PoImportMode::Gettext;
  if (text == "source") return PoImportMode::Source;
  if (text == "target_as_source" || text == "msgid_as_id") return PoImportMode::TargetAsSource;
  std::string message = "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got ";
  append_debug_quoted(message, text);
  return fail(InterchangeError::message(std::move(message)));
}

Result<PoImportMode, InterchangeError> parse_optional_po_mode(
    const std::optional<std::string>& text, PoImportMode fallback) {
  // Only an absent value takes the fallback; a present but empty text is parsed and fails.
  if (!text) return fallback;
  return parse_po_mode(*text);
}

PoReference parse_po_reference(std::string_view token) {
  // Searching from the right keeps earlier colons in the first part: "a.c:12:5" splits into
  // "a.c:12" and "5".
  const std::size_t colon = token.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view after = token.substr(colon + 1);
    // An empty tail also counts as digits, so "a.c:" loses its colon and gets an empty second
    // part. A tail such as "x1" leaves the whole token in the first part.
    const bool digits =
        std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return PoReference{std::string(token.substr(0, colon)), std::string(after)};
  }
  return PoReference{std::string(token), std::string()};
}

std::vector<PoReference> parse_po_references(std::string_view text) {
  std::vector<PoReference> out;
  std::size_t i = 0;
  // npos means that no token is open; otherwise this is the byte offset where the current one
  // began.
  std::size_t token_start = std::string_view::npos;
  while (i < text.size()) {
    const DecodedChar c = decode_utf8(text, i);
    if (is_white_space(c.code_point)) {
      if (token_start != std::string_view::npos) {
        out.push_back(parse_po_reference(text.substr(token_start, i - token_start)));
        token_start = std::string_view::npos;
      }
    } else if (token_start == std::string_view::npos) {
      token_start = i;
    }
    i += c.length;
  }
  // Text that does not end in white space still has its last token open here.
  if (token_start != std::string_view::npos)
    out.push_back(parse_po_reference(text.substr(token_start)));
  return out;
}

namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the control-character
    // test below. As unsigned it is copied through, so UTF-8 text stays as it is.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

Result<std::string, InterchangeError> encode_po_metadata_json(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  // Pointers sorted by key (stable); of equal keys the last in file order survives.
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(fields.size());
  for (const auto& field : fields) order.push_back(&field);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{";
  bool first = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The stable sort leaves equal keys in file order, so skipping all but the last of a run keeps
    // the latest value: b=1, a=2, b=3 gives {"a":"2","b":"3"}.
    if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
    // Index 0 may be skipped as a duplicate, so the comma depends on what has been written and not
    // on i.
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, order[i]->first);
    out.push_back(':');
    append_json_string(out, order[i]->second);
  }
  out.push_back('}');
  return out;
}

namespace {

// "nplurals" [ws] "=" [ws] ["+"] digits, on a piece already trimmed.
std::optional<std::uint32_t> nplurals_piece(std::string_view piece) {
  constexpr std::string_view kName = "nplurals";
  if (piece.substr(0, kName.size()) != kName) return std::nullopt;
  std::string_view rest = piece.substr(kName.size());
  const ByteRange r = trim_white_space(rest, 0, rest.size());
  rest = rest.substr(r.begin);  // leading white space only; trailing is already gone
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = trim_white_space(rest.substr(1));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit arithmetic cannot wrap however long the digits are.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> po_nplurals(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string* value = nullptr;
  // The first field with this exact key is used, unlike the JSON above, where the last duplicate
  // wins.
  for (const auto& [key, v] : fields) {
    if (key == "Plural-Forms") {
      value = &v;
      break;
    }
  }
  if (value == nullptr) return std::nullopt;
  std::string_view rest = *value;
  while (true) {
    const std::size_t semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    // A piece that does not parse is passed over and the search goes on: "plural=0; nplurals=2"
    // gives 2. A count of 0 is returned as is, and PoEntryBuilder::add then leaves out every unit
    // that has a plural.
    if (auto count = nplurals_piece(trim_white_space(piece))) return count;
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

// Each byte becomes two lower-case digits, so "A[" is written as 415b after the prefix. Line
// breaks and other special bytes in an id therefore never appear raw in the comment.
std::string encode_unit_id_marker(std::string_view unit_id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kUnitIdMarkerPrefix.size() + 2 * unit_id.size());
  out += kUnitIdMarkerPrefix;
  for (const char ch : unit_id) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_xml_char(char32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

// Accepts digits of either case. The result is empty for another prefix, no digits, an odd digit
// count, a non-hex character, or an id that is not valid UTF-8 made of XML characters.
// PoEntryBuilder::finish relies on this to tell a marker from an ordinary comment.
std::optional<std::string> decode_unit_id_marker(std::string_view text) {
  if (text.size() < kUnitIdMarkerPrefix.size() ||
      text.substr(0, kUnitIdMarkerPrefix.size()) != kUnitIdMarkerPrefix)
    return std::nullopt;
  const std::string_view digits = text.substr(kUnitIdMarkerPrefix.size());
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  std::string id;
  id.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_value(digits[i]);
    const int lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.push_back(static_cast<char>((hi << 4) | lo));
  }
  // Comes before the loop so that decode_utf8 only meets well-formed sequences.
  if (!is_valid_utf8(id)) return std::nullopt;
  for (std::size_t i = 0; i < id.size();) {
    const DecodedChar c = decode_utf8(id, i);
    if (!is_xml_char(c.code_point)) return std::nullopt;
    i += c.length;
  }
  return id;
}

}  // namespace zorva
