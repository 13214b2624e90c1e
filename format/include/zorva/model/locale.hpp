// Locale tags: one canonical spelling ("-" separators, language lower case, two-letter subtags
// upper case, four-letter subtags title case) and the comparison of a locale with a requested
// language. Bytes and ASCII letters only; every text is accepted.
#pragma once

#include <string>
#include <string_view>

namespace zorva {

// "en_us" -> "en-US", "zh_hant_tw" -> "zh-Hant-TW". Empty subtags are kept ("en--us" -> "en--US");
// the result always has the length of the input.
std::string normalize_locale_tag(std::string_view tag);
// Same result, rewriting the owned text in place.
std::string normalize_locale_tag(std::string&& tag);
inline std::string normalize_locale_tag(const char* tag) {
  return normalize_locale_tag(std::string_view(tag));
}

// The language subtag (text before the first "_" or "-") lowercased; empty when the tag is empty or
// starts with a separator.
std::string primary_language(std::string_view tag);

// True when `locale` satisfies `requested`: an empty request matches anything, a bare language
// matches every locale of that language, a full tag only the same tag (case and separator
// insensitive).
bool language_matches(std::string_view locale, std::string_view requested);

}  // namespace zorva
