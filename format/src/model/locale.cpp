// Locale tag normalisation and language matching.
#include "zorva/model/locale.hpp"

namespace zorva {
namespace {

constexpr bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(char c) noexcept {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_letter(char c) noexcept {
  return is_upper(c) || is_lower(c);
}
constexpr char to_lower(char c) noexcept {
  return is_upper(c) ? char(c + 32) : c;
}
constexpr char to_upper(char c) noexcept {
  return is_lower(c) ? char(c - 32) : c;
}

// Gives true for an empty view, so callers test the length first.
bool all_letters(std::string_view s) noexcept {
  for (char c : s)
    if (!is_letter(c)) return false;
  return true;
}

// Lowercases ASCII letters and turns "_" into "-".
std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c == '_') ? '-' : to_lower(c);
  return out;
}

}  // namespace

// Turns "ZH_hant_tw" into "zh-Hant-TW". Later subtags that are not two or four letters keep their
// case and digits, so "es-419" is unchanged. The argument's buffer is reused.
std::string normalize_locale_tag(std::string&& tag) {
  std::string out = std::move(tag);
  for (char& c : out)
    if (c == '_') c = '-';
  // The first subtag is lowercased whatever its length; later subtags by their shape. Rewriting in
  // place keeps every separator and every byte count.
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // After a trailing separator, start equals the size: find reports nothing, the last subtag has
    // length 0 and the loop ends.
    std::size_t end = out.find('-', start);
    if (end == std::string::npos) end = out.size();
    char* p = out.data() + start;
    const std::size_t len = end - start;
    if (first) {
      for (std::size_t i = 0; i < len; ++i) p[i] = to_lower(p[i]);
    } else if (len == 2 && all_letters({p, len})) {
      p[0] = to_upper(p[0]);
      p[1] = to_upper(p[1]);
    } else if (len == 4 && all_letters({p, len})) {
      p[0] = to_upper(p[0]);
      for (std::size_t i = 1; i < 4; ++i) p[i] = to_lower(p[i]);
    }
    if (end == out.size()) break;
    start = end + 1;
    first = false;
  }
  return out;
}

std::string normalize_locale_tag(std::string_view tag) {
  return normalize_locale_tag(std::string(tag));
}

// Takes the part before the first separator of either kind: "pt_BR" gives "pt", and a leading
// separator gives an empty string.
std::string primary_language(std::string_view tag) {
  std::size_t end = 0;
  while (end < tag.size() && tag[end] != '_' && tag[end] != '-') ++end;
  std::string out(tag.substr(0, end));
  for (char& c : out) c = to_lower(c);
  return out;
}

// A bare language matches its regional forms, a full tag only itself: "en" accepts "en-US", but
// "en-US" rejects both "en" and "en-GB". Case and the choice of separator don't matter, as both
// sides are folded first.
bool language_matches(std::string_view locale, std::string_view requested) {
  // An empty request places no restriction on the locale.
  if (requested.empty()) return true;
  const std::string want = fold(requested);
  const std::string have = fold(locale);
  if (want.find('-') != std::string::npos) return have == want;
  return primary_language(have) == want;
}

}  // namespace zorva
