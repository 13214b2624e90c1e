/*
 * Checks how texts that differ just in placeholder names are matched and adapted. Each placeholder
 * gets a slot from its family and key, and the slots form a canonical text and a signature. Reform
 * takes a stored source and target plus a query source: when both sources have the same signature,
 * the target's keys are replaced by the query's, slot by slot. The first tests pass occurrences by
 * hand, the later ones run the real detector.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zorva/placeholder/canonical.hpp"
#include "zorva/placeholder/reform.hpp"

namespace zorva {
namespace {

using R = PlaceholderRole;
using S = PlaceholderSyntax;
using V = PlaceholderValueType;

// Offsets count bytes from the start of the text and `end` is exclusive. The substring is taken
// from the same range, so text and offsets can't disagree.
PlaceholderOccurrence occurrence(std::string_view text, std::uint64_t start, std::uint64_t end,
                                 S syntax, std::string key, V value_type, R role = R::Value) {
  PlaceholderOccurrence o;
  o.start = start;
  o.end = end;
  o.text = std::string(text.substr(start, end - start));
  o.syntax = syntax;
  o.key = std::move(key);
  o.value_type = value_type;
  o.role = role;
  return o;
}

// Switching auto-detection off limits the search to the listed syntaxes, so a brace in a printf
// case is not picked up by accident.
PlaceholderOptions only(std::vector<S> syntaxes) {
  PlaceholderOptions options;
  options.enabled = std::move(syntaxes);
  options.auto_detect = false;
  return options;
}

// ---- canonical form over given occurrences (no detection involved)

TEST(CanonicalFormTest, SlotsFollowFamilyAndKeyInOrderOfFirstAppearance) {
  std::string_view text = "{a} %(a)s {a} %1$d";
  std::vector<PlaceholderOccurrence> occ{
      occurrence(text, 0, 3, S::PythonBrace, "a", V::Any),
      occurrence(text, 4, 9, S::PythonPercent, "a", V::String),
      occurrence(text, 10, 13, S::RustFormat, "a", V::Any),  // same family as {a} above
      occurrence(text, 14, 18, S::CPrintf, "1", V::Integer),
  };
  // A slot belongs to a pair of family and key. The two {a} share slot 0 although their syntaxes
  // differ, "%(a)s" has the same key in the printf family and gets slot 1, and "%1$d" gets slot 2.
  EXPECT_EQ(assign_placeholder_slots(occ), (std::vector<std::uint64_t>{0, 1, 0, 2}));
  CanonicalForm form = build_canonical_form(text, occ);
  EXPECT_EQ(form.signature,
            "v1|brace:0:value:any;printf:1:value:string;brace:0:value:any;printf:2:value:integer");
  EXPECT_EQ(form.text,
            "\x1fzorva:brace:0:value:any\x1f \x1fzorva:printf:1:value:string\x1f "
            "\x1fzorva:brace:0:value:any\x1f \x1fzorva:printf:2:value:integer\x1f");
}

TEST(CanonicalFormTest, LiteralUnitSeparatorsAreDoubledEverywhere) {
  // The literal is split because a hex escape takes in all hex digits that follow, so the "a"
  // would otherwise become part of it.
  std::string_view text =
      "\x1f"
      "a\x1f\x1f"
      "%s\x1f";
  std::vector<PlaceholderOccurrence> occ{occurrence(text, 4, 6, S::CPrintf, "@0", V::String)};
  CanonicalForm form = build_canonical_form(text, occ);
  // Doubling keeps literal separators apart from the single ones around a marker. The two before
  // "%s" become four, and the marker's own makes five; after it there are one and two.
  EXPECT_EQ(form.text,
            "\x1f\x1f"
            "a\x1f\x1f\x1f\x1f\x1fzorva:printf:0:value:string\x1f\x1f\x1f");
  EXPECT_EQ(form.signature, "v1|printf:0:value:string");
  EXPECT_EQ(build_canonical_form("\x1f", {}), (CanonicalForm{"\x1f\x1f", "v1|"}));
  EXPECT_EQ(build_canonical_form("", {}), (CanonicalForm{"", "v1|"}));
}

TEST(CanonicalFormTest, MarkersNameRoleAndValueType) {
  std::string_view text = "{n, plural, one {x} other {y}}{{#b}}";
  // The whole plural construct is a single occurrence from 0 to 30, so its inner braces are not
  // counted on their own.
  std::vector<PlaceholderOccurrence> occ{
      occurrence(text, 0, 30, S::IcuMessageFormat1, "n", V::Number, R::Selector),
      occurrence(text, 30, 36, S::Mustache, "b", V::Any, R::Markup),
  };
  EXPECT_EQ(build_canonical_form(text, occ).signature,
            "v1|message:0:selector:number;mustache:1:markup:any");
}

// ---- reform through the detector

struct ReformCase {
  // Also used as the name of the generated test, so it has to be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::vector<S> syntaxes;
  std::string candidate_source;
  std::string candidate_target;
  std::string query_source;
  std::string expected_target;
  bool expected_changed;
};

// GoogleTest finds this function through the type's namespace and prints the case name instead of
// raw bytes.
void PrintTo(const ReformCase& c, std::ostream* os) {
  *os << c.name;
}

class ReformTableTest : public ::testing::TestWithParam<ReformCase> {};

TEST_P(ReformTableTest, RewritesKeysInPlace) {
  const ReformCase& c = GetParam();
  auto result = reform_candidate_target(c.candidate_source, c.candidate_target, c.query_source,
                                        only(c.syntaxes));
  ASSERT_TRUE(result.ok()) << format_placeholder_error(result.error());
  EXPECT_EQ(result->target, c.expected_target);
  EXPECT_EQ(result->changed, c.expected_changed);
  // The query's signature is computed separately, to show that reform reports the signature both
  // sources share.
  auto query = canonicalize_text(c.query_source, only(c.syntaxes));
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(result->signature, query->signature);
}

// In "positional_swap" the candidate's keys 1 and 2 are slots 0 and 1, while the query has keys 2
// and 1 there. The target's "%2$d" is slot 1 and so becomes "%1$d". `changed` is false when no key
// had to be rewritten.
INSTANTIATE_TEST_SUITE_P(
    Reform, ReformTableTest,
    ::testing::Values(
        ReformCase{"renamed",
                   {S::PythonBrace},
                   "Hello {name}",
                   "Bonjour {name}!",
                   "Hello {user}",
                   "Bonjour {user}!",
                   true},
        ReformCase{"twice",
                   {S::PythonBrace},
                   "{a} {b}",
                   "{b}, {a}, {b}",
                   "{x} {y}",
                   "{y}, {x}, {y}",
                   true},
        ReformCase{"equal_keys", {S::PythonBrace}, "{a}", "<{a}>", "{a}", "<{a}>", false},
        ReformCase{
            "keyless_kept", {S::CPrintf}, "%s and %d", "%s et %d", "%s and %d", "%s et %d", false},
        // Matching is by family: the ruby "%{n}" of the target is the python-percent "%(n)s" slot.
        ReformCase{"same_family_other_syntax",
                   {S::PythonPercent, S::RubyFormat},
                   "%(n)s files",
                   "%{n} fichiers",
                   "%(count)s files",
                   "%{count} fichiers",
                   true},
        ReformCase{"positional_swap",
                   {S::CPrintf},
                   "%1$d of %2$d",
                   "%2$d sur %1$d",
                   "%2$d of %1$d",
                   "%1$d sur %2$d",
                   true},
        // A keyless go placeholder written "%[]s" carries an empty span: nothing may be written
        // into it.
        ReformCase{
            "empty_span_keyless", {S::GoFormat}, "%[1]d %[]s", "%[]s", "%[]d %[]s", "%[]s", false},
        ReformCase{
            "empty_span_query_key", {S::GoFormat}, "%[1]d", "%[1]d!", "%[]d", "%[1]d!", false},
        ReformCase{"non_ascii_literals",
                   {S::PythonBrace},
                   "é {a} ü",
                   "ß {a} ö",
                   "é {bé} ü",
                   "ß {bé} ö",
                   true}),
    [](const ::testing::TestParamInfo<ReformCase>& info) { return std::string(info.param.name); });

TEST(ReformTest, OutputLimitCountsTheRewrittenText) {
  PlaceholderOptions options = only({S::PythonBrace});
  // Every input fits the limit; "xx{a}" grows to "xx{abc}", 7 bytes.
  options.max_input_bytes = 7;
  auto at_limit = reform_candidate_target("{a}", "xx{a}", "{abc}", options);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->target, "xx{abc}");
  // The longest input has 5 bytes and still fits, so it is the rewritten text of 7 bytes that
  // breaks the limit.
  options.max_input_bytes = 6;
  auto past = reform_candidate_target("{a}", "xx{a}", "{abc}", options);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), PlaceholderError::reformed_output_too_large(7, 6));
  EXPECT_EQ(format_placeholder_error(past.error()),
            "reformed placeholder output exceeds the 6-byte limit at 7 bytes");
}

TEST(ReformTest, ErrorsNameTheTargetPlaceholder) {
  // Neither source has a placeholder, so their signatures match, but the target's "%s" has no slot
  // to take a key from.
  auto unmapped = reform_candidate_target("x", "%s", "y", PlaceholderOptions{});
  ASSERT_FALSE(unmapped.ok());
  EXPECT_EQ(unmapped.error(), PlaceholderError::unmapped_target_placeholder("@0", S::CPrintf));

  // A string and an integer placeholder give different signatures, candidate first and query
  // second in the error.
  auto mismatch = reform_candidate_target("%s", "%s", "%d", only({S::CPrintf}));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), PlaceholderError::signature_mismatch("v1|printf:0:value:string",
                                                                   "v1|printf:0:value:integer"));

  // The sources agree and key "1" is known, but the target uses it as a string where the source
  // has an integer.
  auto incompatible = reform_candidate_target("%1$d", "%1$s", "%1$d", only({S::CPrintf}));
  ASSERT_FALSE(incompatible.ok());
  EXPECT_EQ(incompatible.error(),
            PlaceholderError::incompatible_target_placeholder("1", S::CPrintf));
}

}  // namespace
}  // namespace zorva
