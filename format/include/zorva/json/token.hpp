// JSON token helpers shared by every JSON reader of the system: the error value of the JSON
// sources, JSON whitespace, decoding of one complete string token, validation of one scalar token,
// and the structural path text (a key path written as a compact JSON array of strings).
//
// Tokens are collected raw by the readers (byte-level, bounded) and handed here once complete; the
// decoding and validation themselves are Boost.JSON's, so the JSON grammar of strings and scalars
// has one authority. Error texts returned here are the library's descriptions without a position;
// the readers append their own " at JSON byte N".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// 64 MiB: the largest JSON string token (quotes included), scalar token or index value.
inline constexpr std::uint64_t kJsonTokenLimit = 67108864;
// Nesting: at most this many objects open at once in an i18n file; values at this depth or deeper
// are refused.
inline constexpr std::size_t kJsonMaxDepth = 256;
// Discovery records at most this many object roots.
inline constexpr std::size_t kJsonMaxObjectRoots = 4096;
// Root member names longer than this are walked but never recorded as object roots.
inline constexpr std::size_t kJsonMaxRootNameBytes = 32;

// The Python exception class an error of the JSON sources becomes.
enum class JsonErrorKind : std::uint8_t {
  Type,   // TypeError
  Value,  // ValueError
  Io,     // the OSError family of `io`, message only
};

// An error of the JSON sources: its class and its complete text (positions included).
struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Value;
  std::string message;
  std::optional<IoError> io;  // set for kind Io

  static JsonError type(std::string text) { return {JsonErrorKind::Type, std::move(text), {}}; }
  static JsonError value(std::string text) { return {JsonErrorKind::Value, std::move(text), {}}; }
  static JsonError io_error(IoError error) {
    std::string text = error.display();
    return {JsonErrorKind::Io, std::move(text), std::move(error)};
  }
};

// TAB, LF, CR and SPACE; nothing else (not even form feed) is JSON whitespace.
constexpr bool is_json_whitespace(unsigned char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Decodes one complete JSON string token (its quotes included) into `out` (replaced). Escapes are
// resolved and surrogate pairs combined; raw control characters and invalid UTF-8 are refused. The
// error is the JSON library's description of the fault.
Status<std::string> decode_json_string_token(std::string_view token, std::string& out);

// Validates one scalar token as a complete JSON value followed by nothing but whitespace (numbers,
// true, false and null pass; the empty token does not). The error is the library's description.
Status<std::string> validate_json_scalar_token(std::string_view token);

// Appends `text` as a JSON string literal: `"` and `\` escaped, BS, TAB, LF, FF and CR as \b \t \n
// \f \r, every other character below U+0020 as \u00xx (lower-case hex); everything else, the slash,
// U+007F and non-ASCII included, as its own bytes. One-to-one.
void append_json_string_literal(std::string& out, std::string_view text);

// The structural path text of a key path: "[" + literals joined by "," + "]", no whitespace; an
// empty path gives "[]". Keys the JSON target indexes, fills the "json_path" extension of every
// JsonReader unit and is what structural_json_path returns.
std::string encode_json_string_array(std::span<const std::string> keys);
std::string encode_json_string_array(std::span<const std::string_view> keys);

}  // namespace zorva
