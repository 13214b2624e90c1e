#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "zorva/interchange/materialize.hpp"

namespace zorva {
namespace {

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

TEST(UnitMergeIndexTest, KeysAreComparedWhole) {
  UnitMergeIndex index;
  EXPECT_EQ(index.fold_or_add({"r", "1:", "Hello"}, "a", {"de"}), nullptr);
  // Each part differs once, also where a plain concatenation would agree.
  EXPECT_EQ(index.fold_or_add({"r", "1:", "Hello!"}, "b", {"fr"}), nullptr);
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
    const std::string* into = index.fold_or_add(key, "fr" + std::to_string(i), {"fr"});
    ASSERT_NE(into, nullptr);
    ASSERT_EQ(*into, std::to_string(i));
  }
  EXPECT_EQ(index.unit_count(), std::size_t(kCopies));
}

}  // namespace
}  // namespace zorva
