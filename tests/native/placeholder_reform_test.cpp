#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zorva/placeholder/canonical.hpp"

namespace zorva {
namespace {

using R = PlaceholderRole;
using S = PlaceholderSyntax;
using V = PlaceholderValueType;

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

// ---- canonical form over given occurrences (no detection involved)

TEST(CanonicalFormTest, SlotsFollowFamilyAndKeyInOrderOfFirstAppearance) {
  std::string_view text = "{a} %(a)s {a} %1$d";
  std::vector<PlaceholderOccurrence> occ{
      occurrence(text, 0, 3, S::PythonBrace, "a", V::Any),
      occurrence(text, 4, 9, S::PythonPercent, "a", V::String),
      occurrence(text, 10, 13, S::RustFormat, "a", V::Any),  // same family as {a} above
      occurrence(text, 14, 18, S::CPrintf, "1", V::Integer),
  };
  EXPECT_EQ(assign_placeholder_slots(occ), (std::vector<std::uint64_t>{0, 1, 0, 2}));
  CanonicalForm form = build_canonical_form(text, occ);
  EXPECT_EQ(form.signature,
            "v1|brace:0:value:any;printf:1:value:string;brace:0:value:any;printf:2:value:integer");
  EXPECT_EQ(form.text,
            "\x1fzorva:brace:0:value:any\x1f \x1fzorva:printf:1:value:string\x1f "
            "\x1fzorva:brace:0:value:any\x1f \x1fzorva:printf:2:value:integer\x1f");
}

TEST(CanonicalFormTest, LiteralUnitSeparatorsAreDoubledEverywhere) {
  std::string_view text =
      "\x1f"
      "a\x1f\x1f"
      "%s\x1f";
  std::vector<PlaceholderOccurrence> occ{occurrence(text, 4, 6, S::CPrintf, "@0", V::String)};
  CanonicalForm form = build_canonical_form(text, occ);
  EXPECT_EQ(form.text,
            "\x1f\x1f"
            "a\x1f\x1f\x1f\x1f\x1fzorva:printf:0:value:string\x1f\x1f\x1f");
  EXPECT_EQ(form.signature, "v1|printf:0:value:string");
  EXPECT_EQ(build_canonical_form("\x1f", {}), (CanonicalForm{"\x1f\x1f", "v1|"}));
  EXPECT_EQ(build_canonical_form("", {}), (CanonicalForm{"", "v1|"}));
}

TEST(CanonicalFormTest, MarkersNameRoleAndValueType) {
  std::string_view text = "{n, plural, one {x} other {y}}{{#b}}";
  std::vector<PlaceholderOccurrence> occ{
      occurrence(text, 0, 30, S::IcuMessageFormat1, "n", V::Number, R::Selector),
      occurrence(text, 30, 36, S::Mustache, "b", V::Any, R::Markup),
  };
  EXPECT_EQ(build_canonical_form(text, occ).signature,
            "v1|message:0:selector:number;mustache:1:markup:any");
}

}  // namespace
}  // namespace zorva
