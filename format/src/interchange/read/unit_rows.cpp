/*
 * Turns one translation unit into dictionary rows and reads single fields out of them. A
 * RowContext gathers the header and request values; plan_unit_rows picks the targets of a unit
 * that match the requested language, and row_field_value looks up one field of one planned row.
 * Values shared by the rows of a unit come from unit_row_facts and can be passed in ready-made.
 * Plans point into the unit, and returned views refer to the unit, the row, the context or the
 * caller's scratch string, so these must stay alive and unchanged while the results are in use.
 */
#include "zorva/interchange/read/unit_rows.hpp"

#include "zorva/model/locale.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva {
namespace {

// The project of the first comment whose origin names a non-empty project, or "".
std::string_view comments_project(const std::vector<Comment>& comments) noexcept {
  for (const Comment& comment : comments) {
    if (comment.origin && comment.origin->project && !comment.origin->project->empty())
      return *comment.origin->project;
  }
  return {};
}

std::string_view extension_or_empty(const ExtensionMap& map, std::string_view key) noexcept {
  const std::string* value = map.find(key);
  return value ? std::string_view(*value) : std::string_view();
}

// The most specific non-empty project wins: the target's extension, then the origin of a target
// comment, then the unit's project held in the facts. An empty value counts as absent.
std::string_view row_project(const UnitRowFacts& facts, const TargetData* target) noexcept {
  if (target) {
    if (auto own = extension_or_empty(target->extensions, "project"); !own.empty()) return own;
    if (auto from_notes = comments_project(target->comments); !from_notes.empty())
      return from_notes;
  }
  return facts.project;
}

std::string_view row_domain(const Data& unit, const RowContext& context) noexcept {
  // A domain in the context overrides whatever the unit says. Below, the mere presence of an
  // extension ends the search, even if its value is empty, which differs from the project lookups.
  if (!context.domain.empty()) return context.domain;
  if (const std::string* domain = unit.extensions.find("domain")) return *domain;
  if (const std::string* domain = unit.extensions.find("property.domain")) return *domain;
  return {};
}

std::string_view unit_project(const Data& unit) noexcept {
  if (auto own = extension_or_empty(unit.extensions, "project"); !own.empty()) return own;
  return comments_project(unit.comments);
}

}  // namespace

std::optional<RowField> parse_row_field(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kRowFieldCount; ++i) {
    // The index becomes the enum value, so kRowFieldNames must list the names in the order of the
    // RowField enumerators. The match is exact, including case.
    if (kRowFieldNames[i] == name) return static_cast<RowField>(i);
  }
  return std::nullopt;
}

std::string unknown_row_field_message(std::string_view name) {
  std::string message = "unknown dictionary field: ";
  message.append(name);
  return message;
}

RowContext make_row_context(std::optional<std::string_view> header_source_locale,
                            std::optional<std::string_view> header_target_locale,
                            std::optional<std::string_view> header_source_language,
                            std::string_view source_language, std::string_view target_language,
                            std::string_view domain) {
  RowContext context;
  if (header_source_locale) context.source_locale.assign(*header_source_locale);
  // A header target locale that is present but empty still counts as given; only a missing one
  // lets the requested language become the primary locale.
  if (header_target_locale) {
    context.header_target_locale.emplace(*header_target_locale);
    context.primary_target_locale.assign(*header_target_locale);
  } else {
    context.primary_target_locale.assign(target_language);
  }
  // The source language is taken from the argument, then the header, then the source locale, which
  // therefore has to be assigned first. The header's language is copied as it stands, while the
  // other two are reduced with primary_language.
  if (!source_language.empty()) {
    context.source_language = primary_language(source_language);
  } else if (header_source_language) {
    context.source_language.assign(*header_source_language);
  } else {
    context.source_language = primary_language(context.source_locale);
  }
  context.requested_target.assign(target_language);
  context.domain.assign(domain);
  return context;
}

// Appends to `rows` without clearing it. A plan with a null target stands for the unit's own
// target; otherwise the plan points at an entry of unit.targets, so changing that container
// invalidates the plan.
void plan_unit_rows(const Data& unit, const RowContext& context, std::vector<RowPlan>& rows) {
  const std::string_view request = context.requested_target;
  if (unit.target && language_matches(context.primary_target_locale, request))
    rows.push_back({nullptr, context.primary_target_locale});
  // The unit's own target already stands for the header's locale, so an entry under the same
  // locale would give a second row. With header locale "de-DE" and entries "de-DE" and "fr-FR",
  // only "fr-FR" can add a row here.
  const bool skip_header_locale = unit.target && context.header_target_locale.has_value();
  for (const auto& [locale, target] : unit.targets) {
    if (!language_matches(locale, request)) continue;
    if (skip_header_locale && locale == *context.header_target_locale) continue;
    rows.push_back({&target, locale});
  }
  // A unit without targets still gets one row with an empty locale, but only if no language was
  // requested.
  if (!unit.target && unit.targets.empty() && request.empty()) rows.push_back({nullptr, {}});
}

UnitRowFacts unit_row_facts(const Data& unit, const RowContext& context) noexcept {
  return {row_domain(unit, context), extension_or_empty(unit.extensions, "resource"),
          unit_project(unit)};
}

// Works out the facts on every call; reading several fields of one unit is cheaper through the
// overload that takes them.
std::string_view row_field_value(RowField field, std::string_view unit_id, const Data& unit,
                                 const RowPlan& row, const RowContext& context,
                                 std::string& scratch) {
  return row_field_value(field, unit_id, unit, unit_row_facts(unit, context), row, context,
                         scratch);
}

std::string_view row_field_value(RowField field, std::string_view unit_id, const Data& unit,
                                 const UnitRowFacts& facts, const RowPlan& row,
                                 const RowContext& context, std::string& scratch) {
  switch (field) {
    case RowField::Source:
      return unit.source;
    case RowField::Target:
      // An entry without text yields an empty value and does not fall back to the unit's own
      // target.
      if (row.target) return row.target->text ? std::string_view(*row.target->text) : "";
      return unit.target ? std::string_view(*unit.target) : "";
    case RowField::Domain:
      return facts.domain;
    case RowField::Status: {
      // The unit's status applies unless the row's target has a known one of its own.
      TranslationStatus status = unit.status;
      if (row.target && row.target->status != TranslationStatus::Unknown)
        status = row.target->status;
      return translation_status_name(status);
    }
    case RowField::UnitId:
      return unit_id;
    case RowField::Project:
      return row_project(facts, row.target);
    case RowField::Resource:
      return facts.resource;
    case RowField::SourceLocale:
      return context.source_locale;
    case RowField::TargetLocale:
      return row.locale;
    case RowField::SourceLanguage:
      return context.source_language;
    case RowField::TargetLanguage:
      // The computed language needs storage that outlives this call, so it goes into scratch; the
      // next call for this field with the same scratch overwrites it. A row without a locale uses
      // the requested target.
      scratch = primary_language(row.locale.empty() ? std::string_view(context.requested_target)
                                                    : row.locale);
      return scratch;
  }
  return {};
}

}  // namespace zorva
