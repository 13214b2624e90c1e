// PlaceholderError: the one error value of the placeholder engine (detection, canonical form,
// reform, projection, resolution, literalization and syntax-name parsing). It carries the values
// its message needs and nothing else; format_placeholder_error renders the message that reaches
// Python as the only argument of a ValueError.
#pragma once

#include <cstdint>
#include <string>

#include "zorva/placeholder/syntax.hpp"

namespace zorva {

enum class PlaceholderErrorKind : std::uint8_t {
  InputTooLarge = 0,                   // number = length, number2 = limit
  ReformedOutputTooLarge = 1,          // number = size, number2 = limit
  OccurrenceLimitExceeded = 2,         // number = limit
  PlaceholderTooLarge = 3,             // number = byte position, number2 = limit
  NestingLimitExceeded = 4,            // number = byte position, number2 = limit
  NamespaceExhausted = 5,              // (none)
  DuplicateTagMapKey = 6,              // text = key
  DuplicateCodePartReference = 7,      // text = reference
  CodePartWithoutEntry = 8,            // text = reference
  EntryWithoutCodePart = 9,            // text = key
  TextPartsMismatch = 10,              // (none)
  ProjectionMetadataPresent = 11,      // text = key
  InvalidProjectedToken = 12,          // text = token
  SequenceMismatch = 13,               // number = expected, number2 = found
  MissingOriginalText = 14,            // text = key
  UnknownProjectedToken = 15,          // text = token
  RepeatedProjectedToken = 16,         // text = token
  MissingProjectedToken = 17,          // text = token
  InlineTokenOrder = 18,               // text = token
  UnknownSyntax = 19,                  // text = name as the caller gave it
  SignatureMismatch = 20,              // text = candidate signature, text2 = query signature
  UnmappedTargetPlaceholder = 21,      // text = key, syntax
  IncompatibleTargetPlaceholder = 22,  // text = key, syntax
};
inline constexpr std::size_t kPlaceholderErrorKindCount = 23;

struct PlaceholderError {
  PlaceholderErrorKind kind = PlaceholderErrorKind::InputTooLarge;
  std::uint64_t number = 0;
  std::uint64_t number2 = 0;
  std::string text;
  std::string text2;
  PlaceholderSyntax syntax = PlaceholderSyntax::CPrintf;

  bool operator==(const PlaceholderError&) const = default;

  // One constructor per kind, values in the order of the message table.
  static PlaceholderError input_too_large(std::uint64_t length, std::uint64_t limit);
  static PlaceholderError reformed_output_too_large(std::uint64_t size, std::uint64_t limit);
  static PlaceholderError occurrence_limit_exceeded(std::uint64_t limit);
  static PlaceholderError placeholder_too_large(std::uint64_t position, std::uint64_t limit);
  static PlaceholderError nesting_limit_exceeded(std::uint64_t position, std::uint64_t limit);
  static PlaceholderError namespace_exhausted();
  static PlaceholderError duplicate_tag_map_key(std::string key);
  static PlaceholderError duplicate_code_part_reference(std::string reference);
  static PlaceholderError code_part_without_entry(std::string reference);
  static PlaceholderError entry_without_code_part(std::string key);
  static PlaceholderError text_parts_mismatch();
  static PlaceholderError projection_metadata_present(std::string key);
  static PlaceholderError invalid_projected_token(std::string token);
  static PlaceholderError sequence_mismatch(std::uint64_t expected, std::uint64_t found);
  static PlaceholderError missing_original_text(std::string key);
  static PlaceholderError unknown_projected_token(std::string token);
  static PlaceholderError repeated_projected_token(std::string token);
  static PlaceholderError missing_projected_token(std::string token);
  static PlaceholderError inline_token_order(std::string token);
  static PlaceholderError unknown_syntax(std::string name);
  static PlaceholderError signature_mismatch(std::string candidate, std::string query);
  static PlaceholderError unmapped_target_placeholder(std::string key, PlaceholderSyntax syntax);
  static PlaceholderError incompatible_target_placeholder(std::string key,
                                                          PlaceholderSyntax syntax);
};

// The message of an error: numbers in plain decimal, texts in double quotes with backslash escapes,
// syntaxes by their serialized name.
std::string format_placeholder_error(const PlaceholderError& error);

}  // namespace zorva
