/*
 * Maps placeholder syntaxes to their names and families and back, and derives value types from
 * conversion letters and type text. Enum values index the name tables directly, so each table must
 * follow the order of its enum. A caller's syntax name is normalised and looked up in a hash table
 * built at compile time, while gettext flags are compared exactly against a separate list. The
 * value-type functions use no tables and serve the scanners.
 */
#include "zorva/placeholder/syntax.hpp"

#include <array>
#include <string>

#include "zorva/common/unicode.hpp"
#include "zorva/placeholder/error.hpp"

namespace zorva {
namespace {

using S = PlaceholderSyntax;
using F = PlaceholderFamily;

struct SyntaxInfo {
  std::string_view name;
  F family;
};

// Row i describes the enumerator with value i. syntax_name and family_of index by it, and
// build_name_table casts the index back to the enum, so a row in the wrong place would give wrong
// names in both directions. Missing rows at the end would compile as empty names.
constexpr std::array<SyntaxInfo, kPlaceholderSyntaxCount> kSyntaxes{{
    {"c-printf", F::Printf},
    {"objective-c-printf", F::Printf},
    {"cxx-printf", F::Printf},
    {"cxx-std-format", F::Brace},
    {"python-percent", F::Printf},
    {"python-brace", F::Brace},
    {"java-message-format", F::Message},
    {"java-formatter", F::Printf},
    {"icu-message-format-1", F::Message},
    {"unicode-message-format-2", F::Message2},
    {"dotnet-composite", F::Brace},
    {"javascript-printf", F::Printf},
    {"ecmascript-template", F::Ecmascript},
    {"rust-format", F::Brace},
    {"go-format", F::Printf},
    {"ruby-format", F::Printf},
    {"php-printf", F::Printf},
    {"shell-printf", F::Printf},
    {"awk-printf", F::Printf},
    {"lua-printf", F::Printf},
    {"object-pascal", F::ObjectPascal},
    {"modula2-printf", F::Printf},
    {"d-format", F::Printf},
    {"ocaml-printf", F::Printf},
    {"qt-arg", F::Qt},
    {"qt-plural", F::Qt},
    {"kde", F::Qt},
    {"kde-kuit", F::Qt},
    {"boost", F::Boost},
    {"tcl-printf", F::Printf},
    {"perl-printf", F::Printf},
    {"perl-brace", F::Brace},
    {"scheme", F::Tilde},
    {"lisp", F::Tilde},
    {"elisp", F::Printf},
    {"librep", F::Tilde},
    {"smalltalk", F::Qt},
    {"fluent", F::Fluent},
    {"mustache", F::Mustache},
    {"handlebars", F::Mustache},
    {"shell-parameter", F::Shell},
    {"swift-interpolation", F::Swift},
    {"gcc-internal", F::Compiler},
    {"gfc-internal", F::Compiler},
    {"ycp", F::Qt},
}};

// Aliases go into the hash table, while gettext words are searched separately. A bare word such as
// "python" is thus known as a gettext flag but not as a syntax name.
struct NamedSyntax {
  std::string_view name;
  S syntax;
};

// Names accepted besides the serialized names.
constexpr NamedSyntax kAliases[] = {
    {"c", S::CPrintf},
    {"printf", S::CPrintf},
    {"c-format", S::CPrintf},
    {"objc", S::ObjectiveCPrintf},
    {"objc-format", S::ObjectiveCPrintf},
    {"objective-c", S::ObjectiveCPrintf},
    {"c++-brace", S::CxxStdFormat},
    {"c++-format", S::CxxStdFormat},
    {"cxx-format", S::CxxStdFormat},
    {"std-format", S::CxxStdFormat},
    {"python-format", S::PythonPercent},
    {"python-brace-format", S::PythonBrace},
    {"java-format", S::JavaMessageFormat},
    {"java-printf-format", S::JavaFormatter},
    {"icu", S::IcuMessageFormat1},
    {"icu-message-format", S::IcuMessageFormat1},
    {"mf2", S::UnicodeMessageFormat2},
    {"message-format-2", S::UnicodeMessageFormat2},
    {"dotnet", S::DotnetComposite},
    {"csharp-format", S::DotnetComposite},
    {"javascript-format", S::JavascriptPrintf},
    {"javascript-template", S::EcmascriptTemplate},
    {"php-format", S::PhpPrintf},
    {"sh-printf-format", S::ShellPrintf},
    {"awk-format", S::AwkPrintf},
    {"lua-format", S::LuaPrintf},
    {"object-pascal-format", S::ObjectPascal},
    {"modula2-format", S::Modula2Printf},
    {"modula-2-format", S::Modula2Printf},
    {"ocaml-format", S::OcamlPrintf},
    {"qt-format", S::QtArg},
    {"qt-plural-format", S::QtPlural},
    {"kde-format", S::Kde},
    {"kuit", S::KdeKuit},
    {"kde-kuit-format", S::KdeKuit},
    {"boost-format", S::Boost},
    {"tcl-format", S::TclPrintf},
    {"perl-format", S::PerlPrintf},
    {"perl-brace-format", S::PerlBrace},
    {"scheme-format", S::Scheme},
    {"lisp-format", S::Lisp},
    {"elisp-format", S::Elisp},
    {"librep-format", S::Librep},
    {"smalltalk-format", S::Smalltalk},
    {"shell", S::ShellParameter},
    {"sh-format", S::ShellParameter},
    {"swift", S::SwiftInterpolation},
    {"gcc-internal-format", S::GccInternal},
    {"gfc-internal-format", S::GfcInternal},
    {"ycp-format", S::Ycp},
};

// The gettext flag words (without their "-format" suffix).
constexpr NamedSyntax kGettextWords[] = {
    {"c", S::CPrintf},
    {"objc", S::ObjectiveCPrintf},
    {"c++", S::CxxStdFormat},
    {"python", S::PythonPercent},
    {"python-brace", S::PythonBrace},
    {"java", S::JavaMessageFormat},
    {"java-printf", S::JavaFormatter},
    {"csharp", S::DotnetComposite},
    {"javascript", S::JavascriptPrintf},
    {"rust", S::RustFormat},
    {"go", S::GoFormat},
    {"ruby", S::RubyFormat},
    {"php", S::PhpPrintf},
    {"sh-printf", S::ShellPrintf},
    {"awk", S::AwkPrintf},
    {"lua", S::LuaPrintf},
    {"object-pascal", S::ObjectPascal},
    {"modula2", S::Modula2Printf},
    {"modula-2", S::Modula2Printf},
    {"d", S::DFormat},
    {"ocaml", S::OcamlPrintf},
    {"qt", S::QtArg},
    {"qt-plural", S::QtPlural},
    {"kde", S::Kde},
    {"kuit", S::KdeKuit},
    {"kde-kuit", S::KdeKuit},
    {"boost", S::Boost},
    {"tcl", S::TclPrintf},
    {"perl", S::PerlPrintf},
    {"perl-brace", S::PerlBrace},
    {"scheme", S::Scheme},
    {"lisp", S::Lisp},
    {"elisp", S::Elisp},
    {"librep", S::Librep},
    {"smalltalk", S::Smalltalk},
    {"sh", S::ShellParameter},
    {"gcc-internal", S::GccInternal},
    {"gfc-internal", S::GfcInternal},
    {"ycp", S::Ycp},
};
// Adding or removing a word stops the build until this count is changed too.
static_assert(std::size(kGettextWords) == 39);

// Every accepted name (serialized names first, then aliases) in an open-addressing hash table
// built when compiling, so that a caller-given name is found with one hash and one comparison.
constexpr std::size_t kNameSlots = 256;
// This is also the size of the folding buffer in parse_placeholder_syntax, and build_name_table
// holds the table's own names to it.
constexpr std::size_t kMaxNameBytes = 32;  // longer names (after trimming) are unknown

// An empty name marks a free slot. The default syntax is only a filler, since probing stops at the
// empty name before reading it.
struct NameSlot {
  std::string_view name;
  S syntax = S::CPrintf;
};

// 32-bit FNV-1a, whose multiplication wraps by design. parse_placeholder_syntax repeats the same
// steps inline, so a change here must be made there too or lookups will miss.
constexpr std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261U;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619U;
  }
  return h;
}

consteval std::array<NameSlot, kNameSlots> build_name_table() {
  std::array<NameSlot, kNameSlots> table{};
  const auto insert = [&](std::string_view name, S syntax) {
    // Reaching a throw during constant evaluation is a compile error, so an overlong name can
    // never get into a built program.
    if (name.size() > kMaxNameBytes) throw "syntax name too long";
    std::size_t at = name_hash(name) % kNameSlots;
    // Linear probing ends only at a free slot, so the table must keep more slots than names. The
    // lookup depends on this as well.
    while (!table[at].name.empty()) {
      if (table[at].name == name) return;  // the first entry of a name wins
      at = (at + 1) % kNameSlots;
    }
    table[at] = {name, syntax};
  };
  // Serialized names go in first, so an alias with the same spelling cannot take one over; it is
  // dropped without a message.
  for (std::size_t i = 0; i < kSyntaxes.size(); ++i) insert(kSyntaxes[i].name, static_cast<S>(i));
  for (const auto& alias : kAliases) insert(alias.name, alias.syntax);
  return table;
}

constexpr std::array<NameSlot, kNameSlots> kNameTable = build_name_table();

// Indexed by the value of PlaceholderFamily, so the order here must match the enum; the same holds
// for the role and value type names below.
constexpr std::array<std::string_view, kPlaceholderFamilyCount> kFamilyNames{
    "printf", "brace",  "message",  "message2",   "qt",    "object-pascal", "boost",
    "tilde",  "fluent", "mustache", "ecmascript", "shell", "swift",         "compiler"};

constexpr std::array<std::string_view, 5> kRoleNames{"value", "width", "precision", "selector",
                                                     "markup"};

constexpr std::array<std::string_view, 10> kValueTypeNames{
    "any", "string", "integer", "number", "float", "character", "date", "time", "pointer", "count"};

// Works on ASCII only and ignores the locale, so bytes of multi-byte characters pass unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

// The argument must be a real enumerator, as the index is not checked. The returned view refers to
// a string literal and never expires.
std::string_view syntax_name(PlaceholderSyntax syntax) noexcept {
  return kSyntaxes[static_cast<std::size_t>(syntax)].name;
}

PlaceholderFamily family_of(PlaceholderSyntax syntax) noexcept {
  return kSyntaxes[static_cast<std::size_t>(syntax)].family;
}

std::string_view family_name(PlaceholderFamily family) noexcept {
  return kFamilyNames[static_cast<std::size_t>(family)];
}

std::string_view role_name(PlaceholderRole role) noexcept {
  return kRoleNames[static_cast<std::size_t>(role)];
}

std::string_view value_type_name(PlaceholderValueType value_type) noexcept {
  return kValueTypeNames[static_cast<std::size_t>(value_type)];
}

// Trims the name, folds it to lower case with hyphens and probes the table, so " C_Printf " finds
// "c-printf". Names in the tables must already have that form, or no input could reach them.
Result<PlaceholderSyntax, PlaceholderError> parse_placeholder_syntax(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  // The length test protects the fixed buffer below, and it rejects only names that the table
  // cannot contain.
  if (!trimmed.empty() && trimmed.size() <= kMaxNameBytes) {
    char folded[kMaxNameBytes];
    std::uint32_t h = 2166136261U;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      const char c = trimmed[i] == '_' ? '-' : ascii_lower(trimmed[i]);
      folded[i] = c;
      h ^= static_cast<unsigned char>(c);
      h *= 16777619U;
    }
    const std::string_view key(folded, trimmed.size());
    // Entries are never removed, so the first free slot on the probe path proves that the name is
    // absent.
    for (std::size_t at = h % kNameSlots; !kNameTable[at].name.empty();
         at = (at + 1) % kNameSlots) {
      if (kNameTable[at].name == key) return kNameTable[at].syntax;
    }
  }
  // The error carries the name as the caller wrote it, before trimming and folding.
  return fail(PlaceholderError::unknown_syntax(std::string(name)));
}

// The suffix is optional: "python-brace-format" and "python-brace" give the same result. Unlike
// parse_placeholder_syntax this neither trims nor folds case, and a negated flag such as
// "no-c-format" becomes "no-c" and yields nullopt.
std::optional<PlaceholderSyntax> syntax_from_gettext_flag(std::string_view word) noexcept {
  constexpr std::string_view kSuffix = "-format";
  if (word.size() >= kSuffix.size() && word.substr(word.size() - kSuffix.size()) == kSuffix) {
    word.remove_suffix(kSuffix.size());
  }
  for (const auto& entry : kGettextWords) {
    if (entry.name == word) return entry.syntax;
  }
  return std::nullopt;
}

// Case matters here, and one mapping serves the printf, Pascal and compiler scanners whatever the
// syntax. Accepted letters without an entry, such as b or v, yield Any.
PlaceholderValueType letter_value_type(unsigned char c) noexcept {
  using V = PlaceholderValueType;
  switch (c) {
    case '@':
    case 'S':
    // Only the JavaScript syntax gets here with j, for its JSON conversion; is_printf_modifier
    // skips the letter in the others.
    case 'j':
    case 'q':
    case 's':
      return V::String;
    case 'A':
    case 'E':
    case 'F':
    case 'G':
    case 'a':
    case 'e':
    case 'f':
    case 'g':
      return V::Float;
    case 'X':
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
      return V::Integer;
    case 'C':
    case 'c':
      return V::Character;
    case 'T':
    case 't':
      return V::Date;
    // In C, "%n" writes through a pointer argument, hence its place beside p.
    case 'n':
    case 'p':
      return V::Pointer;
    default:
      return V::Any;
  }
}

PlaceholderValueType tilde_value_type(unsigned char c) noexcept {
  using V = PlaceholderValueType;
  // Tilde directives ignore case, so "~D" and "~d" share one entry. Openers such as "{" are
  // unaffected and end in the default.
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
  switch (c) {
    case 'a':
    case 's':
    case 'w':
      return V::String;
    case 'b':
    case 'd':
    case 'o':
    case 'r':
    case 'x':
      return V::Integer;
    case 'c':
      return V::Character;
    case 'e':
    case 'f':
    case 'g':
      return V::Float;
    default:
      return V::Any;
  }
}

// Only the start of the trimmed text is compared, so a style after the keyword does no harm: "
// Date, short" gives Date, and so does "datetime".
PlaceholderValueType message_format_value_type(std::string_view type_text) noexcept {
  using V = PlaceholderValueType;
  const std::string_view t = trim_white_space(type_text);
  auto starts = [&](std::string_view prefix) {
    if (t.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // Only the text is folded, so the prefixes passed in must be lower case.
      if (ascii_lower(t[i]) != prefix[i]) return false;
    }
    return true;
  };
  // "selectordinal" is spelled out in full because it chooses by number, while a plain "select"
  // falls through to Any.
  if (starts("number") || starts("plural") || starts("selectordinal")) return V::Number;
  // The remaining keywords have four letters, so shorter text cannot match them.
  if (t.size() < 4) return V::Any;
  if (starts("date")) return V::Date;
  if (starts("time")) return V::Time;
  return V::Any;
}

}  // namespace zorva
