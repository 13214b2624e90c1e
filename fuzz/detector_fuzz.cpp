// Fuzzes the placeholder detector. The first six bytes choose the options (syntaxes, a disabled
// syntax, auto-detection, small limits); the rest is the text. Checks that occurrences are sorted
// and disjoint, that each text equals its byte span and key spans lie inside it, that limits hold,
// that only the detector's four error kinds occur, and that the linear bracket matcher agrees with
// the plain bracket scan at every brace.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "placeholder/scan_support.hpp"
#include "zorva/placeholder/placeholder.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorva;
  if (size < 6) return 0;
  const std::uint8_t mode = data[0];
  PlaceholderOptions options;
  options.auto_detect = (mode & 1) != 0;
  const int count = (mode >> 1) & 3;
  for (int k = 0; k < count; ++k) {
    const auto s = static_cast<PlaceholderSyntax>(data[1 + k] % kPlaceholderSyntaxCount);
    bool seen = false;
    for (PlaceholderSyntax e : options.enabled) seen |= e == s;
    if (!seen) options.enabled.push_back(s);
  }
  if (mode & 8)
    options.disabled.push_back(static_cast<PlaceholderSyntax>(data[4] % kPlaceholderSyntaxCount));
  const std::uint8_t limits = data[5];
  if (mode & 16) options.max_placeholder_bytes = 1 + limits % 48;
  if (mode & 32) options.max_nesting = limits % 6;
  if (mode & 64) options.max_occurrences = 1 + limits % 8;
  if (mode & 128) options.max_input_bytes = limits;
  const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);

  auto result = detect_placeholder_occurrences(text, options);
  if (!result.ok()) {
    const PlaceholderError& e = result.error();
    switch (e.kind) {
      case PlaceholderErrorKind::InputTooLarge:
        check(text.size() > options.max_input_bytes);
        break;
      case PlaceholderErrorKind::OccurrenceLimitExceeded:
        check(e.number == options.max_occurrences);
        break;
      case PlaceholderErrorKind::PlaceholderTooLarge:
        check(e.number < text.size() && e.number2 == options.max_placeholder_bytes);
        break;
      case PlaceholderErrorKind::NestingLimitExceeded:
        check(e.number < text.size() && e.number2 == options.max_nesting);
        break;
      default:
        check(false);
    }
    check(!format_placeholder_error(e).empty());
  } else {
    check(text.size() <= options.max_input_bytes);
    const auto& found = result.value();
    check(found.size() <= options.max_occurrences);
    std::uint64_t previous_end = 0;
    for (const PlaceholderOccurrence& o : found) {
      check(o.start >= previous_end && o.end > o.start && o.end <= text.size());
      check(o.end - o.start <= options.max_placeholder_bytes);
      check(o.text == text.substr(o.start, o.end - o.start));
      check(!o.key.empty());
      if (o.key_span) {
        check(o.key_span->first >= o.start && o.key_span->first <= o.key_span->second &&
              o.key_span->second <= o.end);
        const std::string_view written =
            text.substr(o.key_span->first, o.key_span->second - o.key_span->first);
        check(written.empty() ? o.key[0] == '@' : o.key == written);
      } else {
        check(o.key[0] == '@');
      }
      check(static_cast<unsigned>(o.syntax) < kPlaceholderSyntaxCount);
      check(o.role == PlaceholderRole::Value || o.role == PlaceholderRole::Selector ||
            o.role == PlaceholderRole::Markup);
      previous_end = o.end;
    }
  }

  // The linear bracket matcher answers exactly as the plain scan.
  using placeholder_detail::BracketMatcher;
  using placeholder_detail::BracketResult;
  const std::uint64_t bytes = 1 + limits % 40;
  const std::uint64_t nesting = limits % 5;
  for (const char open : {'{', '('}) {
    const char close = open == '{' ? '}' : ')';
    BracketMatcher matcher(text, open, close, bytes, nesting);
    for (std::size_t o = 0; o < text.size() && o < 4096; ++o) {
      if (text[o] != open) continue;
      std::size_t stop;
      const BracketResult want =
          BracketMatcher::direct_scan(text, o, open, close, bytes, nesting, &stop);
      const BracketResult got = matcher.scan(o);
      check(got.kind == want.kind);
      if (want.kind == BracketResult::Close) check(got.close == want.close);
    }
  }
  return 0;
}
