// Rows of units for tabular consumers: which rows a unit gives (one per matching target locale, or
// a bare row for an untranslated unit), and the text of each of the eleven row fields. Pure
// computation over units the caller owns; nothing here touches Python.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/model/records.hpp"

namespace zorva {

// The row fields, in the order of kRowFieldNames.
enum class RowField : std::uint8_t {
  Source,
  Target,
  Domain,
  Status,
  UnitId,
  Project,
  Resource,
  SourceLocale,
  TargetLocale,
  SourceLanguage,
  TargetLanguage,
};

inline constexpr std::size_t kRowFieldCount = 11;
inline constexpr std::array<std::string_view, kRowFieldCount> kRowFieldNames = {
    "source",   "target",        "domain",        "status",          "unit_id",         "project",
    "resource", "source_locale", "target_locale", "source_language", "target_language",
};

inline std::string_view row_field_name(RowField field) noexcept {
  return kRowFieldNames[static_cast<std::size_t>(field)];
}

// The field of that exact name, or none.
std::optional<RowField> parse_row_field(std::string_view name) noexcept;

// "unknown dictionary field: {}" with the name as plain text.
std::string unknown_row_field_message(std::string_view name);

// What the rows of one batch share: the document header as it stands after the batch was read and
// the caller's requests.
struct RowContext {
  std::string source_locale;          // the header's, "" when it has none
  std::string primary_target_locale;  // the header's target locale, else the requested language
  std::optional<std::string> header_target_locale;
  std::string source_language;   // for the source_language field
  std::string requested_target;  // target_language argument; "" matches every locale
  std::string domain;            // domain argument; "" means none
};

// The context from the header's fields and the three text arguments. The source language is
// primary_language of the source_language argument when that is not empty, else the header's source
// language as stored, else primary_language of the header's source locale.
RowContext make_row_context(std::optional<std::string_view> header_source_locale,
                            std::optional<std::string_view> header_target_locale,
                            std::optional<std::string_view> header_source_language,
                            std::string_view source_language, std::string_view target_language,
                            std::string_view domain);

// One row of a unit: its target entry (none for the primary row and the bare row) and its locale.
struct RowPlan {
  const TargetData* target = nullptr;
  std::string_view locale;
};

// Appends the rows of `unit` to `rows`, in this order: the primary row (the unit has a `target` and
// the primary target locale matches the request), one row per matching `targets` entry (skipping
// the header's target locale when the primary row's target is present, so it is not listed twice),
// and the bare row (no target at all and no request). The plans point into `unit` and `context`.
void plan_unit_rows(const Data& unit, const RowContext& context, std::vector<RowPlan>& rows);

// What every row of one unit takes from the unit itself, looked up once per unit, so a unit with
// many targets and many extensions or comments costs those lookups once rather than once per row.
struct UnitRowFacts {
  std::string_view domain;    // the domain argument, else "domain", else "property.domain", else ""
  std::string_view resource;  // "resource", else ""
  std::string_view project;   // the unit's own: "project", else its first comment's, else ""
};

UnitRowFacts unit_row_facts(const Data& unit, const RowContext& context) noexcept;

// The text of one field of a row. The view points into the unit, the plan, the facts, the context
// or `scratch` (reused by the caller; only target_language is written there, every other value is
// a view of text that lives as long as the unit and the context).
std::string_view row_field_value(RowField field, std::string_view unit_id, const Data& unit,
                                 const UnitRowFacts& facts, const RowPlan& row,
                                 const RowContext& context, std::string& scratch);

// The same with the unit's facts looked up for this one value.
std::string_view row_field_value(RowField field, std::string_view unit_id, const Data& unit,
                                 const RowPlan& row, const RowContext& context,
                                 std::string& scratch);

}  // namespace zorva
