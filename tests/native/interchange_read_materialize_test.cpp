/*
 * Checks how units captured from an interchange document become stored data and how repeated units
 * are folded together. A merge key built from resource, ids and source groups the units, and the
 * index then decides by target locale whether a new unit joins an earlier one or is registered.
 * Runs feed it units in order, since a decision depends on what earlier steps left there, and a
 * plain model repeats the decisions on random input. The later tests cover the conversion of
 * captured units and headers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/interchange/read/materialize.hpp"

namespace zorva {
namespace {

// The middle part joins unit_id and segment_id with a colon that stays when either is absent: a
// unit with neither gets ":", one with unit_id 42 gets "42:".
TEST(UnitMergeKeyTest, PartsAndAbsentExtensions) {
  Data unit("Save");
  unit.extensions.entries = {{"unit_id", "42"}, {"resource", "app.properties"}};
  EXPECT_EQ(unit_merge_key(unit), (UnitMergeKey{"app.properties", "42:", "Save"}));
  unit.extensions.entries.push_back({"segment_id", "s1"});
  EXPECT_EQ(unit_merge_key(unit), (UnitMergeKey{"app.properties", "42:s1", "Save"}));
  EXPECT_EQ(unit_merge_key(Data("x")), (UnitMergeKey{"", ":", "x"}));
}

// One step of a folding run: a unit arriving with its target locales, and the unit it must fold
// into ("" when it must be stored and registered).
struct Step {
  std::string unit_id;
  std::vector<std::string_view> locales;
  std::string want_into;
};

// The steps share the caller's index, so their order matters. A null result is compared as an
// empty string, so step ids must not be empty, or a fold would look like a new registration.
void run(UnitMergeIndex& index, const UnitMergeKey& key, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const std::string* into = index.fold_or_add(key, step.unit_id, step.locales);
    EXPECT_EQ(into ? *into : std::string(), step.want_into) << step.unit_id;
  }
}

TEST(UnitMergeIndexTest, FoldDecisions) {
  const UnitMergeKey key{"res", "1:", "Hello"};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the third-language case c adds fr to a, so d finds fr held there and goes to b. Unit a
  // still lacks "it", so e joins a. Now both hold fr and f is registered. With several locales all
  // are checked: {"de", "it"} passes over a, which holds de, and joins b.
  const std::vector<Case> cases = {
      {"different locales fold into the first", {{"a", {"de"}, ""}, {"b", {"fr"}, "a"}}},
      {"the same locale stays apart", {{"a", {"de"}, ""}, {"b", {"de"}, ""}}},
      {"no targets on either side stay apart", {{"a", {}, ""}, {"b", {}, ""}}},
      {"a unit without targets folds into one with targets", {{"a", {"de"}, ""}, {"b", {}, "a"}}},
      {"a unit with targets folds into one without", {{"a", {}, ""}, {"b", {"de"}, "a"}}},
      {"third language joins the earliest candidate free of it",
       {{"a", {"de"}, ""},
        {"b", {"de"}, ""},
        {"c", {"fr"}, "a"},
        {"d", {"fr"}, "b"},
        {"e", {"it"}, "a"},
        {"f", {"fr"}, ""}}},
      {"a unit without targets skips candidates without targets",
       {{"a", {}, ""}, {"b", {}, ""}, {"c", {"de"}, "a"}, {"d", {}, "a"}}},
      {"several locales: any held one rules a candidate out",
       {{"a", {"de", "fr"}, ""},
        {"b", {"fr"}, ""},
        {"c", {"de", "it"}, "b"},
        {"d", {"it"}, "a"},
        {"e", {"de"}, ""}}},
      {"repeated locales of one unit count once",
       {{"a", {"de", "de"}, ""}, {"b", {"fr", "fr"}, "a"}, {"c", {"fr"}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitMergeIndex index;
    run(index, key, c.steps);
  }
}

// Unit a holds just de and the later calls bring fr, so the locales would allow a fold each time;
// a null result comes from the key alone.
TEST(UnitMergeIndexTest, KeysAreComparedWhole) {
  UnitMergeIndex index;
  EXPECT_EQ(index.fold_or_add({"r", "1:", "Hello"}, "a", {"de"}), nullptr);
  // Each part differs once, also where a plain concatenation would agree.
  EXPECT_EQ(index.fold_or_add({"r", "1:", "Hello!"}, "b", {"fr"}), nullptr);
  // Joined without separators, this key and the next both read "r1:Hello", as the first one does.
  EXPECT_EQ(index.fold_or_add({"r1", ":", "Hello"}, "c", {"fr"}), nullptr);
  EXPECT_EQ(index.fold_or_add({"", "r1:", "Hello"}, "d", {"fr"}), nullptr);
  EXPECT_EQ(index.fold_or_add({"r", "1:s", "Hello"}, "e", {"fr"}), nullptr);
  const std::string* into = index.fold_or_add({"r", "1:", "Hello"}, "f", {"fr"});
  ASSERT_NE(into, nullptr);
  EXPECT_EQ(*into, "a");
}

TEST(UnitMergeIndexTest, RegisteredUnitsAreCandidatesInOrder) {
  const UnitMergeKey key{"", "7:", "Open"};
  UnitMergeIndex index;
  index.add(key, "first", {});
  index.add(key, "second", {"de"});
  index.add(key, "third", {"de", "fr"});
  // u1 has no targets and so skips first, which has none either. u2 and u3 then fill first with de
  // and fr, which sends u4 to second. By u5 all three units hold fr, so it is registered as the
  // fourth.
  run(index, key,
      {{"u1", {}, "second"},
       {"u2", {"de"}, "first"},
       {"u3", {"fr"}, "first"},
       {"u4", {"fr"}, "second"},
       {"u5", {"fr"}, ""}});
  EXPECT_EQ(index.unit_count(), 4u);
}

// Many copies of one unit in one language: each is compared with the first lacking its locale, not
// with every earlier copy, so this stays linear.
TEST(UnitMergeIndexTest, ManyCopiesOfOneLanguageStayApart) {
  const UnitMergeKey key{"", "1:", "Same"};
  UnitMergeIndex index;
  constexpr int kCopies = 20000;
  for (int i = 0; i < kCopies; ++i)
    ASSERT_EQ(index.fold_or_add(key, std::to_string(i), {"de"}), nullptr);
  // Then one per copy in a second language: each fills the next copy in order.
  for (int i = 0; i < kCopies; ++i) {
    // Once copy 0 has taken fr0 it holds both locales, so the first copy lacking fr is now 1, and
    // so on: fr5 must land in 5.
    const std::string* into = index.fold_or_add(key, "fr" + std::to_string(i), {"fr"});
    ASSERT_NE(into, nullptr);
    ASSERT_EQ(*into, std::to_string(i));
  }
  EXPECT_EQ(index.unit_count(), std::size_t(kCopies));
}

// The fold step as the decision table states it, over every registered unit of the key in order.
class NaiveMergeIndex {
 public:
  // An empty result means the unit was registered, matching how the test reads the real index's
  // null. The scan starts at the oldest unit and the first that qualifies wins.
  std::string fold_or_add(const std::string& key, const std::string& unit_id,
                          const std::vector<std::string_view>& locales) {
    for (auto& [id, held] : groups_[key]) {
      // A unit without targets needs a candidate that holds some, so two units without targets
      // stay apart. A unit with targets needs a candidate holding none of them, which an empty
      // candidate meets trivially.
      const bool take = locales.empty()
                            ? !held.empty()
                            : std::none_of(locales.begin(), locales.end(), [&](std::string_view l) {
                                return held.count(std::string(l)) != 0;
                              });
      if (!take) continue;
      // The chosen unit takes over the new locales; otherwise a later unit in the same language
      // would fold into it again.
      for (std::string_view l : locales) held.insert(std::string(l));
      return id;
    }
    std::set<std::string> held;
    for (std::string_view l : locales) held.insert(std::string(l));
    groups_[key].emplace_back(unit_id, std::move(held));
    return "";
  }

 private:
  std::map<std::string, std::vector<std::pair<std::string, std::set<std::string>>>> groups_;
};

TEST(UnitMergeIndexTest, AgreesWithTheDecisionTableOnRandomRuns) {
  const std::string_view all_locales[] = {"de", "fr", "it", "es"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // The standard fixes the output of mt19937 for a given seed, so the seed and step printed on
    // failure are enough to replay a run.
    std::mt19937 random(seed);
    UnitMergeIndex index;
    NaiveMergeIndex naive;
    for (int step = 0; step < 400; ++step) {
      const std::string key_text = std::to_string(random() % 3);
      std::vector<std::string_view> locales;
      // Five draws in eight give zero or one locale, the rest zero to three, so units without
      // targets are common. The locales are drawn independently, so one unit may list the same one
      // twice.
      const unsigned count = random() % 8 < 5 ? random() % 2 : random() % 4;
      for (unsigned i = 0; i < count; ++i) locales.push_back(all_locales[random() % 4]);
      const std::string unit_id = "u" + std::to_string(step);
      const std::string* into = index.fold_or_add({"", key_text, "s"}, unit_id, locales);
      // After one disagreement the two indexes hold different state, so ASSERT ends the test
      // there.
      ASSERT_EQ(into ? *into : std::string(), naive.fold_or_add(key_text, unit_id, locales))
          << "seed " << seed << " step " << step;
    }
  }
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

CapturedUnit captured(std::string id, std::string source) {
  CapturedUnit unit;
  unit.unit_id = std::move(id);
  unit.source = std::move(source);
  return unit;
}

// An unknown status word gives Unknown, not an error. For XLIFF the empty fr variant keeps its
// empty text and takes the unit's status; for TMX it has no text and status Unknown, although the
// unit itself is Approved.
TEST(CapturedUnitIntoDataTest, SimpleXliffAndTmxUnits) {
  struct Case {
    bool is_xliff;
    std::string status_word;
    TranslationStatus want_status;
    // (text, status) of the targets made from the variants [("de", "Hallo"), ("fr", "")].
    std::optional<std::string> want_fr_text;
    TranslationStatus want_target_status;
  };
  const Case cases[] = {
      {true, "translated", TranslationStatus::Translated, "", TranslationStatus::Translated},
      {true, "no-such-word", TranslationStatus::Unknown, "", TranslationStatus::Unknown},
      {false, "approved", TranslationStatus::Approved, std::nullopt, TranslationStatus::Unknown},
  };
  for (const Case& c : cases) {
    CapturedUnit unit = captured("u1", "Hello");
    unit.status = c.status_word;
    unit.variants = {{"de", "Hallo"}, {"fr", ""}};
    // This unit_id differs from the unit's own u1, so the comparison below shows that a captured
    // value is kept.
    unit.extensions = {{"resource", "r"}, {"unit_id", "1"}};
    UnitEntry entry = captured_unit_into_data(std::move(unit), c.is_xliff, "");
    EXPECT_EQ(entry.unit_id, "u1");
    EXPECT_EQ(entry.data.source, "Hello");
    EXPECT_FALSE(entry.data.target.has_value());
    EXPECT_EQ(entry.data.status, c.want_status);
    ASSERT_EQ(entry.data.targets.size(), 2u);
    EXPECT_EQ(entry.data.targets[0].first, "de");
    EXPECT_EQ(entry.data.targets[0].second.text, "Hallo");
    EXPECT_EQ(entry.data.targets[1].first, "fr");
    EXPECT_EQ(entry.data.targets[1].second.text, c.want_fr_text);
    EXPECT_EQ(entry.data.targets[1].second.status, c.want_target_status);
    EXPECT_FALSE(entry.data.tags.has_value());
    EXPECT_FALSE(entry.data.plural.has_value());
    EXPECT_EQ(entry.data.extensions.entries, (std::vector<std::pair<std::string, std::string>>{
                                                 {"resource", "r"}, {"unit_id", "1"}}));
  }
}

// Entries are compared as an ordered list: a replaced domain keeps its place and an added unit_id
// goes last.
TEST(CapturedUnitIntoDataTest, ExtensionsAreSettled) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    CapturedExtensions extensions;
    std::string_view domain;
    Pairs want;
  };
  const Case cases[] = {
      // "unit_id" is added only when absent, even an empty one stays.
      {{}, "", {{"unit_id", "u1"}}},
      {{{"unit_id", ""}}, "", {{"unit_id", ""}}},
      // A non-empty domain replaces the document's.
      {{{"domain", "doc"}}, "", {{"domain", "doc"}, {"unit_id", "u1"}}},
      {{{"domain", "doc"}}, "ui", {{"domain", "ui"}, {"unit_id", "u1"}}},
      // Unit-note keys go, the bare prefix too; a shorter key stays.
      {{{"__zorva_native_xliff_unit_note.0", "n"},
        {"__zorva_native_xliff_unit_note.", "n"},
        {"__zorva_native_xliff_unit_note", "kept"}},
       "",
       {{"__zorva_native_xliff_unit_note", "kept"}, {"unit_id", "u1"}}},
  };
  for (const Case& c : cases) {
    CapturedUnit unit = captured("u1", "s");
    unit.extensions = c.extensions;
    EXPECT_EQ(captured_unit_into_data(std::move(unit), true, c.domain).data.extensions.entries,
              c.want);
  }
}

// For a complex unit the converted data supplies source, target, targets and status, and the
// captured fields of that kind are ignored. Captured extensions are laid over the converted ones:
// resource changes from old to new in its place, new keys follow in order, the unit note is
// dropped and the missing unit_id is added last.
TEST(CapturedUnitIntoDataTest, ComplexUnitTakesCapturedExtensionsAndFamilyPlural) {
  CapturedUnit unit = captured("u1", "ignored source");
  unit.target = "ignored target";
  unit.status = "approved";
  unit.variants = {{"de", "ignored"}};
  unit.complex = true;
  Data converted("Files");
  converted.status = TranslationStatus::Draft;
  converted.extensions.entries = {{"xliff.trans-unit.resname", "files"}, {"resource", "old"}};
  converted.plural = Plural{"own", std::nullopt, std::nullopt, {}};
  // Copied, not moved, because the second half of the test needs converted again with its own
  // plural intact.
  unit.unit = converted;
  unit.extensions = {{"resource", "new"},
                     {"gettext_index", "1"},
                     {"po_msgid_plural", "Files"},
                     {"__zorva_native_xliff_unit_note.0", "x"}};
  UnitEntry entry = captured_unit_into_data(std::move(unit), true, "");
  EXPECT_EQ(entry.unit_id, "u1");
  EXPECT_EQ(entry.data.source, "Files");
  EXPECT_FALSE(entry.data.target.has_value());
  EXPECT_TRUE(entry.data.targets.empty());
  EXPECT_EQ(entry.data.status, TranslationStatus::Draft);
  EXPECT_EQ(entry.data.extensions.entries,
            (std::vector<std::pair<std::string, std::string>>{{"xliff.trans-unit.resname", "files"},
                                                              {"resource", "new"},
                                                              {"gettext_index", "1"},
                                                              {"po_msgid_plural", "Files"},
                                                              {"unit_id", "u1"}}));
  // The two family keys replace the plural called own: po_msgid_plural becomes the variant, and
  // gettext_index is the one extension it carries.
  ASSERT_TRUE(entry.data.plural.has_value());
  EXPECT_EQ(entry.data.plural->variant, "Files");
  EXPECT_EQ(entry.data.plural->extensions.entries,
            (std::vector<std::pair<std::string, std::string>>{{"gettext_index", "1"}}));

  // Without the family keys the converted unit keeps its own plural.
  CapturedUnit plain = captured("u2", "s");
  plain.complex = true;
  plain.unit = converted;
  EXPECT_EQ(captured_unit_into_data(std::move(plain), false, "").data.plural, converted.plural);
}

TEST(MaterializeHeaderTest, FormatVersionIsAlwaysTheModelsOwn) {
  DocumentHeader reader_header("en");
  reader_header.format_version = "1.2";
  reader_header.target_locales = {"de", "fr"};
  reader_header.extensions.entries = {{"xliff_version", "1.2"}};
  DocumentHeader header = materialize_header(reader_header);
  EXPECT_EQ(header.format_version, "0.1");
  // Undoing the one expected change lets whole-object equality show that the rest passed through,
  // including the xliff_version extension, which still records the document's version.
  header.format_version = "1.2";
  EXPECT_EQ(header, reader_header);
}

TEST(UnitMayFoldTest, NeedsNoPrimaryTargetAndAUnitId) {
  Data unit("s");
  EXPECT_FALSE(unit_may_fold(unit));
  unit.extensions.entries = {{"unit_id", ""}};
  EXPECT_FALSE(unit_may_fold(unit));
  unit.extensions.entries = {{"unit_id", "7"}};
  EXPECT_TRUE(unit_may_fold(unit));
  // An empty target still counts as a primary target: presence decides, not text. An empty unit_id
  // above, in contrast, is treated like an absent one.
  unit.target = "";
  EXPECT_FALSE(unit_may_fold(unit));
}

}  // namespace
}  // namespace zorva
