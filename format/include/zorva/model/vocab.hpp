// Closed vocabularies of the interchange records: status, plural category and inline tag kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

enum class TranslationStatus : std::uint8_t {
  New = 0,
  Draft = 1,
  Translated = 2,
  Reviewed = 3,
  Approved = 4,
  Rejected = 5,
  Unknown = 6,
};
inline constexpr int kTranslationStatusCount = 7;

enum class PluralCategory : std::uint8_t {
  Generic = 0,
  Zero = 1,
  One = 2,
  Two = 3,
  Few = 4,
  Many = 5,
  Other = 6,
};
inline constexpr int kPluralCategoryCount = 7;

// The 61 inline tag kinds, codes 0 ("a.open") to 60 ("placeholder.standalone").
enum class TieType : std::uint8_t {};
inline constexpr int kTieTypeCount = 61;
inline constexpr TieType kTiePlaceholderStandalone = TieType{60};
inline constexpr TieType kTieCustomStandalone = TieType{59};

std::optional<TranslationStatus> parse_translation_status(std::string_view text) noexcept;
std::optional<PluralCategory> parse_plural_category(std::string_view text) noexcept;
std::optional<TieType> parse_tie_type(std::string_view text) noexcept;

std::string_view translation_status_name(TranslationStatus status) noexcept;
std::string_view plural_category_name(PluralCategory category) noexcept;
std::string_view tie_type_name(TieType type) noexcept;

// Free status words (TMX status properties), XLIFF 1.2 and XLIFF 2 states; each returns a status
// name.
std::string_view status_from_word(std::string_view word);
std::string_view status_from_xliff12_state(std::string_view state);
std::string_view status_from_xliff2_state(std::string_view state);

// ASCII lowercase, then every space and '-' becomes '_'.
std::string normalize_status_token(std::string_view text);

}  // namespace zorva
