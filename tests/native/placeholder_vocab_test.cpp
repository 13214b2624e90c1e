// Names, aliases, gettext flag words and lines, classifiers, error messages and the Unicode
// helpers.
#include <gtest/gtest.h>

#include "zorva/common/unicode.hpp"
#include "zorva/placeholder/placeholder.hpp"

namespace zorva {
namespace {

using S = PlaceholderSyntax;
using V = PlaceholderValueType;

// Rows are looked up by the enum's numeric value, so the table must follow the declaration order
// of PlaceholderSyntax. A syntax inserted in the middle shifts the rows after it, and one added at
// the end without a row here leaves a null pointer in the array.
TEST(PlaceholderVocab, EverySyntaxHasItsNameAndFamily) {
  // Serialized names parse back to their own code, and families follow the fixed table.
  const char* families[kPlaceholderSyntaxCount] = {
      "printf",   "printf",   "printf",   "brace",    "printf",   "brace",      "message",
      "printf",   "message",  "message2", "brace",    "printf",   "ecmascript", "brace",
      "printf",   "printf",   "printf",   "printf",   "printf",   "printf",     "object-pascal",
      "printf",   "printf",   "printf",   "qt",       "qt",       "qt",         "qt",
      "boost",    "printf",   "printf",   "brace",    "tilde",    "tilde",      "printf",
      "tilde",    "qt",       "fluent",   "mustache", "mustache", "shell",      "swift",
      "compiler", "compiler", "qt"};
  for (std::size_t i = 0; i < kPlaceholderSyntaxCount; ++i) {
    const auto s = static_cast<S>(i);
    // A round trip: the code's own name must parse back to the same code. This also catches two
    // syntaxes sharing one name, since a shared name can parse to only one of them.
    auto parsed = parse_placeholder_syntax(syntax_name(s));
    ASSERT_TRUE(parsed.ok()) << syntax_name(s);
    EXPECT_EQ(parsed.value(), s);
    EXPECT_EQ(family_name(family_of(s)), families[i]) << syntax_name(s);
  }
}

// Names are matched after trimming and without regard to case, and an underscore works like a
// hyphen: " Python_Format " is read as python-format. Short forms such as "c" and "ICU" are
// accepted next to the gettext-style words.
TEST(PlaceholderVocab, NameParsing) {
  const std::pair<const char*, S> cases[] = {
      {"PRINTF", S::CPrintf},
      {"c_format", S::CPrintf},
      {"\tc\n", S::CPrintf},
      {" Python_Format ", S::PythonPercent},
      {"C++-Format", S::CxxStdFormat},
      {"ICU", S::IcuMessageFormat1},
      {"modula-2-format", S::Modula2Printf},
      {"kuit", S::KdeKuit},
      {"sh-format", S::ShellParameter},
      {"swift", S::SwiftInterpolation},
      {"javascript-template", S::EcmascriptTemplate},
      {"\xE2\x80\x83mf2\xC2\xA0", S::UnicodeMessageFormat2},  // Unicode white space trimmed
  };
  for (const auto& [name, want] : cases) {
    auto r = parse_placeholder_syntax(name);
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(r.value(), want) << name;
  }
  // Near misses stay unknown. "c-printf" is a name, but adding "-format" to it does not give
  // another, and a "no-" prefix is not stripped here. "modula-2" and "c++" are refused although
  // syntax_from_gettext_flag accepts both, so the two lookups must not be merged.
  for (const char* unknown : {"c-printf-format", "no-c-format", "modula-2", "", "c++"}) {
    auto r = parse_placeholder_syntax(unknown);
    ASSERT_FALSE(r.ok()) << unknown;
    EXPECT_EQ(r.error().kind, PlaceholderErrorKind::UnknownSyntax);
    // The error carries the text as the caller wrote it, not the normalized form used for the
    // lookup.
    EXPECT_EQ(r.error().text, unknown);
  }
  // The outer spaces survive in the message and the inner quote is escaped, so a user can see
  // exactly which text was refused.
  EXPECT_EQ(format_placeholder_error(parse_placeholder_syntax(" c\"x ").error()),
            "unknown placeholder syntax \" c\\\"x \"");
}

// A flag word matches with or without its "-format" ending, but "-format" alone is nothing. The
// match is exact in case, and names that only parse_placeholder_syntax knows, such as swift, give
// no value. An unrelated flag like "fuzzy" is a plain nullopt, not an error.
TEST(PlaceholderVocab, GettextWords) {
  const std::pair<const char*, std::optional<S>> cases[] = {
      {"c-format", S::CPrintf},
      {"c", S::CPrintf},
      {"c++-format", S::CxxStdFormat},
      {"c++", S::CxxStdFormat},
      {"python-brace-format", S::PythonBrace},
      {"modula-2", S::Modula2Printf},
      {"sh", S::ShellParameter},
      {"-format", std::nullopt},
      {"cxx-printf", std::nullopt},
      {"swift-format", std::nullopt},
      {"fuzzy", std::nullopt},
      {"C-format", std::nullopt},  // the caller lower-cases
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(syntax_from_gettext_flag(word), want) << word;
}

// Flag words are split at commas and white space and applied in order. "c-format no-c-format"
// first enables C and then takes it out again, leaving it only in disabled. The reverse order
// leaves C in both lists. "possible-" and "pass-" enable like the plain word, while "no-possible-"
// changes nothing.
TEST(PlaceholderVocab, FlagLines) {
  struct Case {
    std::vector<S> explicit_syntaxes;
    std::vector<std::string> lines;
    bool auto_requested;
    std::vector<S> enabled;
    std::vector<S> disabled;
    // Holds only when the caller asked for detection and no syntax ended up enabled. A disabled
    // syntax alone does not turn detection off, as the "no-c-format" row shows.
    bool auto_detect;
  };
  // Explicit syntaxes go through the same lists: the duplicate CPrintf is stored once, and the
  // Boost row shows a flag line removing a syntax that the caller named explicitly. Words such as
  // "Range:" and "0..5" are skipped without an error.
  const Case cases[] = {
      {{}, {}, true, {}, {}, true},
      {{S::CPrintf, S::CPrintf}, {}, true, {S::CPrintf}, {}, false},
      {{}, {"fuzzy, c-format"}, true, {S::CPrintf}, {}, false},
      {{}, {"c-format no-c-format"}, true, {}, {S::CPrintf}, true},
      {{}, {"no-c-format c-format"}, true, {S::CPrintf}, {S::CPrintf}, false},
      {{}, {"no-c-format"}, true, {}, {S::CPrintf}, true},
      {{}, {"possible-python-format"}, true, {S::PythonPercent}, {}, false},
      {{}, {"pass-python-format"}, true, {S::PythonPercent}, {}, false},
      {{}, {"no-possible-python-format"}, true, {}, {}, true},
      {{}, {"c-format,python-brace-format"}, true, {S::CPrintf, S::PythonBrace}, {}, false},
      {{}, {"C-Format\tRange: 0..5\r\nQT-format"}, false, {S::CPrintf, S::QtArg}, {}, false},
      {{},
       {"\xC2\xA0"
        "c-format"},
       true,
       {S::CPrintf},
       {},
       false},
      {{S::Boost}, {"no-boost-format", "lisp-format"}, true, {S::Lisp}, {S::Boost}, false},
      {{}, {}, false, {}, {}, false},
  };
  for (const Case& c : cases) {
    const PlaceholderOptions o =
        syntaxes_from_gettext_flags(c.explicit_syntaxes, c.lines, c.auto_requested);
    // Rows without lines have an empty label, so c.lines[0] is never read from an empty vector.
    std::string label = c.lines.empty() ? std::string() : c.lines[0];
    EXPECT_EQ(o.enabled, c.enabled) << label;
    EXPECT_EQ(o.disabled, c.disabled) << label;
    EXPECT_EQ(o.auto_detect, c.auto_detect) << label;
    // The limits are the same for each row, because flag lines choose syntaxes and do not touch
    // the sizes. The first is 64 MiB (64 * 1024 * 1024) and the placeholder limit is 64 KiB.
    EXPECT_EQ(o.max_input_bytes, 67108864u);
    EXPECT_EQ(o.max_occurrences, 4096u);
    EXPECT_EQ(o.max_placeholder_bytes, 65536u);
    EXPECT_EQ(o.max_nesting, 64u);
  }
  // The short overload takes one flag line and no explicit syntaxes.
  EXPECT_EQ(syntaxes_from_gettext_flags("c-format, fuzzy", true).enabled,
            std::vector<S>{S::CPrintf});
}

// Each classifier falls back to Any for input it does not know, so an unknown conversion is not an
// error at this level.
TEST(PlaceholderVocab, Classifiers) {
  const std::pair<char, V> letters[] = {
      {'s', V::String},  {'@', V::String},  {'j', V::String},    {'f', V::Float}, {'A', V::Float},
      {'d', V::Integer}, {'X', V::Integer}, {'c', V::Character}, {'T', V::Date},  {'n', V::Pointer},
      {'p', V::Pointer}, {'y', V::Any},     {'z', V::Any},       {'b', V::Any},   {'%', V::Any}};
  for (const auto& [c, v] : letters) EXPECT_EQ(letter_value_type(c), v) << c;
  // Tilde directives have their own table: 'a' is a string here, while 'A' is a float among the
  // printf letters above.
  const std::pair<char, V> tildes[] = {{'a', V::String},  {'S', V::String},    {'D', V::Integer},
                                       {'r', V::Integer}, {'c', V::Character}, {'F', V::Float},
                                       {'[', V::Any},     {'%', V::Any}};
  for (const auto& [c, v] : tildes) EXPECT_EQ(tilde_value_type(c), v) << c;
  // The word is trimmed, lower-cased and matched by its beginning: "times" counts as time and
  // "datetime" as date, but the shortened "dat" and "numbe" match nothing. "selectordinal" must be
  // told apart from "select", since the first takes a number and the second any value.
  const std::pair<const char*, V> words[] = {{"", V::Any},
                                             {"dat", V::Any},
                                             {"  NUMBER  ", V::Number},
                                             {"times", V::Time},
                                             {"datetime", V::Date},
                                             {"number, integer", V::Number},
                                             {"plural, one {a}", V::Number},
                                             {"selectordinal", V::Number},
                                             {"select, a {b}", V::Any},
                                             {"choice, 0#a", V::Any},
                                             {"numbe", V::Any}};
  for (const auto& [w, v] : words) EXPECT_EQ(message_format_value_type(w), v) << w;
}

// render() in the shared test helper prints role and value type names, so a changed spelling also
// changes its output.
TEST(PlaceholderVocab, Names) {
  EXPECT_EQ(role_name(PlaceholderRole::Precision), "precision");
  EXPECT_EQ(role_name(PlaceholderRole::Markup), "markup");
  EXPECT_EQ(value_type_name(V::Count), "count");
  EXPECT_EQ(value_type_name(V::Character), "character");
  EXPECT_EQ(family_name(PlaceholderFamily::Compiler), "compiler");
}

TEST(PlaceholderErrors, Messages) {
  using E = PlaceholderError;
  // Rows stand in the order of PlaceholderErrorKind, because the loop compares each row's position
  // with the error's kind. A new kind needs its row at the same position.
  const std::pair<E, const char*> cases[] = {
      {E::input_too_large(10, 5), "placeholder input is 10 bytes; limit is 5"},
      {E::reformed_output_too_large(70000, 65536),
       "reformed placeholder output exceeds the 65536-byte limit at 70000 bytes"},
      {E::occurrence_limit_exceeded(2), "placeholder occurrence limit 2 exceeded"},
      {E::placeholder_too_large(0, 4), "placeholder at byte 0 exceeds the 4-byte limit"},
      {E::nesting_limit_exceeded(7, 1), "placeholder at byte 7 exceeds the nesting limit 1"},
      {E::namespace_exhausted(), "could not allocate a collision-free placeholder token namespace"},
      {E::duplicate_tag_map_key("k"), "duplicate tag-map key \"k\""},
      {E::duplicate_code_part_reference("r"), "duplicate code-part reference \"r\""},
      {E::code_part_without_entry("r"), "code-part reference \"r\" has no tag-map entry"},
      {E::entry_without_code_part("k"), "tag-map entry \"k\" has no code-part reference"},
      {E::text_parts_mismatch(), "text parts do not reproduce the associated plain text"},
      {E::projection_metadata_present("k"),
       "tag-map entry \"k\" already contains Zorva placeholder projection metadata"},
      {E::invalid_projected_token("{X}"), "invalid projected placeholder token \"{X}\""},
      {E::sequence_mismatch(1, 2), "projected placeholder sequence expected 1, got 2"},
      {E::missing_original_text("k"), "runtime placeholder \"k\" has no exact original text"},
      {E::unknown_projected_token("t"),
       "translated target contains unknown projected placeholder token \"t\""},
      {E::repeated_projected_token("t"),
       "translated target repeats projected placeholder token \"t\""},
      {E::missing_projected_token("t"),
       "translated target is missing projected placeholder token \"t\""},
      {E::inline_token_order("t"),
       "translated target places projected inline token \"t\" in an invalid order"},
      {E::unknown_syntax("foo"), "unknown placeholder syntax \"foo\""},
      {E::signature_mismatch("v1|", "v1|x"),
       "candidate placeholder signature \"v1|\" is incompatible with query signature \"v1|x\""},
      {E::unmapped_target_placeholder("n", S::CPrintf),
       "target placeholder \"n\" (c-printf) does not map to the candidate source"},
      {E::incompatible_target_placeholder("n", S::PythonBrace),
       "target placeholder \"n\" (python-brace) has an incompatible role or value type"},
  };
  // Counts rows and doubles as the expected enum value: row 0 must be input_too_large with kind 0,
  // and so on. The last check then proves that no kind was left without a message.
  std::size_t kinds_seen = 0;
  for (const auto& [e, msg] : cases) {
    EXPECT_EQ(format_placeholder_error(e), msg);
    EXPECT_EQ(static_cast<std::size_t>(e.kind), kinds_seen++);
  }
  EXPECT_EQ(kinds_seen, kPlaceholderErrorKindCount);
}

TEST(UnicodeHelpers, DebugQuoting) {
  const std::pair<std::string, const char*> cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0\x01\x7f", 3), "\"\\0\\u{1}\\u{7f}\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"'", "\"'\""},
      {"\xC2\xA0", "\"\\u{a0}\""},        // no-break space
      {"\xCC\x81", "\"\\u{301}\""},       // combining acute accent
      {"\xE2\x80\x8B", "\"\\u{200b}\""},  // zero-width space (format character)
      {"\xFF", "\"\\x{ff}\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(debug_quoted(text), want);
}

// Numeric covers the Unicode groups Nd, Nl and No, not just ASCII digits, and the Arabic-Indic
// three is numeric without being alphabetic. The zero-width space is not white space, so trimming
// would leave it in place.
TEST(UnicodeHelpers, PropertiesAndDecoding) {
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_alphabetic(U'\u4E2D'));
  EXPECT_FALSE(is_alphabetic(U'\u0663'));
  EXPECT_TRUE(is_numeric(U'\u0663'));  // Arabic-Indic three (Nd)
  EXPECT_TRUE(is_numeric(U'\u2167'));  // Roman numeral eight (Nl)
  EXPECT_TRUE(is_numeric(U'\u00BD'));  // one half (No)
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
  // Only the ends are trimmed: the space between "a" and "b" stays.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(trim_white_space(" \t "), "");

  // Malformed input yields U+FFFD with length 1, whatever length the lead byte promised. A scanner
  // that advances by length therefore always moves on and looks at the next byte afresh; the
  // truncated "\xE2\x82" takes two steps, not one.
  const std::pair<std::string, DecodedChar> decodes[] = {
      {"A", {U'A', 1}},
      {"\xC3\xA9", {0xE9, 2}},
      {"\xE2\x82\xAC", {0x20AC, 3}},
      {"\xF0\x9F\x98\x80", {0x1F600, 4}},
      {"\xC0\x80", {0xFFFD, 1}},          // overlong
      {"\xED\xA0\x80", {0xFFFD, 1}},      // surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 1}},  // past U+10FFFF
      {"\xE2\x82", {0xFFFD, 1}},          // truncated
  };
  for (const auto& [bytes, want] : decodes) {
    const DecodedChar d = decode_utf8(bytes, 0);
    EXPECT_EQ(d.code_point, want.code_point);
    EXPECT_EQ(d.length, want.length);
  }
  std::string out;
  // One character for each UTF-8 length, 1 + 2 + 3 + 4 = 10 bytes, so each branch of the encoder
  // runs once.
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(is_valid_utf8(out));
  // A lead byte at the end with no continuation byte makes the whole string invalid.
  EXPECT_FALSE(is_valid_utf8("a\xC3"));
}

}  // namespace
}  // namespace zorva
