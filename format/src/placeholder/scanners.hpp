// The scanners of the placeholder families. Each answers, at a position the detector gives it, no
// match, a match (key span, end, role, value type) or a limit error. One Scanners object serves one
// detection call and keeps the state that makes repeated searches linear.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "placeholder/scan_support.hpp"
#include "zorva/placeholder/options.hpp"
#include "zorva/placeholder/syntax.hpp"

namespace zorva::placeholder_detail {

struct ScanOutcome {
  enum Kind : std::uint8_t { NoMatch, Match, TooLarge, TooDeep };
  Kind kind = NoMatch;
  bool has_key_span = false;
  std::size_t key_begin = 0;  // the key is text[key_begin, key_end) when has_key_span
  std::size_t key_end = 0;
  std::size_t end = 0;
  std::size_t error_position = 0;  // TooLarge / TooDeep
  PlaceholderRole role = PlaceholderRole::Value;
  PlaceholderValueType value_type = PlaceholderValueType::Any;
};

class Scanners {
 public:
  Scanners(std::string_view text, const PlaceholderOptions& options);

  ScanOutcome scan_printf(std::size_t p, PlaceholderSyntax syntax) const;
  ScanOutcome scan_object_pascal(std::size_t p) const;
  ScanOutcome scan_compiler(std::size_t p, PlaceholderSyntax syntax) const;
  ScanOutcome scan_boost(std::size_t p) const;
  ScanOutcome scan_qt_positional(std::size_t p, PlaceholderSyntax syntax) const;

  ScanOutcome scan_mustache(std::size_t p);
  ScanOutcome scan_message2(std::size_t p);
  ScanOutcome scan_fluent(std::size_t p);
  ScanOutcome scan_message(std::size_t p);
  ScanOutcome scan_brace(std::size_t p, PlaceholderSyntax syntax);

  ScanOutcome scan_dollar_brace(std::size_t p, PlaceholderSyntax syntax);
  ScanOutcome scan_shell_name(std::size_t p) const;
  ScanOutcome scan_swift(std::size_t p);
  ScanOutcome scan_tilde(std::size_t p) const;

 private:
  // Runs the brace bracket scan at o; on anything but a close, fills `out` and returns false.
  bool brace_close(std::size_t o, ScanOutcome& out, std::size_t& close);

  std::string_view text_;
  std::uint64_t max_placeholder_bytes_;
  std::uint64_t max_nesting_;
  bool auto_detect_;
  std::optional<BracketMatcher> braces_;
  std::optional<BracketMatcher> parens_;
  CachedFinder mustache2_{"}}"};
  CachedFinder mustache3_{"}}}"};
};

bool printf_conversion_allowed(unsigned char conversion, PlaceholderSyntax syntax,
                               bool auto_detect);

}  // namespace zorva::placeholder_detail
