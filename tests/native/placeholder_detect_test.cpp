// Detection tables, one per family: (syntaxes, text) -> occurrences rendered as
// "syntax role type key start-end [key span] text", joined by " | ".
#include <gtest/gtest.h>

#include "placeholder_test_util.hpp"

namespace zorva {
namespace {

using testing_util::detect;

// Short texts go through the placeholder detector and the rendered result is compared with an
// expected string, character for character. The tests differ in the group of syntaxes they cover;
// they hand their rows to run_table, which calls detect for one row after another. Positions are
// byte offsets with an exclusive end, so "%lld" spans 0-4. A placeholder with no name or number of
// its own gets a key such as @0, counted from zero. An empty expected string means that nothing
// may be found, so rejected forms are pinned down as firmly as accepted ones.
struct Case {
  std::vector<std::string> syntaxes;  // empty: auto-detection
  std::string text;
  std::string expected;
};

// A row puts the syntaxes first while detect takes the text first, so the two swap places in the
// call. A mismatch is recorded with EXPECT and the loop goes on, so one run reports all failing
// rows of a table.
void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Failures from all tables are raised at the same source line, so the label and the text are
    // what identify the row. Two syntaxes give "handlebars,mustache," and auto-detection leaves
    // the brackets empty.
    std::string label;
    for (const auto& s : c.syntaxes) label += s + ",";
    EXPECT_EQ(detect(c.text, c.syntaxes), c.expected)
        << "syntaxes [" << label << "] text «" << c.text << "»";
  }
}

// The same conversion can differ by syntax: "%q" is a string in C and Lua, and "%n" is a pointer
// in C but nothing in D. Auto-detection is stricter than a named syntax: "% d" and "%n" count for
// C but are ignored when the list is empty. "%%" is consumed as a pair, so "%%d" does not leave a
// "%d" behind. An explicit argument number does not advance the keyless counter, hence @0 for the
// second item of "%1$s %s". In "\xC3\xA9 %d" the letter takes two bytes and the space one, so the
// span starts at 3.
TEST(PlaceholderDetect, Printf) {
  run_table({
      {{"c"}, "%lld", "c-printf value integer @0 0-4 %lld"},
      {{"c"}, "%-10.3f", "c-printf value float @0 0-7 %-10.3f"},
      {{"c"}, "%*d", "c-printf value integer @0 0-3 %*d"},
      {{"c"}, "%1$s", "c-printf value string 1 0-4 [1-2] %1$s"},
      {{"c"}, "%n", "c-printf value pointer @0 0-2 %n"},
      {{"c"}, "%p", "c-printf value pointer @0 0-2 %p"},
      {{"c"}, "% d", "c-printf value integer @0 0-3 % d"},
      {{"c"}, "%q", "c-printf value string @0 0-2 %q"},
      {{"c"}, "%r", ""},
      {{"c"}, "50%", ""},
      {{"c"}, "%s %s", "c-printf value string @0 0-2 %s | c-printf value string @1 3-5 %s"},
      {{"c"},
       "%1$s %s",
       "c-printf value string 1 0-4 [1-2] %1$s | c-printf value string @0 5-7 %s"},
      {{"c"}, "100%% done", ""},
      {{"c"}, "%%d", ""},
      {{"c"}, "\xC3\xA9 %d", "c-printf value integer @0 3-5 %d"},
      {{}, "% d", ""},
      {{}, "%n", ""},
      {{}, "%S", "c-printf value string @0 0-2 %S"},
      {{"python-format"}, "%(name)s", "python-percent value string name 0-8 [2-6] %(name)s"},
      {{"python-format"}, "%(na me)s", ""},
      {{"python-format"}, "%(name", ""},
      {{"python-format"}, "%(name)", ""},
      {{"python-format"},
       "%(a)s%(b)d",
       "python-percent value string a 0-5 [2-3] %(a)s | python-percent value integer b 5-10 [7-8] "
       "%(b)d"},
      {{"ruby-format"}, "%{name}", "ruby-format value any name 0-7 [2-6] %{name}"},
      {{"ruby-format"}, "%<n>d", "ruby-format value integer n 0-5 [2-3] %<n>d"},
      {{"ruby-format"}, "%{}", ""},
      {{"go-format"}, "%[2]d", "go-format value integer 2 0-5 [2-3] %[2]d"},
      {{"go-format"}, "%[]d", "go-format value integer @0 0-4 [2-2] %[]d"},
      {{"go-format"}, "%[x]d", ""},
      {{"go-format"}, "%v", "go-format value any @0 0-2 %v"},
      {{"go-format"}, "%T", "go-format value date @0 0-2 %T"},
      {{"java-printf-format"}, "%tY", "java-formatter value date @0 0-3 %tY"},
      {{"java-printf-format"}, "%TH", "java-formatter value date @0 0-3 %TH"},
      {{"java-printf-format"}, "%<s", "java-formatter value string @0 0-3 %<s"},
      {{"java-printf-format"}, "%1$tB", "java-formatter value date 1 0-5 [1-2] %1$tB"},
      {{"javascript-format"}, "%j", "javascript-printf value string @0 0-2 %j"},
      {{"javascript-format"}, "%i", ""},
      {{"d-format"}, "%Z", "d-format value any @0 0-2 %Z"},
      {{"d-format"}, "%n", ""},
      {{"lua-format"}, "%q", "lua-printf value string @0 0-2 %q"},
      {{"modula2-format"}, "%f", ""},
      {{"objc"}, "%@", "objective-c-printf value string @0 0-2 %@"},
      {{"c"}, "%td", "c-printf value integer @0 0-3 %td"},
  });
}

// These families share the percent sign but end in different places. Object Pascal takes a colon
// only after an index, so "%0:s" is one directive while "%x:d" stops after "%x". Markup directives
// use up keyless numbers too: the closing quote in "%<x%>" is @1. Boost needs the closing percent
// sign, so "%1" alone fails there but is complete for Qt. Qt reads "%10" as argument 10, whereas
// Smalltalk takes a single digit and reports "%1" from "%12". "%n" belongs to qt-plural, where it
// is a count selector, and not to qt-format.
TEST(PlaceholderDetect, ObjectPascalCompilerBoostQt) {
  run_table({
      {{"object-pascal"}, "%0:s", "object-pascal value string 0 0-4 [1-2] %0:s"},
      {{"object-pascal"}, "%-10.2f", "object-pascal value float @0 0-7 %-10.2f"},
      {{"object-pascal"}, "%d", "object-pascal value integer @0 0-2 %d"},
      {{"object-pascal"}, "%D", ""},
      {{"object-pascal"}, "%1:", ""},
      {{"object-pascal"}, "%x:d", "object-pascal value integer @0 0-2 %x"},
      {{"object-pascal"}, "%m", "object-pascal value any @0 0-2 %m"},
      {{"gcc-internal"}, "%qs", "gcc-internal value string @0 0-3 %qs"},
      {{"gcc-internal"},
       "%<x%>",
       "gcc-internal markup any @0 0-2 %< | gcc-internal markup any @1 3-5 %>"},
      {{"gcc-internal"}, "%lu", "gcc-internal value integer @0 0-3 %lu"},
      {{"gcc-internal"}, "%.*s", "gcc-internal value string @0 0-4 %.*s"},
      {{"gcc-internal"}, "%+#D", "gcc-internal value any @0 0-4 %+#D"},
      {{"gcc-internal"},
       "%r%R",
       "gcc-internal markup any @0 0-2 %r | gcc-internal markup any @1 2-4 %R"},
      {{"gcc-internal"}, "%k", ""},
      {{"gfc-internal"}, "%ld", "gfc-internal value integer @0 0-3 %ld"},
      {{"gfc-internal"}, "%L", "gfc-internal value any @0 0-2 %L"},
      {{"gfc-internal"}, "%f", ""},
      {{"boost"}, "%1%", "boost value any 1 0-3 [1-2] %1%"},
      {{"boost"}, "%12%", "boost value any 12 0-4 [1-3] %12%"},
      {{"boost"}, "%1 ", ""},
      {{"boost"}, "%1", ""},
      {{"qt-format"}, "%1", "qt-arg value any 1 0-2 [1-2] %1"},
      {{"qt-format"}, "%L1", "qt-arg value any 1 0-3 [2-3] %L1"},
      {{"qt-format"}, "%10", "qt-arg value any 10 0-3 [1-3] %10"},
      {{"qt-format"}, "%0", "qt-arg value any 0 0-2 [1-2] %0"},
      {{"qt-format"}, "%n", ""},
      {{"qt-plural"}, "%n", "qt-plural selector count n 0-2 [1-2] %n"},
      {{"qt-plural"}, "%Ln", "qt-plural selector count n 0-3 [2-3] %Ln"},
      {{"smalltalk"}, "%12", "smalltalk value any 1 0-2 [1-2] %1"},
      {{"ycp"}, "%0", ""},
      {{}, "%1 of %2", "qt-arg value any 1 0-2 [1-2] %1 | qt-arg value any 2 6-8 [7-8] %2"},
  });
}

// The occurrence spans all delimiters, while the key span leaves out sigils and padding: "{{
// user.name }}" covers 0-15 but its key is 3-12. Sections, inverted sections and partials are
// markup; comments and a tag with two words, such as "{{#each items}}", give nothing. A surplus
// closing brace stays outside, so "{{name}}}" still ends at 8. When Handlebars and Mustache are
// both enabled, the first one listed claims the tag.
TEST(PlaceholderDetect, Mustache) {
  run_table({
      {{"mustache"}, "{{name}}", "mustache value any name 0-8 [2-6] {{name}}"},
      {{"mustache"}, "{{ user.name }}", "mustache value any user.name 0-15 [3-12] {{ user.name }}"},
      {{"mustache"}, "{{{raw}}}", "mustache value any raw 0-9 [3-6] {{{raw}}}"},
      {{"mustache"}, "{{&raw}}", "mustache value any raw 0-8 [3-6] {{&raw}}"},
      {{"mustache"}, "{{#items}}", "mustache markup any items 0-10 [3-8] {{#items}}"},
      {{"mustache"}, "{{/items}}", "mustache markup any items 0-10 [3-8] {{/items}}"},
      {{"mustache"}, "{{^empty}}", "mustache markup any empty 0-10 [3-8] {{^empty}}"},
      {{"mustache"}, "{{>partial}}", "mustache markup any partial 0-12 [3-10] {{>partial}}"},
      {{"mustache"}, "{{! note }}", ""},
      {{"mustache"}, "{{#each items}}", ""},
      {{"mustache"}, "{{name}}}", "mustache value any name 0-8 [2-6] {{name}}"},
      {{"mustache"}, "{{}}", ""},
      {{"handlebars", "mustache"}, "{{x}}", "handlebars value any x 0-5 [2-3] {{x}}"},
      {{}, "{{count}}", "mustache value any count 0-9 [2-7] {{count}}"},
      // No mustache syntax: the doubled brace is skipped whole.
      {{"python-brace"}, "{{name}}", ""},
      // A mustache miss leaves the second brace to the single-brace scanners.
      {{"mustache", "python-brace"}, "{{a}", "python-brace value any a 1-4 [2-3] {a}"},
  });
}

// The two syntaxes overlap at "{$x}" but differ on white space: Fluent accepts "{ $x }", while
// MessageFormat 2 rejects "{$ x}". A vertical tab does not count as white space for Fluent. In
// MessageFormat 2 the annotation decides the type, so ":number" gives number, ":datetime" gives
// date and ":string" stays any. A Fluent select expression is one selector that runs to its own
// closing brace at 32; the inner "{a}" and "{b}" are not reported separately.
TEST(PlaceholderDetect, MessageFormat2AndFluent) {
  run_table({
      {{"mf2"},
       "{#b}x{/b}",
       "unicode-message-format-2 markup any b 0-4 [2-3] {#b} | unicode-message-format-2 markup any "
       "b 5-9 [7-8] {/b}"},
      {{"mf2"}, "{$}", ""},
      {{"mf2"}, "{$ x}", ""},
      {{"mf2"}, "{$x @attr}", "unicode-message-format-2 value any x 0-10 [2-3] {$x @attr}"},
      {{"mf2"}, "{$n :number}", "unicode-message-format-2 value number n 0-12 [2-3] {$n :number}"},
      {{"mf2"},
       "{$d :datetime}",
       "unicode-message-format-2 value date d 0-14 [2-3] {$d :datetime}"},
      {{"mf2"}, "{$x :string}", "unicode-message-format-2 value any x 0-12 [2-3] {$x :string}"},
      {{"fluent"}, "{$x}", "fluent value any x 0-4 [2-3] {$x}"},
      {{"fluent"}, "{ $x }", "fluent value any x 0-6 [3-4] { $x }"},
      {{"fluent"},
       "{ $x -> [one] {a} *[other] {b} }",
       "fluent selector any x 0-32 [3-4] { $x -> [one] {a} *[other] {b} }"},
      {{"fluent"}, "{\v$x}", ""},
      {{"fluent"}, "{ NUMBER($x) }", ""},
      {{"fluent"}, "{ -term }", ""},
      {{}, "{ $x }", "fluent value any x 0-6 [3-4] { $x }"},
  });
}

// The second argument decides type and role: "number" gives a number value, "plural" a number
// selector and "select" a selector of type any. The role depends on case, since "PLURAL" still has
// type number but is reported as a value. The span runs over nested branches, so the plural
// example ends at 41 and its "{# item}" parts yield nothing of their own. A colon may be part of a
// name, as in "{a:b}", but an apostrophe or an exclamation mark makes the text no placeholder.
TEST(PlaceholderDetect, Message) {
  run_table({
      {{"java-format"}, "{0}", "java-message-format value any 0 0-3 [1-2] {0}"},
      {{"icu"},
       "{ count , number }",
       "icu-message-format-1 value number count 0-18 [2-7] { count , number }"},
      {{"icu"},
       "{n, plural, one {# item} other {# items}}",
       "icu-message-format-1 selector number n 0-41 [1-2] {n, plural, one {# item} other {# "
       "items}}"},
      {{"icu"},
       "{g, select, male {he} other {they}}",
       "icu-message-format-1 selector any g 0-35 [1-2] {g, select, male {he} other {they}}"},
      {{"icu"},
       "{n, PLURAL, one {a}}",
       "icu-message-format-1 value number n 0-20 [1-2] {n, PLURAL, one {a}}"},
      {{"icu"},
       "{d, date, short}",
       "icu-message-format-1 value date d 0-16 [1-2] {d, date, short}"},
      {{"icu"}, "{it's}", ""},
      {{"icu"}, "{a:b}", "icu-message-format-1 value any a:b 0-5 [1-4] {a:b}"},
      {{"icu"}, "{a!b}", ""},
  });
}

// Empty braces are a keyless argument in Python but nothing in .NET. The key ends where a
// conversion, alignment or format part begins: "{name!s}" has key span 1-5 and "{0,10}" has 1-2. A
// colon inside square brackets does not start a format part, so the key of "{a[:]}" is "a[:]".
// Nested braces in the format part belong to the outer placeholder, which is why "{x:{width}}" is
// one item of 11 bytes. With Python alone, "${name}" is not taken as a brace placeholder. The last
// row shows that Python and C number their keyless items separately: the second "{}" is @1
// although "%d" stands between them.
TEST(PlaceholderDetect, Brace) {
  run_table({
      {{"python-brace"}, "{}", "python-brace value any @0 0-2 {}"},
      {{"dotnet"}, "{}", ""},
      {{"perl-brace"}, "{ }", ""},
      {{"dotnet"}, "{0:yyyy-MM-dd}", "dotnet-composite value integer 0 0-14 [1-2] {0:yyyy-MM-dd}"},
      {{"python-brace"}, "{:.2f}", "python-brace value number @0 0-6 {:.2f}"},
      {{"python-brace"}, "{name!s}", "python-brace value string name 0-8 [1-5] {name!s}"},
      {{"dotnet"}, "{0,10}", "dotnet-composite value any 0 0-6 [1-2] {0,10}"},
      {{"python-brace"}, "{a[0].b}", "python-brace value any a[0].b 0-8 [1-7] {a[0].b}"},
      {{"python-brace"}, "{a[:]}", "python-brace value any a[:] 0-6 [1-5] {a[:]}"},
      {{"python-brace"}, "{x:{width}}", "python-brace value integer x 0-11 [1-2] {x:{width}}"},
      {{"python-brace"}, "{'a}'}", ""},
      {{"python-brace"}, "{'a'}", "python-brace value any 'a' 0-5 [1-4] {'a'}"},
      {{"python-brace"}, "{ name }", "python-brace value any name 0-8 [2-6] { name }"},
      {{"python-brace"}, "{a b}", ""},
      {{"python-brace"}, "{0:%}", "python-brace value number 0 0-5 [1-2] {0:%}"},
      {{"python-brace"}, "${name}", ""},
      {{"rust-format"}, "{:>10}", "rust-format value any @0 0-6 {:>10}"},
      {{"c++-format"}, "{0:X}", "cxx-std-format value integer 0 0-5 [1-2] {0:X}"},
      {{"python-brace", "c"},
       "{} %d {}",
       "python-brace value any @0 0-2 {} | c-printf value integer @0 3-5 %d | python-brace value "
       "any @1 6-8 {}"},
  });
}

// The ECMAScript scanner takes a dotted name and refuses "${a + b}", which the shell scanner then
// accepts with "a" as its key. A shell name ends at the first character that cannot belong to it,
// so "$HOME/bin" stops at 5 and the two-byte letter after "$h" is left out. Swift keeps a whole
// expression as key with the padding trimmed, and balances inner parentheses: "\(f(x))" ends at
// the second closing one. In these literals the doubled backslash is one byte of text. "~~" is
// consumed as a pair, so "~~a" hides no "~a".
TEST(PlaceholderDetect, DollarSwiftTilde) {
  run_table({
      {{"javascript-template"},
       "${user.name}",
       "ecmascript-template value any user.name 0-12 [2-11] ${user.name}"},
      {{"javascript-template"}, "${ a }", "ecmascript-template value any a 0-6 [3-4] ${ a }"},
      {{"javascript-template"}, "${a + b}", ""},
      {{"javascript-template"}, "${a[0]}", ""},
      {{"javascript-template"}, "${}", ""},
      {{"shell"}, "${HOME:-/tmp}", "shell-parameter value any HOME 0-13 [2-6] ${HOME:-/tmp}"},
      {{"shell"}, "$HOME/bin", "shell-parameter value any HOME 0-5 [1-5] $HOME"},
      {{"shell"}, "$1 $$ ${#list}", ""},
      {{"shell"}, "$h\xC3\xA9", "shell-parameter value any h 0-2 [1-2] $h"},
      {{"javascript-template", "shell"},
       "${a + b}",
       "shell-parameter value any a 0-8 [2-3] ${a + b}"},
      {{}, "${name}", "ecmascript-template value any name 0-7 [2-6] ${name}"},
      {{"swift"}, "\\(name)", "swift-interpolation value any name 0-7 [2-6] \\(name)"},
      {{"swift"}, "\\( a + b )", "swift-interpolation value any a + b 0-10 [3-8] \\( a + b )"},
      {{"swift"}, "\\(f(x))", "swift-interpolation value any f(x) 0-7 [2-6] \\(f(x))"},
      {{"swift"}, "\\()", ""},
      {{"swift"}, "\\(", ""},
      {{"scheme"}, "~a", "scheme value string @0 0-2 ~a"},
      {{"scheme"}, "~D", "scheme value integer @0 0-2 ~D"},
      {{"lisp"}, "~10,2F", "lisp value float @0 0-6 ~10,2F"},
      {{"lisp"}, "~:[", "lisp value any @0 0-3 ~:["},
      {{"librep"}, "~{", "librep value any @0 0-2 ~{"},
      {{"scheme"}, "~% ~&", ""},
      {{"scheme"}, "~~a", ""},
      {{"lisp", "scheme"}, "~s", "lisp value string @0 0-2 ~s"},
  });
}

// With an empty list, several families are found in one text and listed by position. A percent
// sign inside a word that looks like an address or path is taken as URL escaping: "/docs%20x" and
// "search?q=a%20b" give nothing, while "docs%20d" is a directive with width 20. Leading quotes and
// brackets do not hide a path, as in the row starting with a parenthesis and a quote. Naming a
// syntax switches this filter off, so "/docs%20d" is found for C.
TEST(PlaceholderDetect, AutoDetection) {
  run_table({
      {{}, "", ""},
      {{},
       "Hello {name}, you have %d new {{count}} items",
       "python-brace value any name 6-12 [7-11] {name} | c-printf value integer @0 23-25 %d | "
       "mustache value any count 30-39 [32-37] {{count}}"},
      {{}, "{} and {}", "python-brace value any @0 0-2 {} | python-brace value any @1 7-9 {}"},
      {{}, "see /docs%20x", ""},
      {{}, "go to http://x.org/a%20b", ""},
      {{}, "search?q=a%20b", ""},
      {{}, "page#a%20b", ""},
      {{}, "(\"/docs%20x", ""},
      // The word is the one the sign belongs to: after white space it is empty.
      {{}, "see /docs %20x", "c-printf value integer @0 10-14 %20x"},
      {{}, "is it a?b %20d", "c-printf value integer @0 10-14 %20d"},
      {{}, "/a%20b%20c%41", ""},
      {{}, "x\xE2\x80\x83/a%20d", ""},  // an em space separates words too
      {{}, "rate %20d", "c-printf value integer @0 5-9 %20d"},
      {{}, "docs%20d", "c-printf value integer @0 4-8 %20d"},
      {{}, "\"' %20d", "c-printf value integer @0 3-7 %20d"},
      {{"c"}, "/docs%20d", "c-printf value integer @0 5-9 %20d"},  // only with auto-detection
      {{}, "Hi {name}", "python-brace value any name 3-9 [4-8] {name}"},
  });
}

}  // namespace
}  // namespace zorva
