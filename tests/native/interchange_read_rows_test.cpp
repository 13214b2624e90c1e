/*
 * Checks how one translation unit becomes dictionary rows and what each row field holds. A row
 * context is first made from the header's locales and the caller's arguments, then the unit is
 * planned into rows, and a field's value is read from the unit, the row and the context together.
 * A planned row points at a target entry inside the unit instead of copying it, so the unit must
 * outlive its rows. Most expectations are fallback chains: a value given by the caller or the
 * target comes before the unit's own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zorva/interchange/read/unit_rows.hpp"

namespace zorva {
namespace {

// The default status Unknown makes a row fall back to the status of its unit.
TargetData target_of(std::optional<std::string> text,
                     TranslationStatus status = TranslationStatus::Unknown) {
  TargetData t;
  t.text = std::move(text);
  t.status = status;
  return t;
}

Data unit_with(std::optional<std::string> target,
               std::vector<std::pair<std::string, TargetData>> targets) {
  Data unit("Hello");
  unit.target = std::move(target);
  unit.targets = std::move(targets);
  return unit;
}

// (locale, target entry's text or "-" for none) of each planned row.
std::vector<std::string> plan(const Data& unit, const RowContext& context) {
  // In the text form, a dash means that the row has no target entry. That covers the primary row,
  // as in de=-, and the bare row, which has no locale either and prints as =-.
  std::vector<RowPlan> rows;
  plan_unit_rows(unit, context, rows);
  std::vector<std::string> out;
  for (const RowPlan& row : rows)
    out.push_back(std::string(row.locale) + "=" +
                  (row.target ? row.target->text.value_or("(none)") : "-"));
  return out;
}

TEST(RowFieldTest, NamesParseBackAndOthersAreRefused) {
  // The round trip ties the order of the name table to the enum values, so a field added in only
  // one of them breaks this loop.
  for (std::size_t i = 0; i < kRowFieldCount; ++i)
    EXPECT_EQ(parse_row_field(kRowFieldNames[i]), static_cast<RowField>(i));
  // Names match exactly: a capital letter or a trailing space is enough to be refused.
  for (const char* name : {"", "Source", "source ", "locale", "targets"})
    EXPECT_EQ(parse_row_field(name), std::nullopt) << name;
  EXPECT_EQ(unknown_row_field_message("locale"), "unknown dictionary field: locale");
}

TEST(RowContextTest, SourceLanguageAndPrimaryTargetLocale) {
  struct Case {
    std::optional<std::string_view> source_locale, target_locale, source_language;
    std::string_view arg_source, arg_target;
    std::string want_source_language, want_primary, want_source_locale;
  };
  // The source language comes from the argument, then from the header's language, then from the
  // language part of the source locale. So FR_ca gives fr, and xx wins over pt-BR. The primary
  // target locale is the header's, or else the requested language. The source locale passes
  // through unchanged.
  const Case cases[] = {
      {"en-US", "de-DE", "en", "", "", "en", "de-DE", "en-US"},
      {"en-US", "de-DE", "en", "FR_ca", "", "fr", "de-DE", "en-US"},
      {"en-US", std::nullopt, std::nullopt, "", "it", "en", "it", "en-US"},
      {"pt-BR", std::nullopt, "xx", "", "", "xx", "", "pt-BR"},
      {std::nullopt, std::nullopt, std::nullopt, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    RowContext context = make_row_context(c.source_locale, c.target_locale, c.source_language,
                                          c.arg_source, c.arg_target, "");
    EXPECT_EQ(context.source_language, c.want_source_language);
    EXPECT_EQ(context.primary_target_locale, c.want_primary);
    EXPECT_EQ(context.source_locale, c.want_source_locale);
  }
}

TEST(RowPlanTest, RowsPerUnitAndRequest) {
  const Data two_targets =
      unit_with(std::nullopt, {{"de-DE", target_of("Hallo")}, {"fr-FR", target_of("Bonjour")}});
  // The two German texts differ on purpose, so that a row shows whether it came from the unit's
  // own target or from the entry.
  const Data primary_and_same =
      unit_with("Hallo", {{"de", target_of("Hallo!")}, {"fr", target_of("Salut")}});
  const Data bare = unit_with(std::nullopt, {});
  const Data primary_only = unit_with("Hallo", {});
  struct Case {
    const Data* unit;
    std::optional<std::string_view> header_target;
    std::string_view request;
    std::vector<std::string> want;
  };
  // A request for a bare language accepts any region, so de takes de-DE, but de-AT does not match
  // it. Case and underscore are normalised, as in DE_de. A unit without translation yields one
  // bare row when nothing is requested and no row when a language is.
  const Case cases[] = {
      {&two_targets, std::nullopt, "", {"de-DE=Hallo", "fr-FR=Bonjour"}},
      {&two_targets, std::nullopt, "de", {"de-DE=Hallo"}},
      {&two_targets, std::nullopt, "de-AT", {}},
      {&two_targets, std::nullopt, "DE_de", {"de-DE=Hallo"}},
      // The header's target locale is the primary row; its targets entry is not listed again.
      {&primary_and_same, "de", "", {"de=-", "fr=Salut"}},
      {&primary_and_same, "de", "fr", {"fr=Salut"}},
      // Without a header target locale the requested language names the primary row.
      {&primary_and_same, std::nullopt, "de", {"de=-", "de=Hallo!"}},
      {&primary_only, std::nullopt, "", {"=-"}},
      {&bare, std::nullopt, "", {"=-"}},
      {&bare, std::nullopt, "de", {}},
  };
  for (const Case& c : cases) {
    RowContext context = make_row_context("en", c.header_target, std::nullopt, "", c.request, "");
    EXPECT_EQ(plan(*c.unit, context), c.want) << c.request;
  }
}

TEST(RowFieldValueTest, FieldsOfPrimaryTargetAndBareRows) {
  // The French entry exists but has no text, so it still gets a row.
  Data unit = unit_with("Hallo", {{"fr-FR", target_of(std::nullopt)}});
  unit.status = TranslationStatus::Translated;
  unit.extensions.entries = {{"resource", ""}, {"property.domain", "ui"}};
  RowContext context = make_row_context("en-US", "de-DE", "en", "", "", "");
  std::vector<RowPlan> rows;
  plan_unit_rows(unit, context, rows);
  ASSERT_EQ(rows.size(), 2u);
  std::string scratch;
  // The value is copied to a string at once because all calls share one scratch buffer.
  auto field = [&](RowField f, const RowPlan& row) {
    return std::string(row_field_value(f, "u1", unit, row, context, scratch));
  };
  // Primary row.
  EXPECT_EQ(field(RowField::Target, rows[0]), "Hallo");
  EXPECT_EQ(field(RowField::TargetLocale, rows[0]), "de-DE");
  EXPECT_EQ(field(RowField::TargetLanguage, rows[0]), "de");
  EXPECT_EQ(field(RowField::Status, rows[0]), "translated");
  // Target row whose text is absent and status unknown: empty target, the unit's status.
  EXPECT_EQ(field(RowField::Target, rows[1]), "");
  EXPECT_EQ(field(RowField::Status, rows[1]), "translated");
  EXPECT_EQ(field(RowField::TargetLanguage, rows[1]), "fr");
  for (const RowPlan& row : rows) {
    EXPECT_EQ(field(RowField::Source, row), "Hello");
    EXPECT_EQ(field(RowField::UnitId, row), "u1");
    EXPECT_EQ(field(RowField::Domain, row), "ui");
    EXPECT_EQ(field(RowField::Resource, row), "");
    EXPECT_EQ(field(RowField::SourceLocale, row), "en-US");
    EXPECT_EQ(field(RowField::SourceLanguage, row), "en");
    EXPECT_EQ(field(RowField::Project, row), "");
  }
  // A target's own status wins over the unit's.
  unit.targets[0].second.status = TranslationStatus::Approved;
  EXPECT_EQ(field(RowField::Status, rows[1]), "approved");

  // Bare row: empty target, locale and target language.
  Data untranslated("Bye");
  RowContext no_target = make_row_context("en", std::nullopt, std::nullopt, "", "", "");
  // Built by hand as a row with neither target entry nor locale.
  RowPlan bare{nullptr, {}};
  EXPECT_EQ(row_field_value(RowField::Target, "u2", untranslated, bare, no_target, scratch), "");
  EXPECT_EQ(row_field_value(RowField::TargetLocale, "u2", untranslated, bare, no_target, scratch),
            "");
  EXPECT_EQ(row_field_value(RowField::TargetLanguage, "u2", untranslated, bare, no_target, scratch),
            "");
  EXPECT_EQ(row_field_value(RowField::Status, "u2", untranslated, bare, no_target, scratch),
            "unknown");
}

TEST(RowFieldValueTest, DomainChoice) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> extensions;
    std::string_view argument;
    std::string_view want;
  };
  // The argument comes first, then domain, then property.domain. An entry that is present but
  // empty still decides, so the second case gives an empty domain and not b.
  const Case cases[] = {
      {{{"domain", "a"}, {"property.domain", "b"}}, "", "a"},
      {{{"domain", ""}, {"property.domain", "b"}}, "", ""},
      {{{"property.domain", "b"}}, "", "b"},
      {{}, "", ""},
      {{{"domain", "a"}}, "given", "given"},
  };
  std::string scratch;
  for (const Case& c : cases) {
    Data unit("s");
    unit.extensions.entries = c.extensions;
    RowContext context = make_row_context("en", std::nullopt, std::nullopt, "", "", c.argument);
    EXPECT_EQ(row_field_value(RowField::Domain, "u", unit, {}, context, scratch), c.want);
  }
}

TEST(RowFieldValueTest, ProjectChoice) {
  auto comment_with_project = [](std::optional<std::string> project) {
    Comment comment;
    comment.context = "note";
    comment.origin.emplace();
    comment.origin->project = std::move(project);
    return comment;
  };
  Data unit("s");
  TargetData target;
  std::string scratch;
  RowContext context = make_row_context("en", std::nullopt, std::nullopt, "", "", "");
  // The row points at the local target, so every later change to it shows in the next lookup.
  RowPlan with_target{&target, "de"};
  RowPlan primary{nullptr, "de"};
  auto project = [&](const RowPlan& row) {
    return std::string(row_field_value(RowField::Project, "u", unit, row, context, scratch));
  };

  // The steps add sources from the weakest to the strongest: the unit's comments, the unit's
  // project entry, the target's comments, the target's project entry. Each addition must take over
  // from the one before.
  EXPECT_EQ(project(with_target), "");
  unit.comments = {comment_with_project(""), comment_with_project("unit-note")};
  EXPECT_EQ(project(with_target), "unit-note");
  unit.extensions.entries = {{"project", "unit-ext"}};
  EXPECT_EQ(project(with_target), "unit-ext");
  // The first comment has an origin without a project and is passed over for the next.
  target.comments = {comment_with_project(std::nullopt), comment_with_project("target-note")};
  EXPECT_EQ(project(with_target), "target-note");
  target.extensions.entries = {{"project", "target-ext"}};
  EXPECT_EQ(project(with_target), "target-ext");
  // Without a target entry only the unit's own values count.
  EXPECT_EQ(project(primary), "unit-ext");
  // Unlike the domain, an empty project entry does not decide: the search goes on to the target's
  // comment.
  target.extensions.entries = {{"project", ""}};
  EXPECT_EQ(project(with_target), "target-note");
}

TEST(RowFieldValueTest, UnitFactsAreTheUnitsOwnValues) {
  Comment note;
  note.origin.emplace();
  note.origin->project = "from-note";
  struct Case {
    std::vector<std::pair<std::string, std::string>> extensions;
    bool with_note;
    std::string_view domain_argument;
    std::string_view want_domain, want_resource, want_project;
  };
  // In the third case the empty project entry gives way to the note, while property.domain fills
  // the missing domain.
  const Case cases[] = {
      {{}, false, "", "", "", ""},
      {{}, true, "", "", "", "from-note"},
      {{{"project", ""}, {"resource", "r"}, {"property.domain", "p"}},
       true,
       "",
       "p",
       "r",
       "from-note"},
      {{{"project", "ext"}, {"domain", "d"}}, true, "", "d", "", "ext"},
      {{{"domain", "d"}}, false, "given", "given", "", ""},
  };
  for (const Case& c : cases) {
    Data unit("s");
    unit.extensions.entries = c.extensions;
    if (c.with_note) unit.comments = {note};
    const RowContext context =
        make_row_context("en", std::nullopt, std::nullopt, "", "", c.domain_argument);
    // The facts depend only on the unit and the context, so they can be worked out once and passed
    // to the lookup for each row.
    const UnitRowFacts facts = unit_row_facts(unit, context);
    EXPECT_EQ(facts.domain, c.want_domain);
    EXPECT_EQ(facts.resource, c.want_resource);
    EXPECT_EQ(facts.project, c.want_project);
    // The row values of a target without its own project come from the same facts.
    TargetData target;
    std::string scratch;
    EXPECT_EQ(
        row_field_value(RowField::Project, "u", unit, facts, {&target, "de"}, context, scratch),
        c.want_project);
  }
}

}  // namespace
}  // namespace zorva
