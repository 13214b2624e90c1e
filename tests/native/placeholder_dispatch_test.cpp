// Attempt order, disabled syntaxes, skipped pairs, the limits at and one past their boundaries, and
// the linear-time bracket matcher against the plain scan it replaces.
#include <gtest/gtest.h>

#include <random>

#include "placeholder/scan_support.hpp"
#include "placeholder_test_util.hpp"

namespace zorva {
namespace {

using testing_util::detect;
using testing_util::options_for;
using testing_util::render;

// Texts that several syntaxes could claim are used to fix which one wins, what a disabled syntax
// leaves behind, and where the limits turn a result into an error. The first tests compare
// rendered strings, with options built from syntax names or from gettext flags. The limit table
// covers both sides of most boundaries and treats an error message as an expected result like any
// other. The last test takes random bracket texts and checks that BracketMatcher, queried
// repeatedly on one object, answers as its direct scan does.
TEST(PlaceholderDispatch, AttemptOrderFollowsTheEnabledList) {
  const std::tuple<std::vector<std::string>, std::string, std::string> cases[] = {
      // Message before brace at one brace whatever the list order; within a family, list order.
      {{"python-brace", "icu"}, "{0}", "icu-message-format-1 value any 0 0-3 [1-2] {0}"},
      {{"dotnet", "python-brace"}, "{0}", "dotnet-composite value any 0 0-3 [1-2] {0}"},
      {{"python-brace", "dotnet"}, "{0}", "python-brace value any 0 0-3 [1-2] {0}"},
      {{"dotnet", "python-brace"}, "{}", "python-brace value any @0 0-2 {}"},
      // Fluent before message; message2 first, only at "{$", "{#", "{/".
      {{"icu", "fluent"}, "{$x}", "fluent value any x 0-4 [2-3] {$x}"},
      {{"fluent", "mf2"}, "{$x}", "unicode-message-format-2 value any x 0-4 [2-3] {$x}"},
      {{"mf2", "python-brace"}, "{x}", "python-brace value any x 0-3 [1-2] {x}"},
      // At "%": printf, object-pascal, compiler, boost, qt.
      {{"qt-format", "boost", "c"}, "%1%", "boost value any 1 0-3 [1-2] %1%"},
      {{"qt-format", "object-pascal", "c"},
       "%d %1",
       "c-printf value integer @0 0-2 %d | qt-arg value any 1 3-5 [4-5] %1"},
      {{"gcc-internal", "object-pascal"}, "%m", "object-pascal value any @0 0-2 %m"},
      {{"python-format", "c"}, "%d", "python-percent value integer @0 0-2 %d"},
      // At "$": ecmascript before shell.
      {{"shell", "javascript-template"}, "${a}", "ecmascript-template value any a 0-4 [2-3] ${a}"},
      // Keyless numbering per family across syntaxes.
      {{"python-format", "c"},
       "%s %(a)s %s",
       "python-percent value string @0 0-2 %s | python-percent value string a 3-8 [5-6] %(a)s | "
       "python-percent value string @1 9-11 %s"},
      {{"boost", "qt-format", "python-brace"},
       "{} %1% {}",
       "python-brace value any @0 0-2 {} | boost value any 1 3-6 [4-5] %1% | python-brace value "
       "any @1 7-9 {}"},
  };
  for (const auto& [syntaxes, text, want] : cases) EXPECT_EQ(detect(text, syntaxes), want) << text;
}

TEST(PlaceholderDispatch, DisabledSyntaxesAndSkippedPairs) {
  // The flags are gettext flag strings, and one string may hold several words: "no-c-format
  // c-format" both disables and enables C, and the disabling wins.
  struct Case {
    std::vector<std::string> flags;
    std::string text;
    std::string want;
  };
  // A doubled dollar sign is not consumed like "%%" or "~~": in "$${x}" the first sign fails and
  // the second starts a placeholder at byte 1.
  const Case cases[] = {
      {{"no-c-format"}, "%d {x}", "python-brace value any x 3-6 [4-5] {x}"},
      {{"no-python-brace-format"}, "{x} %d", "c-printf value integer @0 4-6 %d"},
      {{"no-c-format c-format"}, "%d", ""},  // enabled and disabled: never tried
      {{"no-qt-format"}, "%1", ""},
      {{}, "%%d %%1", ""},
      // "{{" after "$" is passed over (the "$" had its chance); the inner brace is examined.
      {{}, "${{x}}", "python-brace value any x 2-5 [3-4] {x}"},
      {{"scheme-format"}, "~~a ~s", "scheme value string @0 4-6 ~s"},
      {{"sh-format"}, "$${x}", "shell-parameter value any x 1-5 [3-4] ${x}"},
  };
  for (const Case& c : cases) {
    // The final true leaves auto-detection on when the flags enable nothing, which is why the row
    // without flags still finds "{x}". The same call with false, at the end of this test, yields
    // no syntax at all.
    const PlaceholderOptions o = syntaxes_from_gettext_flags({}, c.flags, true);
    EXPECT_EQ(render(detect_placeholder_occurrences(c.text, o)), c.want) << c.text;
  }
  // Mustache disabled under auto-detection: "{{" is skipped whole.
  PlaceholderOptions o = syntaxes_from_gettext_flags({}, {}, true);
  // Python braces stay enabled here, yet the inner "{x}" must not be reported, because the pair is
  // skipped as a unit even when no one may claim it.
  o.disabled.push_back(PlaceholderSyntax::Mustache);
  EXPECT_EQ(render(detect_placeholder_occurrences("{{x}}", o)), "");
  // With no syntax at all nothing is found.
  EXPECT_EQ(
      render(detect_placeholder_occurrences("{x} %d", syntaxes_from_gettext_flags({}, {}, false))),
      "");
}

// The four limits share one type and are filled by position, so swapping two numbers in a row
// still compiles and tests something else. The expected string holds either occurrences or an
// "error: " message.
struct LimitCase {
  const char* text;
  std::vector<std::string> syntaxes;
  std::uint64_t input, occurrences, bytes, nesting;
  const char* want;
};

// A limit is the largest value allowed: "{abc}" passes at 5 bytes, and two "%d" pass where a third
// turns the whole result into an error. Length counts from the placeholder, so the "x " before it
// is free. For an unclosed bracket the limit applies to the bytes after the opener: "{aaaa" has
// four and quietly gives nothing at limit 4, "{aaaaa" has five and fails. Bracket errors name the
// opening bracket, hence byte 1 for "${a{b}}". A Mustache comment is held to the limit too, though
// it never yields an occurrence.
TEST(PlaceholderDispatch, LimitsAtAndPastTheirBoundaries) {
  // Far larger than any text in the table, so a row that uses it for three limits tests the fourth
  // alone.
  const std::uint64_t big = 1 << 20;
  const LimitCase cases[] = {
      {"", {}, 0, big, big, big, ""},
      {"abcde", {}, 5, big, big, big, ""},
      {"abcdef", {}, 5, big, big, big, "error: placeholder input is 6 bytes; limit is 5"},
      {"%d %d",
       {"c"},
       big,
       2,
       big,
       big,
       "c-printf value integer @0 0-2 %d | c-printf value integer @1 3-5 %d"},
      {"%d %d %d", {"c"}, big, 2, big, big, "error: placeholder occurrence limit 2 exceeded"},
      {"{abc}", {}, big, big, 5, big, "python-brace value any abc 0-5 [1-4] {abc}"},
      {"{abcd}", {}, big, big, 4, big, "error: placeholder at byte 0 exceeds the 4-byte limit"},
      {"x {abcd}", {}, big, big, 5, big, "error: placeholder at byte 2 exceeds the 5-byte limit"},
      {"x {abc}", {}, big, big, 5, big, "python-brace value any abc 2-7 [3-6] {abc}"},
      // The bracket scan itself stops past the limit even when nothing would close.
      {"{aaaaa", {}, big, big, 4, big, "error: placeholder at byte 0 exceeds the 4-byte limit"},
      {"{aaaa", {}, big, big, 4, big, ""},
      {"%(abcdefgh)s",
       {"python-format"},
       big,
       big,
       11,
       big,
       "error: placeholder at byte 0 exceeds the 11-byte limit"},
      {"{a{b}}",
       {"python-brace"},
       big,
       big,
       big,
       1,
       "error: placeholder at byte 0 exceeds the nesting limit 1"},
      {"{a}", {"python-brace"}, big, big, big, 1, "python-brace value any a 0-3 [1-2] {a}"},
      {"${a{b}}",
       {"shell"},
       big,
       big,
       big,
       1,
       "error: placeholder at byte 1 exceeds the nesting limit 1"},
      {"\\(f(x))",
       {"swift"},
       big,
       big,
       big,
       1,
       "error: placeholder at byte 1 exceeds the nesting limit 1"},
      {"\\(abcd",
       {"swift"},
       big,
       big,
       3,
       big,
       "error: placeholder at byte 1 exceeds the 3-byte limit"},
      {"\\(abc", {"swift"}, big, big, 3, big, ""},
      {"{{abc}}", {}, big, big, 7, big, "mustache value any abc 0-7 [2-5] {{abc}}"},
      {"{{abcd}}", {}, big, big, 7, big, "error: placeholder at byte 0 exceeds the 7-byte limit"},
      {"{{! a comment }}",
       {},
       big,
       big,
       8,
       big,
       "error: placeholder at byte 0 exceeds the 8-byte limit"},
  };
  for (const LimitCase& c : cases) {
    PlaceholderOptions o = options_for(c.syntaxes);
    o.max_input_bytes = c.input;
    o.max_occurrences = c.occurrences;
    o.max_placeholder_bytes = c.bytes;
    o.max_nesting = c.nesting;
    EXPECT_EQ(render(detect_placeholder_occurrences(c.text, o)), c.want) << c.text;
  }
}

// The bracket matcher must give, for every query sequence, exactly what the plain scan gives.
TEST(PlaceholderDispatch, BracketMatcherAgreesWithThePlainScan) {
  using placeholder_detail::BracketMatcher;
  using placeholder_detail::BracketResult;
  // The standard fixes the output of mt19937 for a given seed, and plain remainders avoid the
  // library-dependent distributions, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // Braces and apostrophes are repeated to make them more likely than letters. The size used below
  // is reduced by one so that the terminating zero is never drawn.
  const char alphabet[] = "{{{}}}''\"\\ab";
  for (int round = 0; round < 4000; ++round) {
    const std::size_t len = rng() % 40;
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    const std::uint64_t bytes = 1 + rng() % 30;
    const std::uint64_t nesting = rng() % 5;
    // One matcher serves all queries of a round, so anything it remembers from an earlier offset
    // is tested as well. A new one per query would miss such errors.
    BracketMatcher matcher(text, '{', '}', bytes, nesting);
    for (std::size_t o = 0; o < text.size(); ++o) {
      // About a quarter of the opening braces are skipped at random, so the matcher also meets
      // query sequences with gaps.
      if (text[o] != '{' || rng() % 4 == 0) continue;
      std::size_t stop;
      const BracketResult want =
          BracketMatcher::direct_scan(text, o, '{', '}', bytes, nesting, &stop);
      const BracketResult got = matcher.scan(o);
      ASSERT_EQ(got.kind, want.kind)
          << text << " at " << o << " limits " << bytes << "/" << nesting;
      // The closing position is compared only when a closing bracket was found; for other kinds
      // the test makes no demand on it.
      if (want.kind == BracketResult::Close) {
        ASSERT_EQ(got.close, want.close) << text << " at " << o;
      }
    }
  }
}

}  // namespace
}  // namespace zorva
