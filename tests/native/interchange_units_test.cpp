// Conversion of complex XLIFF / TMX units into interchange units: inline markup, TMX properties and
// notes, XLIFF notes, context groups and modules, and the gettext plural of a family unit.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/interchange/plural.hpp"
#include "zorva/interchange/unit_conversion.hpp"

namespace zorva {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Wraps the pairs in their given order, so an expected map can be written as a literal list.
ExtensionMap ext(Pairs pairs) {
  return ExtensionMap{std::move(pairs)};
}

// ---- the plural of a gettext plural family unit

TEST(PluralFamilyKey, NeedsBothKeysAndCopiesTheirValues) {
  // The expected value is nullopt when either key is missing. The keys match by exact case, so
  // "Gettext_index" does not count.
  struct Case {
    Pairs extensions;
    std::optional<Plural> expected;
  };
  // Builds the expected plural: the text of po_msgid_plural becomes the variant, and the index
  // stays a string in the plural's own extensions. That is why " two " can pass through unchanged,
  // neither trimmed nor parsed as a number.
  auto plural = [](std::string variant, std::string index) {
    Plural p;
    p.variant = std::move(variant);
    p.extensions.entries.emplace_back("gettext_index", std::move(index));
    return p;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"gettext_index", "1"}}, std::nullopt},
      {{{"po_msgid_plural", "files"}}, std::nullopt},
      {{{"Gettext_index", "1"}, {"po_msgid_plural", "files"}}, std::nullopt},
      {{{"gettext_index", "1"}, {"po_msgid_plural", "files"}}, plural("files", "1")},
      {{{"po_msgid_plural", ""}, {"flags", "fuzzy"}, {"gettext_index", " two "}},
       plural("", " two ")},
      // a repeated key: the later value counts
      {{{"gettext_index", "1"}, {"po_msgid_plural", "a"}, {"gettext_index", "2"}},
       plural("a", "2")},
  };
  // The same cases run on a plain vector of pairs and on an ExtensionMap, since the lookup accepts
  // either container and must give the same answer for both.
  for (const Case& c : cases) {
    EXPECT_EQ(plural_family_key(c.extensions), c.expected);
    EXPECT_EQ(plural_family_key(ext(c.extensions)), c.expected);
  }
  // A hash map is the third accepted container; it holds one value per key, so the repeated key
  // case cannot arise here.
  std::unordered_map<std::string, std::string> map{{"gettext_index", "0"},
                                                   {"po_msgid_plural", "apples"}};
  EXPECT_EQ(plural_family_key(map), plural("apples", "0"));
}

// ---- gettext finishing step

TEST(FinalizePoUnit, PluralFlagsAndExtractedCommentKeys) {
  Data unit;
  unit.status = TranslationStatus::Translated;
  // The flags value has blanks around the comma and a trailing tab, so "fuzzy" is found only if
  // each flag is trimmed after the split.
  unit.extensions = ext({{"po_msgid_plural", "files"},
                         {"gettext_index", "1"},
                         {"flags", "c-format ,  fuzzy\t"},
                         {"po_msgctxt", "menu"}});
  Comment extracted;
  extracted.context = "shown in the menu";
  // An extracted comment takes its key from po_msgctxt, so "old" has to give way to "menu". The
  // translator comment and the one without a kind must stay without a key.
  extracted.context_key = "old";
  extracted.extensions = ext({{"po_comment_kind", "extracted"}});
  Comment translator;
  translator.context = "check";
  translator.extensions = ext({{"po_comment_kind", "translator"}});
  Comment plain;
  plain.context = "note";
  unit.comments = {extracted, translator, plain};

  finalize_po_unit(unit);
  // Stops the test here if there is no plural, because the next lines dereference it.
  ASSERT_TRUE(unit.plural);
  EXPECT_EQ(unit.plural->variant, "files");
  EXPECT_EQ(unit.plural->extensions, ext({{"gettext_index", "1"}}));
  EXPECT_EQ(unit.status, TranslationStatus::Draft);
  EXPECT_EQ(unit.comments[0].context_key, "menu");
  EXPECT_EQ(unit.comments[1].context_key, std::nullopt);
  EXPECT_EQ(unit.comments[2].context_key, std::nullopt);
}

TEST(FinalizePoUnit, FlagsWithoutFuzzyAndNoContext) {
  // The flag must equal "fuzzy" as a whole item between commas. A substring search would wrongly
  // turn "no-fuzzy" and "fuzzy-ish, x" into drafts, and empty items as in ",," must be harmless.
  const std::pair<std::string, bool> cases[] = {
      {"c-format", false}, {"fuzzy", true},         {"no-fuzzy", false}, {"c-format,fuzzy", true},
      {" fuzzy ,", true},  {"fuzzy-ish, x", false}, {"", false},         {",,", false},
  };
  for (const auto& [flags, draft] : cases) {
    Data unit;
    // Starting from Approved shows that fuzzy lowers even the highest status, and that other flags
    // leave the status alone.
    unit.status = TranslationStatus::Approved;
    unit.extensions = ext({{"flags", flags}});
    Comment extracted;
    extracted.extensions = ext({{"po_comment_kind", "extracted"}});
    extracted.context_key = "kept";
    unit.comments = {extracted};
    finalize_po_unit(unit);
    EXPECT_EQ(unit.status, draft ? TranslationStatus::Draft : TranslationStatus::Approved) << flags;
    EXPECT_EQ(unit.plural, std::nullopt);
    // Without po_msgctxt the existing key of an extracted comment is left as it is, not cleared.
    EXPECT_EQ(unit.comments[0].context_key, "kept");
  }
}

// ---- TMX property vocabulary

TEST(TmxVocabulary, PoPropertyKeysAndStatusRanks) {
  const std::pair<std::string_view, std::optional<std::string_view>> keys[] = {
      {"x-po-msgid", "po_msgid"},
      {"x-po-msgid-plural", "po_msgid_plural"},
      {"x-po-msgctxt", "po_msgctxt"},
      {"x-po-flags", "flags"},
      {"x-po-references", "references"},
      {"x-po-previous", "po_previous"},
      {"x-po-entry-index", "po_entry_index"},
      {"x-po-plural-index", "gettext_index"},
      {"X-PO-MSGID", std::nullopt},
      {"x-po-translator-comment", std::nullopt},
      {"x-po-autocomment", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, key] : keys) EXPECT_EQ(po_property_key(type), key) << type;
  // Higher ranks mean further progress. Rank 0 is the answer for "unknown" and for words outside
  // the vocabulary, and "Approved" shows that case matters.
  const std::pair<std::string_view, unsigned> ranks[] = {
      {"new", 1},      {"rejected", 2}, {"draft", 3},   {"translated", 4},
      {"reviewed", 5}, {"approved", 6}, {"unknown", 0}, {"Approved", 0},
  };
  for (const auto& [word, rank] : ranks) EXPECT_EQ(status_rank(word), rank) << word;
}

// Only the second po_previous is appended, after a newline, giving "a\nb"; a repeated "flags"
// replaces the earlier value, leaving "y".
TEST(TmxVocabulary, InsertExtensionJoinsPreviousLines) {
  ExtensionMap map;
  insert_extension(map, "po_previous", "a");
  insert_extension(map, "flags", "x");
  insert_extension(map, "po_previous", "b");
  insert_extension(map, "flags", "y");
  EXPECT_EQ(map, ext({{"po_previous", "a\nb"}, {"flags", "y"}}));
}

// A comment is dropped only if its text is in the set and it has no po_comment_kind. With "same"
// in the set, the plain comment goes, while the translator comment with equal text stays.
TEST(TmxVocabulary, CommentDedupe) {
  Comment plain;
  plain.context = "same";
  Comment kind = plain;
  kind.extensions = ext({{"po_comment_kind", "translator"}});
  Comment other;
  other.context = "other";
  const std::unordered_set<std::string_view> none;
  const std::unordered_set<std::string_view> set{"same"};
  EXPECT_TRUE(comment_survives_dedupe(none, plain));
  EXPECT_FALSE(comment_survives_dedupe(set, plain));
  EXPECT_TRUE(comment_survives_dedupe(set, kind));
  EXPECT_TRUE(comment_survives_dedupe(set, other));
}

}  // namespace
}  // namespace zorva
