// Fuzzes canonical forms and reform. Input: an options byte, a syntax byte, then the candidate
// source, the candidate target and the query source separated by NUL bytes (missing texts are
// empty). Checks:
// - canonicalization is deterministic, its slots do not depend on the hash key, and its canonical
//   text decodes back into the literal text and the signature's items;
// - reform never crashes; a result carries the query's signature, fits the output limit, is the
//   target itself when nothing changed, and is valid UTF-8 when the inputs are;
// - with the query equal to the candidate source the target comes back unchanged, and it fails only
//   where the target has a placeholder without a counterpart (or detection fails).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/placeholder/canonical.hpp"
#include "zorva/placeholder/detector.hpp"
#include "zorva/placeholder/error.hpp"
#include "zorva/placeholder/reform.hpp"

namespace {

using zorva::PlaceholderErrorKind;
using K = PlaceholderErrorKind;

constexpr char kUnitSeparator = '\x1f';

void require(bool condition) {
  if (!condition) std::abort();
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

zorva::PlaceholderOptions options_from(std::uint8_t mode, std::uint8_t pick) {
  using zorva::PlaceholderSyntax;
  const auto syntax = [](unsigned n) {
    return static_cast<PlaceholderSyntax>(n % zorva::kPlaceholderSyntaxCount);
  };
  zorva::PlaceholderOptions options;
  switch (mode & 3) {
    case 0:
      break;  // auto-detection
    case 1:
      options.enabled = {syntax(pick)};
      options.auto_detect = false;
      break;
    case 2:
      options.enabled = {syntax(pick)};
      if (syntax(pick * 7u + 3) != syntax(pick)) options.enabled.push_back(syntax(pick * 7u + 3));
      options.auto_detect = false;
      break;
    default:
      options.disabled = {syntax(pick)};
      break;
  }
  if (mode & 4) {
    options.max_input_bytes = 8 + pick % 64;
    options.max_occurrences = 1 + (mode >> 3) % 8;
    options.max_placeholder_bytes = 2 + pick % 16;
    options.max_nesting = 1 + (mode >> 5) % 4;
  }
  return options;
}

// Decodes a canonical text: its literal bytes (U+001F undoubled) must be the text without its
// placeholders, and its markers, in order, "zorva:" plus the signature's items.
void check_canonical(std::string_view text,
                     const std::vector<zorva::PlaceholderOccurrence>& occurrences,
                     const zorva::CanonicalForm& form) {
  std::string expected_literal;
  std::uint64_t cursor = 0;
  for (const auto& o : occurrences) {
    require(o.start >= cursor && o.start < o.end && o.end <= text.size());
    require(text.substr(o.start, o.end - o.start) == o.text);
    if (o.key_span)
      require(o.start <= o.key_span->first && o.key_span->first <= o.key_span->second &&
              o.key_span->second <= o.end);
    expected_literal.append(text.substr(cursor, o.start - cursor));
    cursor = o.end;
  }
  expected_literal.append(text.substr(cursor));

  std::string literal;
  std::string items;
  std::size_t markers = 0;
  std::string_view c = form.text;
  std::size_t i = 0;
  while (i < c.size()) {
    if (c[i] != kUnitSeparator) {
      literal += c[i++];
      continue;
    }
    require(i + 1 < c.size());
    if (c[i + 1] == kUnitSeparator) {
      literal += kUnitSeparator;
      i += 2;
      continue;
    }
    const std::size_t close = c.find(kUnitSeparator, i + 1);
    require(close != std::string_view::npos);
    std::string_view marker = c.substr(i + 1, close - i - 1);
    require(marker.substr(0, 6) == "zorva:");
    if (markers++ != 0) items += ';';
    items += marker.substr(6);
    i = close + 1;
  }
  require(markers == occurrences.size());
  require(literal == expected_literal);
  require(form.signature == "v1|" + items);
}

// Canonical form of one text, checked; nullopt-like empty signature when detection fails.
std::string canonical_signature(std::string_view text, const zorva::PlaceholderOptions& options) {
  auto detected = zorva::detect_placeholder_occurrences(text, options);
  auto form = zorva::canonicalize_text(text, options);
  auto again = zorva::canonicalize_text(text, options);
  require(detected.ok() == form.ok() && form.ok() == again.ok());
  if (!form.ok()) {
    require(form.error() == again.error() && form.error() == detected.error());
    return {};
  }
  require(*form == *again);
  require(*form == zorva::build_canonical_form(text, *detected));
  require(zorva::assign_placeholder_slots(*detected, zorva::PlaceholderSlotKeyHash{1, 2}) ==
          zorva::assign_placeholder_slots(*detected, zorva::PlaceholderSlotKeyHash{3, 4}));
  check_canonical(text, *detected, *form);
  return form->signature;
}

bool is_target_error(K kind) {
  return kind == K::UnmappedTargetPlaceholder || kind == K::IncompatibleTargetPlaceholder;
}

bool is_detection_error(K kind) {
  return kind == K::InputTooLarge || kind == K::OccurrenceLimitExceeded ||
         kind == K::PlaceholderTooLarge || kind == K::NestingLimitExceeded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const zorva::PlaceholderOptions options = options_from(data[0], data[1]);
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string_view texts[3];
  for (std::string_view& text : texts) {
    const std::size_t cut = rest.find('\0');
    text = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const std::string_view source = texts[0];
  const std::string_view target = texts[1];
  const std::string_view query = texts[2];

  const std::string source_signature = canonical_signature(source, options);
  const std::string target_signature = canonical_signature(target, options);
  const std::string query_signature = canonical_signature(query, options);
  const bool all_utf8 = valid_utf8(source) && valid_utf8(target) && valid_utf8(query);

  auto reformed = zorva::reform_candidate_target(source, target, query, options);
  if (reformed.ok()) {
    require(!source_signature.empty() && !target_signature.empty());
    require(reformed->signature == query_signature && query_signature == source_signature);
    require(reformed->target.size() <= options.max_input_bytes);
    if (!reformed->changed) require(reformed->target == target);
    if (all_utf8) require(valid_utf8(reformed->target));
  } else {
    const K kind = reformed.error().kind;
    require(is_detection_error(kind) || is_target_error(kind) || kind == K::SignatureMismatch ||
            kind == K::ReformedOutputTooLarge);
    require(!zorva::format_placeholder_error(reformed.error()).empty());
    if (kind == K::SignatureMismatch) require(source_signature != query_signature);
  }

  // Against its own source the target is returned as it is.
  auto own = zorva::reform_candidate_target(source, target, source, options);
  if (own.ok()) {
    require(own->target == target && !own->changed && own->signature == source_signature);
  } else {
    const K kind = own.error().kind;
    require(is_detection_error(kind) || is_target_error(kind));
    if (is_target_error(kind)) require(!source_signature.empty() && !target_signature.empty());
  }
  // Whether each target placeholder has a counterpart depends only on the candidate pair.
  if (reformed.ok()) require(own.ok());
  if (!reformed.ok() && is_target_error(reformed.error().kind)) {
    require(!own.ok() && own.error() == reformed.error());
  }
  return 0;
}
