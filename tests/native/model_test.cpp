/*
 * Pins down the model's data rules: vocabulary names and codes, locale tag spelling, copying and
 * ordering of records, and heap estimates. The vocabulary and locale tests run tables of input and
 * expected output through free functions, while the record tests build values, change them and
 * compare them. The estimate tests add up their expected figures from capacities read back from
 * the containers, so the sums do not hard-code a growth policy. No state passes between tests, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/model/estimate.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/model/records.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva {
namespace {

// ---- vocabularies

TEST(VocabTest, StatusNamesByCode) {
  // The index in this array is the numeric code, so a new status needs its name at the matching
  // place. The loop reads one entry per code up to kTranslationStatusCount.
  const char* names[] = {"new",      "draft",    "translated", "reviewed",
                         "approved", "rejected", "unknown"};
  for (int code = 0; code < kTranslationStatusCount; ++code) {
    auto status = TranslationStatus(code);
    EXPECT_EQ(translation_status_name(status), names[code]);
    EXPECT_EQ(parse_translation_status(names[code]), status);
  }
}

TEST(VocabTest, PluralCategoryNamesByCode) {
  const char* names[] = {"generic", "zero", "one", "two", "few", "many", "other"};
  for (int code = 0; code < kPluralCategoryCount; ++code) {
    auto category = PluralCategory(code);
    EXPECT_EQ(plural_category_name(category), names[code]);
    EXPECT_EQ(parse_plural_category(names[code]), category);
  }
}

TEST(VocabTest, TieTypeNamesFollowElementOrder) {
  // Element words in code order with their roles; the code of each name counts up from 0.
  struct Element {
    const char* word;
    std::vector<const char*> roles;
  };
  const std::vector<const char*> oc = {"open", "close"};
  const std::vector<const char*> st = {"standalone"};
  // 27 words take two codes each, br, img, wbr and placeholder one each, and custom three: 54 + 4
  // + 3 = 61 codes, 0 to 60. The five pairs from a to bdo use 0 to 9, which puts br.standalone at
  // 10. A row inserted in the middle shifts each later code.
  const std::vector<Element> elements = {
      {"a", oc},
      {"abbr", oc},
      {"b", oc},
      {"bdi", oc},
      {"bdo", oc},
      {"br", st},
      {"cite", oc},
      {"code", oc},
      {"data", oc},
      {"dfn", oc},
      {"em", oc},
      {"i", oc},
      {"img", st},
      {"kbd", oc},
      {"mark", oc},
      {"q", oc},
      {"rp", oc},
      {"rt", oc},
      {"ruby", oc},
      {"s", oc},
      {"samp", oc},
      {"small", oc},
      {"span", oc},
      {"strong", oc},
      {"sub", oc},
      {"sup", oc},
      {"time", oc},
      {"u", oc},
      {"var", oc},
      {"wbr", st},
      {"custom", {"open", "close", "standalone"}},
      {"placeholder", st},
  };
  int code = 0;
  for (const Element& e : elements) {
    for (const char* role : e.roles) {
      const std::string name = std::string(e.word) + "." + role;
      EXPECT_EQ(tie_type_name(TieType(code)), name) << code;
      EXPECT_EQ(parse_tie_type(name), TieType(code)) << name;
      ++code;
    }
  }
  // Catches a code added to the enum without a row here, which the loop cannot notice because it
  // visits only the listed names.
  EXPECT_EQ(code, kTieTypeCount);
  EXPECT_EQ(tie_type_name(kTiePlaceholderStandalone), "placeholder.standalone");
  EXPECT_EQ(tie_type_name(kTieCustomStandalone), "custom.standalone");
}

// The parsers accept a name only letter for letter, with no case folding and no trimming. So
// signed-off is refused here although status_from_word maps it to approved.
TEST(VocabTest, ParsingIsExact) {
  EXPECT_EQ(parse_translation_status("unknown"), TranslationStatus::Unknown);
  for (const char* text : {"Unknown", "", "approved ", " new", "NEW", "signed-off"})
    EXPECT_FALSE(parse_translation_status(text)) << text;
  EXPECT_EQ(parse_plural_category("generic"), PluralCategory::Generic);
  EXPECT_FALSE(parse_plural_category("Other"));
  EXPECT_FALSE(parse_plural_category(""));
  EXPECT_EQ(parse_tie_type("placeholder.standalone"), TieType{60});
  EXPECT_EQ(parse_tie_type("br.standalone"), TieType{10});
  for (const char* text : {"br.open", "custom", "A.open", "a.open ", ""})
    EXPECT_FALSE(parse_tie_type(text)) << text;
}

// One row of the table below; the function pointer lets three maps share one loop. The maps return
// names, not enum values, so expected is a status name too.
struct MapCase {
  std::string_view (*map)(std::string_view);
  const char* input;
  const char* expected;
};

// The same word can give different results per source: new stays new as a free word and as an
// XLIFF 1.2 state, but is unknown as an XLIFF 2 state, where initial stands for it. Case is
// ignored, spaces are not, and an unlisted word gives unknown instead of an error.
TEST(VocabTest, StatusMaps) {
  const MapCase cases[] = {
      // free words
      {status_from_word, "new", "new"},
      {status_from_word, "draft", "draft"},
      {status_from_word, "unapproved", "draft"},
      {status_from_word, "notapproved", "draft"},
      {status_from_word, "not-approved", "draft"},
      {status_from_word, "NOT-APPROVED", "draft"},
      {status_from_word, "translated", "translated"},
      {status_from_word, "complete", "translated"},
      {status_from_word, "review", "reviewed"},
      {status_from_word, "reviewed", "reviewed"},
      {status_from_word, "approved", "approved"},
      {status_from_word, "final", "approved"},
      {status_from_word, "FiNaL", "approved"},
      {status_from_word, "signed-off", "approved"},
      {status_from_word, "Signed-OFF", "approved"},
      {status_from_word, "rejected", "rejected"},
      {status_from_word, "unknown", "unknown"},
      {status_from_word, "", "unknown"},
      {status_from_word, "signed off", "unknown"},
      {status_from_word, " new", "unknown"},
      {status_from_word, "initial", "unknown"},
      // XLIFF 1.2 states
      {status_from_xliff12_state, "new", "new"},
      {status_from_xliff12_state, "needs-translation", "new"},
      {status_from_xliff12_state, "NEEDS-TRANSLATION", "new"},
      {status_from_xliff12_state, "translated", "translated"},
      {status_from_xliff12_state, "needs-review-translation", "translated"},
      {status_from_xliff12_state, "needs-review-l10n", "reviewed"},
      {status_from_xliff12_state, "needs-review-adaptation", "reviewed"},
      {status_from_xliff12_state, "signed-off", "approved"},
      {status_from_xliff12_state, "final", "approved"},
      {status_from_xliff12_state, "needs-adaptation", "unknown"},
      {status_from_xliff12_state, "needs-l10n", "unknown"},
      {status_from_xliff12_state, "draft", "unknown"},
      {status_from_xliff12_state, "reviewed", "unknown"},
      {status_from_xliff12_state, "approved", "unknown"},
      {status_from_xliff12_state, "rejected", "unknown"},
      {status_from_xliff12_state, "", "unknown"},
      // XLIFF 2 states
      {status_from_xliff2_state, "initial", "new"},
      {status_from_xliff2_state, "Initial", "new"},
      {status_from_xliff2_state, "translated", "translated"},
      {status_from_xliff2_state, "reviewed", "reviewed"},
      {status_from_xliff2_state, "final", "approved"},
      {status_from_xliff2_state, "new", "unknown"},
      {status_from_xliff2_state, "", "unknown"},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(c.map(c.input), c.expected) << c.input;
    // Whatever a map returns, the unknown fallback included, must be a name the exact parser
    // accepts, so the two can be chained.
    EXPECT_TRUE(parse_translation_status(c.map(c.input)));
  }
}

TEST(VocabTest, NormalizeStatusToken) {
  // ASCII capitals are lowered and each space or hyphen becomes its own underscore, so the two
  // hyphens in Last Used--By stay two underscores. Tabs and dots pass through.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  ", "__"},
      {"X-Note7", "x_note7"},
      {"Last Used--By", "last_used__by"},
      {"a\tb.c", "a\tb.c"},
      {"\xC3\x89tat", "\xC3\x89tat"},  // a non-ASCII capital stays
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_status_token(in), out) << in;
}

// ---- locale tags

TEST(LocaleTest, NormalizeLocaleTag) {
  // An underscore becomes a hyphen, the first subtag is lowered, and later ones change only by
  // shape: two letters go to upper case, four to title case, so zh_hant_tw becomes zh-Hant-TW.
  // Other subtags keep their case, as lAt1 does because of its digit. Stray separators are kept,
  // so the length in bytes does not change.
  const std::pair<std::string, std::string> cases[] = {
      {"en_us", "en-US"},
      {"EN-us", "en-US"},
      {"zh_hant_tw", "zh-Hant-TW"},
      {"SR-LATN-RS", "sr-Latn-RS"},
      {"es-419", "es-419"},
      {"de-CH-1996", "de-CH-1996"},
      {"ca-ES-valencia", "ca-ES-valencia"},
      {"x-private", "x-private"},
      {"", ""},
      {"en-", "en-"},
      {"-us", "-US"},
      {"en--us", "en--US"},
      {"_", "-"},
      {"__", "--"},
      {"ENG_abc", "eng-abc"},
      {"\xC3\x89N-us", "\xC3\x89n-US"},  // non-ASCII capital kept in the first subtag
      {"en-\xC3\xA9", "en-\xC3\xA9"},    // one two-byte character is not two letters
      {"en-l\xC3\xA9", "en-l\xC3\xA9"},  // three bytes
      {"en-lAt1", "en-lAt1"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(normalize_locale_tag(std::string_view(in)), out) << in;
    EXPECT_EQ(normalize_locale_tag(std::string(in)), out) << in;
    EXPECT_EQ(normalize_locale_tag(in).size(), in.size());
  }
}

TEST(LocaleTest, PrimaryLanguage) {
  const std::pair<std::string, std::string> cases[] = {
      {"en_US", "en"}, {"EN", "en"},         {"", ""}, {"-US", ""}, {"_en", ""},
      {"en-", "en"},   {"ZH_hant_TW", "zh"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(primary_language(in), out) << in;
}

TEST(LocaleTest, LanguageMatches) {
  struct Case {
    const char* locale;
    const char* requested;
    bool expected;
  };
  // A request of just a language compares only the primary subtag, so EN accepts en_GB. A request
  // with further subtags needs the whole tag to agree: fr-FR does not accept fr, and fr-CA-x does
  // not accept fr-CA. Case and separator style do not matter.
  const Case cases[] = {
      {"en_GB", "EN", true},    {"en-GB", "en-us", false}, {"EN_us", "en-US", true},
      {"fr", "", true},         {"", "fr", false},         {"fr-CA", "fr-CA-x", false},
      {"fr", "fr-FR", false},   {"_fr", "fr", false},      {"", "", true},
      {"fr_ca", "FR_CA", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(language_matches(c.locale, c.requested), c.expected)
        << c.locale << " / " << c.requested;
}

// ---- records

TEST(RecordsTest, DefaultsAndDeepCopies) {
  Data unit("hello");
  EXPECT_FALSE(unit.target);
  EXPECT_TRUE(unit.targets.empty());
  EXPECT_FALSE(unit.plural);
  EXPECT_FALSE(unit.tags);
  EXPECT_TRUE(unit.meta.is_default());
  EXPECT_EQ(unit.status, TranslationStatus::Unknown);
  EXPECT_FALSE(unit.previous_context || unit.next_context);

  unit.target = "";
  EXPECT_NE(unit, Data("hello"));  // present but empty differs from absent
  unit.targets.emplace_back("fr", TargetData{});
  unit.tags = Tags{};

  // The changes to the copy, one in a vector and one in a map nested inside a target, must not
  // show in unit. Storage shared between copies would break the two checks on unit.
  Data copy = unit;
  copy.comments.emplace_back().context = "note";
  set_extension(copy.targets[0].second.extensions, "k", "v");
  EXPECT_TRUE(unit.comments.empty());
  EXPECT_TRUE(unit.targets[0].second.extensions.empty());
  ASSERT_TRUE(copy.tags);
  EXPECT_EQ(*copy.tags, Tags{});
}

// Overwriting b leaves it at index 1 with the new value; only the unseen key d is appended, giving
// a, b, c, d.
TEST(RecordsTest, SetExtensionKeepsPosition) {
  ExtensionMap map;
  for (const char* k : {"a", "b", "c"}) set_extension(map, k, "1");
  set_extension(map, "b", "2");
  set_extension(map, "d", "3");
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map.entries[1], (std::pair<std::string, std::string>("b", "2")));
  EXPECT_EQ(map.entries[3].first, "d");
}

TEST(RecordsTest, MergeExtensionPairsActsLikeSetExtensionInOrder) {
  // Small merges scan; large ones index the keys. Both give what set_extension pair by pair gives:
  // replaced values keep their place, new keys follow in order, a key repeated among the pairs
  // ends with its last value.
  for (const std::size_t n : {std::size_t{3}, std::size_t{2000}}) {
    ExtensionMap map;
    for (std::size_t i = 0; i < n; ++i) set_extension(map, "k" + std::to_string(i), "old");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < n; ++i) {
      // The index is unsigned: for n = 3 it runs 2, 0 and then wraps below zero to a huge number.
      // Early pairs thus replace existing keys from the back, and later ones add new keys. For n =
      // 2000 the first 1000 rounds hit the odd-numbered keys.
      pairs.emplace_back("k" + std::to_string(n - 1 - 2 * i), "new" + std::to_string(i));
      pairs.emplace_back("x", "x" + std::to_string(i));
    }
    ExtensionMap expected = map;
    for (const auto& [k, v] : pairs) set_extension(expected, k, v);
    merge_extension_pairs(map, pairs);
    EXPECT_EQ(map, expected) << n;
    EXPECT_EQ(map.entries[n - 1].second, "new0");
    EXPECT_EQ(*map.find("x"), "x" + std::to_string(n - 1));
  }
}

TEST(RecordsTest, MergeIntoAnEmptyMapMatchesSetExtension) {
  // An empty map grows while the pairs arrive, so a long merge must not fall back to scanning.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first 3000 pairs insert keys and the last 2000 repeat k0 to k1999, so k0 ends as v3000
  // while k2000 keeps v2000.
  for (std::size_t i = 0; i < 5000; ++i)
    pairs.emplace_back("k" + std::to_string(i % 3000), "v" + std::to_string(i));
  ExtensionMap expected;
  for (const auto& [k, v] : pairs) set_extension(expected, k, v);
  ExtensionMap map;
  merge_extension_pairs(map, pairs);
  EXPECT_EQ(map, expected);
  EXPECT_EQ(map.size(), 3000u);
}

// Presence and order both count: a usage count of 0 differs from none, and the same two pairs in
// another order make unequal metas.
TEST(RecordsTest, MetaEquality) {
  Meta zero;
  zero.usage_count = 0;
  EXPECT_FALSE(zero.is_default());
  Meta empty_value;
  set_extension(empty_value.extensions, "k", "");
  EXPECT_FALSE(empty_value.is_default());
  Meta ab, ba;
  set_extension(ab.extensions, "a", "1");
  set_extension(ab.extensions, "b", "2");
  set_extension(ba.extensions, "b", "2");
  set_extension(ba.extensions, "a", "1");
  EXPECT_NE(ab, ba);
  TieData tie;
  tie.id = "t1";
  EXPECT_EQ(tie.attribute_data, "");
  tie.position = -3;
  EXPECT_EQ(TieData(tie).position, -3);
}

// ---- heap estimates (computed from the capacities the containers really report)

std::uint64_t cap(const std::string& s) {
  return s.capacity();
}

TEST(EstimateTest, EmptyUnitCountsOnlyStringCapacities) {
  Data unit;
  EXPECT_EQ(estimate_unit_heap_bytes(unit), cap(unit.source));
  unit.target = std::string();
  EXPECT_EQ(estimate_unit_heap_bytes(unit), cap(unit.source) + cap(*unit.target));
}

TEST(EstimateTest, TargetsChargeReservedSlots) {
  Data unit(std::string(40, 's'));
  // All four reserved slots are charged at 392 bytes, 1568 in total, though only one is filled.
  // What the filled one owns on the heap comes on top.
  unit.targets.reserve(4);
  unit.targets.emplace_back(std::string(20, 'l'), TargetData{});
  const TargetData& t = unit.targets[0].second;
  const std::uint64_t expected = cap(unit.source) + unit.targets.capacity() * 392 +
                                 cap(unit.targets[0].first) + estimate_target_heap_bytes(t);
  EXPECT_EQ(unit.targets.capacity(), 4u);
  EXPECT_EQ(estimate_target_heap_bytes(t), 0u);
  EXPECT_EQ(estimate_unit_heap_bytes(unit), expected);
}

// Sums three levels: 192 bytes per comment slot, 48 per extension slot, then the capacity of each
// key and value. The optional origin has no slot charge of its own and adds only what its fields
// own.
TEST(EstimateTest, Comments) {
  std::vector<Comment> comments;
  comments.reserve(2);
  Comment c;
  c.context = std::string(30, 'c');
  c.origin = Origin{};
  c.origin->extensions.entries.reserve(1);
  set_extension(c.origin->extensions, std::string(17, 'k'), std::string(18, 'v'));
  comments.push_back(c);
  // Capacities are read from the stored element because push_back copies c, and a copy need not
  // keep the room reserved in the original.
  const Comment& kept = comments[0];
  const auto& pair = kept.origin->extensions.entries[0];
  const std::uint64_t expected =
      comments.capacity() * 192 + cap(kept.context) + kept.extensions.entries.capacity() * 48 +
      kept.origin->extensions.entries.capacity() * 48 + cap(pair.first) + cap(pair.second);
  EXPECT_EQ(estimate_comments_heap_bytes(comments), expected);
}

TEST(EstimateTest, TagsAndParts) {
  Tags tags;
  TieData tie;
  tie.id = std::string(20, 'i');
  tie.type = TieType{1};
  // Type, position and order are plain values inside the record's slot, so they do not appear in
  // the expected sum.
  tie.position = 123456;
  tie.order = -9;
  tie.attribute_data = std::string(33, 'd');
  tie.pair_id = std::string();
  set_extension(tie.attributes, std::string(16, 'a'), std::string(16, 'b'));
  tags.source_tag_map.entries.emplace_back(std::string(25, 'k'), tie);
  tags.target_parts.push_back(TextPart{std::string(50, 'x')});
  tags.target_parts.push_back(CodePart{std::string(19, 'r')});
  // Room beyond the elements present: the records are estimated in place, never through a copy
  // (which would reserve only what it holds).
  tags.target_parts.reserve(8);
  tags.source_tag_map.entries.reserve(3);

  // Assumes a tie with a present pair_id and exactly one attribute, like the one built above. A
  // second attribute would need its strings added here.
  auto tie_bytes = [](const std::pair<std::string, TieData>& e) -> std::uint64_t {
    const TieData& t = e.second;
    return cap(e.first) + cap(t.id) + t.attributes.entries.capacity() * 48 +
           cap(t.attributes.entries[0].first) + cap(t.attributes.entries[0].second) +
           cap(t.attribute_data) + cap(*t.pair_id);
  };
  // Expects text at index 0 and code at index 1; std::get throws if that order changes. Unfilled
  // slots cost 32 bytes as well, so eight reserved parts make 256.
  auto parts_bytes = [](const PartList& parts) -> std::uint64_t {
    return parts.capacity() * 32 + cap(std::get<TextPart>(parts[0]).value) +
           cap(std::get<CodePart>(parts[1]).ref);
  };
  const std::uint64_t expected = tags.source_tag_map.entries.capacity() * 192 +
                                 tie_bytes(tags.source_tag_map.entries[0]) +
                                 tags.target_tag_map.entries.capacity() * 192 +
                                 tags.source_parts.capacity() * 32 + parts_bytes(tags.target_parts);
  EXPECT_EQ(estimate_tags_heap_bytes(tags), expected);
  EXPECT_EQ(estimate_tags_heap_bytes(std::nullopt), 0u);

  TargetTags segment{tags.source_tag_map, tags.target_parts};
  segment.parts.reserve(6);
  ASSERT_EQ(segment.parts.capacity(), 6u);
  EXPECT_EQ(estimate_target_tags_heap_bytes(segment), segment.tag_map.entries.capacity() * 192 +
                                                          tie_bytes(segment.tag_map.entries[0]) +
                                                          parts_bytes(segment.parts));
}

// Fills strings and maps in many parts of a unit, so a part left out of the estimate shows up as a
// shortfall. usage_count is set too but adds nothing to the sum.
TEST(EstimateTest, WholeUnitSumsEveryPart) {
  Data unit(std::string(64, 's'));
  unit.plural.emplace().variant = std::string(21, 'p');
  set_extension(unit.plural->extensions, "k", std::string(40, 'v'));
  unit.meta.created = std::string(26, 'c');
  unit.meta.usage_count = 5;
  unit.next_context = AdjacentContext{};
  unit.next_context->source = std::string(22, 'n');
  set_extension(unit.extensions, std::string(30, 'e'), "");
  TargetData t;
  t.text = std::string(80, 't');
  t.meta.updated = std::string(17, 'u');
  unit.targets.emplace_back("de", t);

  const auto& pe = unit.plural->extensions.entries;
  const auto& ue = unit.extensions.entries;
  const TargetData& kept = unit.targets[0].second;
  const std::uint64_t target_bytes =
      cap(*kept.text) + cap(*kept.meta.updated) + kept.meta.extensions.entries.capacity() * 48 +
      kept.comments.capacity() * 192 + kept.extensions.entries.capacity() * 48;
  EXPECT_EQ(estimate_target_heap_bytes(kept), target_bytes);
  const std::uint64_t expected =
      cap(unit.source) + unit.targets.capacity() * 392 + cap(unit.targets[0].first) + target_bytes +
      cap(unit.plural->variant) + pe.capacity() * 48 + cap(pe[0].first) + cap(pe[0].second) +
      cap(*unit.meta.created) + cap(*unit.next_context->source) + ue.capacity() * 48 +
      cap(ue[0].first) + cap(ue[0].second);
  EXPECT_EQ(estimate_unit_heap_bytes(unit), expected);

  UnitEntry entry{std::string(100, 'u'), unit};
  // An entry costs the heap of its unit, the capacity of its id and a fixed 656. The expected sum
  // was read from unit, not from the entry, so a reserve() added above could make the two differ.
  EXPECT_EQ(estimate_entry_charge(entry), cap(entry.unit_id) + expected + 656);
}

TEST(EstimateTest, Saturation) {
  constexpr std::uint64_t kMax = kEstimateSaturated;
  // The quotient rounds down, so kMax / 392 is the largest factor whose product still fits. One
  // more must stick at the ceiling, while the exact one must not.
  EXPECT_EQ(saturating_mul(kMax / 392 + 1, 392), kMax);
  EXPECT_EQ(saturating_mul(kMax / 392, 392), (kMax / 392) * 392);
  EXPECT_EQ(saturating_mul(0, kMax), 0u);
  EXPECT_EQ(saturating_mul(kMax, 1), kMax);
  // Neither factor is near the limit, but the product is 2^64, which plain 64-bit arithmetic would
  // wrap to 0.
  EXPECT_EQ(saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kMax);
  // Evaluated at compile time, so saturating_mul also has to stay constexpr.
  static_assert(saturating_mul(std::uint64_t{1} << 63, 2) == kEstimateSaturated);
  EXPECT_EQ(saturating_add(kMax - 1, 2), kMax);
  EXPECT_EQ(saturating_add(kMax, 0), kMax);
  EXPECT_EQ(saturating_add(5, 6), 11u);
}

}  // namespace
}  // namespace zorva
