// The vocabulary of the placeholder engine: the 45 placeholder syntaxes, their scanner families,
// the roles and value types an occurrence carries, and the small classifiers the scanners share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zorva/common/result.hpp"

namespace zorva {

struct PlaceholderError;

// One byte, codes 0 to 44; the serialized names are what every result prints.
enum class PlaceholderSyntax : std::uint8_t {
  CPrintf = 0,                // c-printf
  ObjectiveCPrintf = 1,       // objective-c-printf
  CxxPrintf = 2,              // cxx-printf
  CxxStdFormat = 3,           // cxx-std-format
  PythonPercent = 4,          // python-percent
  PythonBrace = 5,            // python-brace
  JavaMessageFormat = 6,      // java-message-format
  JavaFormatter = 7,          // java-formatter
  IcuMessageFormat1 = 8,      // icu-message-format-1
  UnicodeMessageFormat2 = 9,  // unicode-message-format-2
  DotnetComposite = 10,       // dotnet-composite
  JavascriptPrintf = 11,      // javascript-printf
  EcmascriptTemplate = 12,    // ecmascript-template
  RustFormat = 13,            // rust-format
  GoFormat = 14,              // go-format
  RubyFormat = 15,            // ruby-format
  PhpPrintf = 16,             // php-printf
  ShellPrintf = 17,           // shell-printf
  AwkPrintf = 18,             // awk-printf
  LuaPrintf = 19,             // lua-printf
  ObjectPascal = 20,          // object-pascal
  Modula2Printf = 21,         // modula2-printf
  DFormat = 22,               // d-format
  OcamlPrintf = 23,           // ocaml-printf
  QtArg = 24,                 // qt-arg
  QtPlural = 25,              // qt-plural
  Kde = 26,                   // kde
  KdeKuit = 27,               // kde-kuit
  Boost = 28,                 // boost
  TclPrintf = 29,             // tcl-printf
  PerlPrintf = 30,            // perl-printf
  PerlBrace = 31,             // perl-brace
  Scheme = 32,                // scheme
  Lisp = 33,                  // lisp
  Elisp = 34,                 // elisp
  Librep = 35,                // librep
  Smalltalk = 36,             // smalltalk
  Fluent = 37,                // fluent
  Mustache = 38,              // mustache
  Handlebars = 39,            // handlebars
  ShellParameter = 40,        // shell-parameter
  SwiftInterpolation = 41,    // swift-interpolation
  GccInternal = 42,           // gcc-internal
  GfcInternal = 43,           // gfc-internal
  Ycp = 44,                   // ycp
};
inline constexpr std::size_t kPlaceholderSyntaxCount = 45;

// The scanner family of a syntax; also the unit of keyless numbering and of slot matching.
enum class PlaceholderFamily : std::uint8_t {
  Printf = 0,
  Brace = 1,
  Message = 2,
  Message2 = 3,
  Qt = 4,
  ObjectPascal = 5,
  Boost = 6,
  Tilde = 7,
  Fluent = 8,
  Mustache = 9,
  Ecmascript = 10,
  Shell = 11,
  Swift = 12,
  Compiler = 13,
};
inline constexpr std::size_t kPlaceholderFamilyCount = 14;

enum class PlaceholderRole : std::uint8_t {
  Value = 0,
  Width = 1,
  Precision = 2,
  Selector = 3,
  Markup = 4,
};

enum class PlaceholderValueType : std::uint8_t {
  Any = 0,
  String = 1,
  Integer = 2,
  Number = 3,
  Float = 4,
  Character = 5,
  Date = 6,
  Time = 7,
  Pointer = 8,
  Count = 9,
};

// Total table lookups.
std::string_view syntax_name(PlaceholderSyntax syntax) noexcept;
PlaceholderFamily family_of(PlaceholderSyntax syntax) noexcept;
std::string_view family_name(PlaceholderFamily family) noexcept;
std::string_view role_name(PlaceholderRole role) noexcept;
std::string_view value_type_name(PlaceholderValueType value_type) noexcept;

// A caller-given syntax name (serialized name or alias; surrounding Unicode white space ignored,
// ASCII case-insensitive, "_" read as "-"). Unknown names give the UnknownSyntax error carrying the
// name exactly as given.
Result<PlaceholderSyntax, PlaceholderError> parse_placeholder_syntax(std::string_view name);

// A gettext flag word, already lower-cased ("c-format", "python-brace", "c++-format").
std::optional<PlaceholderSyntax> syntax_from_gettext_flag(std::string_view word) noexcept;

// Conversion letters of the printf, object-pascal and compiler scanners.
PlaceholderValueType letter_value_type(unsigned char conversion) noexcept;
// Directives of the tilde scanners (case-insensitive).
PlaceholderValueType tilde_value_type(unsigned char directive) noexcept;
// The type words of MessageFormat ("number", "plural, ...", "date", "time", ...).
PlaceholderValueType message_format_value_type(std::string_view type_text) noexcept;

}  // namespace zorva
