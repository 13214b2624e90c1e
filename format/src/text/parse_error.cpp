/*
 * Maps error kinds to their printed codes and formats parse and open errors as one-line messages.
 */
#include "zorva/text/parse_error.hpp"

namespace zorva {

std::string_view parse_error_code(ParseErrorKind kind) noexcept {
  // Indexed by the enumerator's value, so the order must follow ParseErrorKind.
  static constexpr std::string_view kCodes[kParseErrorKindCount] = {
      "ZRV001", "ZRV002", "ZRV003", "ZRV004", "ZRV005", "ZRV006", "ZRV007", "ZRV008", "ZRV009",
      "ZRV010", "ZRV011", "ZRV012", "ZRV013", "ZRV014", "ZRV015", "ZRV016", "ZRV017",
  };
  const auto index = static_cast<std::size_t>(kind);
  // A value outside the table falls back to the first code instead of reading past the end.
  return index < kParseErrorKindCount ? kCodes[index] : kCodes[0];
}

std::string TextParseError::display() const {
  std::string out(code());
  out += " at line ";
  out += std::to_string(line());
  out += ", column ";
  out += std::to_string(column());
  out += ": ";
  out += message;
  return out;
}

std::string TextReadError::display() const {
  if (const TextParseError* p = parse()) return p->display();
  return std::get<TextOpenFailed>(value).error.display();
}

}  // namespace zorva
