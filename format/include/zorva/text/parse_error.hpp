// Errors of the native text reader: positioned parse errors with their 17 kinds and codes
// "ZRV001" to "ZRV017", and the error of opening and reading a native text file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/common/io_error.hpp"

namespace zorva {

enum class ParseErrorKind : std::uint8_t {
  Io = 0,
  InvalidUtf8 = 1,
  LineTooLong = 2,
  Indentation = 3,
  MagicLine = 4,
  SchemaVersion = 5,
  DocumentBlock = 6,
  MissingField = 7,
  Duplicate = 8,
  UnknownField = 9,
  InvalidString = 10,
  InvalidInteger = 11,
  InvalidEnumValue = 12,
  Syntax = 13,
  UnclosedBlock = 14,
  NestingTooDeep = 15,
  WrongValueType = 16,
};
inline constexpr int kParseErrorKindCount = 17;

// "ZRV001" for Io up to "ZRV017" for WrongValueType.
std::string_view parse_error_code(ParseErrorKind kind) noexcept;

struct SourcePosition {
  std::uint64_t line = 1;    // 1-based physical line
  std::uint64_t column = 1;  // 1-based, counted in Unicode scalar values of the line
  std::uint64_t offset = 0;  // 0-based byte offset in the file

  bool operator==(const SourcePosition&) const = default;
};

struct SourceSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  SourcePosition start_position;
  SourcePosition end_position;

  static SourceSpan at(SourcePosition position) noexcept {
    return SourceSpan{position.offset, position.offset, position, position};
  }
  bool operator==(const SourceSpan&) const = default;
};

struct TextParseError {
  std::string message;
  SourceSpan span;
  ParseErrorKind kind = ParseErrorKind::Syntax;

  std::uint64_t line() const noexcept { return span.start_position.line; }
  std::uint64_t column() const noexcept { return span.start_position.column; }
  std::string_view code() const noexcept { return parse_error_code(kind); }
  // "{code} at line {line}, column {column}: {message}", the text users see.
  std::string display() const;
};

// A file that could not be opened: the path as given and the system's error.
struct TextOpenFailed {
  std::string path;
  IoError error;
};

// The error of opening and reading a native text file.
struct TextReadError {
  std::variant<TextOpenFailed, TextParseError> value;

  const TextParseError* parse() const noexcept { return std::get_if<TextParseError>(&value); }
  const TextOpenFailed* open_failed() const noexcept { return std::get_if<TextOpenFailed>(&value); }
  std::string display() const;
};

}  // namespace zorva
