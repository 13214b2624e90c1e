#include "zorva/placeholder/error.hpp"

#include <utility>

#include "zorva/common/unicode.hpp"

namespace zorva {
namespace {

using K = PlaceholderErrorKind;

// A kind that needs just one number leaves number2 at 0, and the formatter doesn't print it for
// that kind.
PlaceholderError with_numbers(K kind, std::uint64_t a, std::uint64_t b = 0) {
  PlaceholderError e;
  e.kind = kind;
  e.number = a;
  e.number2 = b;
  return e;
}

// Takes the strings by value and moves them on, so a caller that passes a temporary or moves its
// string causes no extra copy.
PlaceholderError with_text(K kind, std::string text, std::string text2 = {}) {
  PlaceholderError e;
  e.kind = kind;
  e.text = std::move(text);
  e.text2 = std::move(text2);
  return e;
}

void append_number(std::string& out, std::uint64_t n) {
  out += std::to_string(n);
}

}  // namespace

PlaceholderError PlaceholderError::input_too_large(std::uint64_t length, std::uint64_t limit) {
  return with_numbers(K::InputTooLarge, length, limit);
}
// Keeps the size in number and the limit in number2, the reverse of the order in which the message
// prints them.
PlaceholderError PlaceholderError::reformed_output_too_large(std::uint64_t size,
                                                             std::uint64_t limit) {
  return with_numbers(K::ReformedOutputTooLarge, size, limit);
}
// The limit sits in number here, not in number2 as in the other limit errors.
PlaceholderError PlaceholderError::occurrence_limit_exceeded(std::uint64_t limit) {
  return with_numbers(K::OccurrenceLimitExceeded, limit);
}
// position is a byte offset into the scanned text, not a length: the detector passes the start of
// the match or the scanner's error position.
PlaceholderError PlaceholderError::placeholder_too_large(std::uint64_t position,
                                                         std::uint64_t limit) {
  return with_numbers(K::PlaceholderTooLarge, position, limit);
}
PlaceholderError PlaceholderError::nesting_limit_exceeded(std::uint64_t position,
                                                          std::uint64_t limit) {
  return with_numbers(K::NestingLimitExceeded, position, limit);
}
// The 0 is a filler: neither this kind nor TextPartsMismatch has a detail to report, and their
// messages are fixed strings.
PlaceholderError PlaceholderError::namespace_exhausted() {
  return with_numbers(K::NamespaceExhausted, 0);
}
PlaceholderError PlaceholderError::duplicate_tag_map_key(std::string key) {
  return with_text(K::DuplicateTagMapKey, std::move(key));
}
PlaceholderError PlaceholderError::duplicate_code_part_reference(std::string reference) {
  return with_text(K::DuplicateCodePartReference, std::move(reference));
}
PlaceholderError PlaceholderError::code_part_without_entry(std::string reference) {
  return with_text(K::CodePartWithoutEntry, std::move(reference));
}
PlaceholderError PlaceholderError::entry_without_code_part(std::string key) {
  return with_text(K::EntryWithoutCodePart, std::move(key));
}
PlaceholderError PlaceholderError::text_parts_mismatch() {
  return with_numbers(K::TextPartsMismatch, 0);
}
PlaceholderError PlaceholderError::projection_metadata_present(std::string key) {
  return with_text(K::ProjectionMetadataPresent, std::move(key));
}
PlaceholderError PlaceholderError::invalid_projected_token(std::string token) {
  return with_text(K::InvalidProjectedToken, std::move(token));
}
// The expected value comes first; (2, 3) gives "projected placeholder sequence expected 2, got 3".
PlaceholderError PlaceholderError::sequence_mismatch(std::uint64_t expected, std::uint64_t found) {
  return with_numbers(K::SequenceMismatch, expected, found);
}
PlaceholderError PlaceholderError::missing_original_text(std::string key) {
  return with_text(K::MissingOriginalText, std::move(key));
}
PlaceholderError PlaceholderError::unknown_projected_token(std::string token) {
  return with_text(K::UnknownProjectedToken, std::move(token));
}
PlaceholderError PlaceholderError::repeated_projected_token(std::string token) {
  return with_text(K::RepeatedProjectedToken, std::move(token));
}
PlaceholderError PlaceholderError::missing_projected_token(std::string token) {
  return with_text(K::MissingProjectedToken, std::move(token));
}
PlaceholderError PlaceholderError::inline_token_order(std::string token) {
  return with_text(K::InlineTokenOrder, std::move(token));
}
PlaceholderError PlaceholderError::unknown_syntax(std::string name) {
  return with_text(K::UnknownSyntax, std::move(name));
}
// The only kind that fills both texts, candidate in text and query in text2; swapping them would
// make the message name the wrong side.
PlaceholderError PlaceholderError::signature_mismatch(std::string candidate, std::string query) {
  return with_text(K::SignatureMismatch, std::move(candidate), std::move(query));
}
// The syntax is set after with_text because that helper fills only the kind and the texts; the
// formatter needs it for the name in parentheses.
PlaceholderError PlaceholderError::unmapped_target_placeholder(std::string key,
                                                               PlaceholderSyntax syntax) {
  PlaceholderError e = with_text(K::UnmappedTargetPlaceholder, std::move(key));
  e.syntax = syntax;
  return e;
}
PlaceholderError PlaceholderError::incompatible_target_placeholder(std::string key,
                                                                   PlaceholderSyntax syntax) {
  PlaceholderError e = with_text(K::IncompatibleTargetPlaceholder, std::move(key));
  e.syntax = syntax;
  return e;
}

// Appends the pieces for one kind to a single string. The switch has no default branch, so a kind
// without a case would yield an empty message, and a new kind needs its own case here.
std::string format_placeholder_error(const PlaceholderError& e) {
  std::string m;
  // Captures m by reference and appends to it, so each call must stand between the fixed pieces
  // that surround the quoted text.
  auto quoted = [&](const std::string& t) { append_debug_quoted(m, t); };
  switch (e.kind) {
    // Length 12 with limit 10 gives "placeholder input is 12 bytes; limit is 10".
    case K::InputTooLarge:
      m += "placeholder input is ";
      append_number(m, e.number);
      m += " bytes; limit is ";
      append_number(m, e.number2);
      break;
    // Size 120 with limit 100 gives "reformed placeholder output exceeds the 100-byte limit at 120
    // bytes".
    case K::ReformedOutputTooLarge:
      m += "reformed placeholder output exceeds the ";
      append_number(m, e.number2);
      m += "-byte limit at ";
      append_number(m, e.number);
      m += " bytes";
      break;
    case K::OccurrenceLimitExceeded:
      m += "placeholder occurrence limit ";
      append_number(m, e.number);
      m += " exceeded";
      break;
    case K::PlaceholderTooLarge:
      m += "placeholder at byte ";
      append_number(m, e.number);
      m += " exceeds the ";
      append_number(m, e.number2);
      m += "-byte limit";
      break;
    // Position 7 with limit 3 gives "placeholder at byte 7 exceeds the nesting limit 3".
    case K::NestingLimitExceeded:
      m += "placeholder at byte ";
      append_number(m, e.number);
      m += " exceeds the nesting limit ";
      append_number(m, e.number2);
      break;
    case K::NamespaceExhausted:
      m += "could not allocate a collision-free placeholder token namespace";
      break;
    case K::DuplicateTagMapKey:
      m += "duplicate tag-map key ";
      quoted(e.text);
      break;
    case K::DuplicateCodePartReference:
      m += "duplicate code-part reference ";
      quoted(e.text);
      break;
    case K::CodePartWithoutEntry:
      m += "code-part reference ";
      quoted(e.text);
      m += " has no tag-map entry";
      break;
    case K::EntryWithoutCodePart:
      m += "tag-map entry ";
      quoted(e.text);
      m += " has no code-part reference";
      break;
    case K::TextPartsMismatch:
      m += "text parts do not reproduce the associated plain text";
      break;
    case K::ProjectionMetadataPresent:
      m += "tag-map entry ";
      quoted(e.text);
      m += " already contains Zorva placeholder projection metadata";
      break;
    case K::InvalidProjectedToken:
      m += "invalid projected placeholder token ";
      quoted(e.text);
      break;
    case K::SequenceMismatch:
      m += "projected placeholder sequence expected ";
      append_number(m, e.number);
      m += ", got ";
      append_number(m, e.number2);
      break;
    case K::MissingOriginalText:
      m += "runtime placeholder ";
      quoted(e.text);
      m += " has no exact original text";
      break;
    case K::UnknownProjectedToken:
      m += "translated target contains unknown projected placeholder token ";
      quoted(e.text);
      break;
    case K::RepeatedProjectedToken:
      m += "translated target repeats projected placeholder token ";
      quoted(e.text);
      break;
    case K::MissingProjectedToken:
      m += "translated target is missing projected placeholder token ";
      quoted(e.text);
      break;
    case K::InlineTokenOrder:
      m += "translated target places projected inline token ";
      quoted(e.text);
      m += " in an invalid order";
      break;
    case K::UnknownSyntax:
      m += "unknown placeholder syntax ";
      quoted(e.text);
      break;
    case K::SignatureMismatch:
      m += "candidate placeholder signature ";
      quoted(e.text);
      m += " is incompatible with query signature ";
      quoted(e.text2);
      break;
    // The syntax field is read only in this case and the next, the two kinds whose factories set
    // it.
    case K::UnmappedTargetPlaceholder:
      m += "target placeholder ";
      quoted(e.text);
      m += " (";
      m += syntax_name(e.syntax);
      m += ") does not map to the candidate source";
      break;
    case K::IncompatibleTargetPlaceholder:
      m += "target placeholder ";
      quoted(e.text);
      m += " (";
      m += syntax_name(e.syntax);
      m += ") has an incompatible role or value type";
      break;
  }
  return m;
}

}  // namespace zorva
