// Names of the status, plural-category and tag-kind vocabularies, their exact parsers, and the maps
// that turn the status words of other formats into a status name.
#include "zorva/model/vocab.hpp"

#include <array>

namespace zorva {
namespace {

// The position of a name is the numeric value of its enumerator, for parsing as well as naming.
// Reordering one side without the other silently changes meanings, and index 6 must stay "unknown"
// for the fallback in translation_status_name.
constexpr std::array<std::string_view, kTranslationStatusCount> kStatusNames = {
    "new", "draft", "translated", "reviewed", "approved", "rejected", "unknown",
};

// Index order follows the enumerators here too, and index 6 is the fallback of
// plural_category_name.
constexpr std::array<std::string_view, kPluralCategoryCount> kCategoryNames = {
    "generic", "zero", "one", "two", "few", "many", "other",
};

// Must list the names in enumerator order. Too many rows fail to compile, but too few leave empty
// names at the end, and parse_tie_type would then accept an empty string.
constexpr std::array<std::string_view, kTieTypeCount> kTieTypeNames = {
    "a.open",
    "a.close",
    "abbr.open",
    "abbr.close",
    "b.open",
    "b.close",
    "bdi.open",
    "bdi.close",
    "bdo.open",
    "bdo.close",
    "br.standalone",
    "cite.open",
    "cite.close",
    "code.open",
    "code.close",
    "data.open",
    "data.close",
    "dfn.open",
    "dfn.close",
    "em.open",
    "em.close",
    "i.open",
    "i.close",
    "img.standalone",
    "kbd.open",
    "kbd.close",
    "mark.open",
    "mark.close",
    "q.open",
    "q.close",
    "rp.open",
    "rp.close",
    "rt.open",
    "rt.close",
    "ruby.open",
    "ruby.close",
    "s.open",
    "s.close",
    "samp.open",
    "samp.close",
    "small.open",
    "small.close",
    "span.open",
    "span.close",
    "strong.open",
    "strong.close",
    "sub.open",
    "sub.close",
    "sup.open",
    "sup.close",
    "time.open",
    "time.close",
    "u.open",
    "u.close",
    "var.open",
    "var.close",
    "wbr.standalone",
    "custom.open",
    "custom.close",
    "custom.standalone",
    "placeholder.standalone",
};

// Exact byte comparison against a fixed table; the length test rejects most names before memcmp.
template <std::size_t N>
std::optional<std::uint8_t> find_name(const std::array<std::string_view, N>& names,
                                      std::string_view text) noexcept {
  // The index is narrowed to one byte, so a table may hold at most 256 names.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i].size() == text.size() && names[i] == text) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

struct WordRow {
  std::string_view word;
  TranslationStatus status;
};

// Lowercases the input but not the rows, so table words must be written in lowercase to match at
// all. "Final" becomes "final" and, through the first two tables below, yields "approved". The
// returned view points into the static name table and stays valid after the call.
template <std::size_t N>
std::string_view map_status(const std::array<WordRow, N>& rows, std::string_view input) {
  const std::string lowered = ascii_lowercase(input);
  for (const WordRow& row : rows)
    if (row.word == lowered) return translation_status_name(row.status);
  return translation_status_name(TranslationStatus::Unknown);
}

using S = TranslationStatus;

// Separators are compared as they are, which is why "notapproved" and "not-approved" each have a
// row; "not approved" with a space yields "unknown".
constexpr std::array<WordRow, 13> kFreeWords = {{
    {"new", S::New},
    {"draft", S::Draft},
    {"unapproved", S::Draft},
    {"notapproved", S::Draft},
    {"not-approved", S::Draft},
    {"translated", S::Translated},
    {"complete", S::Translated},
    {"review", S::Reviewed},
    {"reviewed", S::Reviewed},
    {"approved", S::Approved},
    {"final", S::Approved},
    {"signed-off", S::Approved},
    {"rejected", S::Rejected},
}};

// Several states share one status, so the original state can't be recovered from the result. A
// state without a row, such as "needs-l10n", yields "unknown".
constexpr std::array<WordRow, 8> kXliff12States = {{
    {"new", S::New},
    {"needs-translation", S::New},
    {"translated", S::Translated},
    {"needs-review-translation", S::Translated},
    {"needs-review-l10n", S::Reviewed},
    {"needs-review-adaptation", S::Reviewed},
    {"signed-off", S::Approved},
    {"final", S::Approved},
}};

constexpr std::array<WordRow, 4> kXliff2States = {{
    {"initial", S::New},
    {"translated", S::Translated},
    {"reviewed", S::Reviewed},
    {"final", S::Approved},
}};

}  // namespace

std::optional<TranslationStatus> parse_translation_status(std::string_view text) noexcept {
  // Brace initialisation from a byte compiles only while the enum has a fixed underlying type that
  // can hold it without narrowing.
  if (auto code = find_name(kStatusNames, text)) return TranslationStatus{*code};
  return std::nullopt;
}

std::optional<PluralCategory> parse_plural_category(std::string_view text) noexcept {
  if (auto code = find_name(kCategoryNames, text)) return PluralCategory{*code};
  return std::nullopt;
}

// Matching is exact and case-sensitive: "b.open" is found, "B.open" gives nullopt.
std::optional<TieType> parse_tie_type(std::string_view text) noexcept {
  if (auto code = find_name(kTieTypeNames, text)) return TieType{*code};
  return std::nullopt;
}

// An enum can carry a number outside its enumerators after a cast. The bound check turns such a
// value into "unknown" instead of reading past the table.
std::string_view translation_status_name(TranslationStatus status) noexcept {
  const auto code = static_cast<std::size_t>(status);
  return code < kStatusNames.size() ? kStatusNames[code] : kStatusNames[6];
}

std::string_view plural_category_name(PluralCategory category) noexcept {
  const auto code = static_cast<std::size_t>(category);
  return code < kCategoryNames.size() ? kCategoryNames[code] : kCategoryNames[6];
}

// Unlike the two functions above, an out-of-range value gives an empty view, since no row of this
// table means unknown.
std::string_view tie_type_name(TieType type) noexcept {
  const auto code = static_cast<std::size_t>(type);
  return code < kTieTypeNames.size() ? kTieTypeNames[code] : std::string_view{};
}

std::string_view status_from_word(std::string_view word) {
  return map_status(kFreeWords, word);
}

std::string_view status_from_xliff12_state(std::string_view state) {
  return map_status(kXliff12States, state);
}

std::string_view status_from_xliff2_state(std::string_view state) {
  return map_status(kXliff2States, state);
}

// Turns "Signed-Off" into "signed_off". The result is not suited to the status maps above, whose
// rows use hyphens.
std::string normalize_status_token(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = ascii_lower(c);
    if (c == ' ' || c == '-') c = '_';
  }
  return out;
}

}  // namespace zorva
