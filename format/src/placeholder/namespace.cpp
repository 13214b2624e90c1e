/*
 * Makes names and tokens that can stand in a text without clashing with it, and reads them back. A
 * token is a brace, a namespace, "_P", a sequence number and a closing brace; the namespace is
 * chosen by searching the text for openings already in use, so it has to be chosen before tokens
 * are written with it. The same details also travel as attributes on tag-map entries, where they
 * are recognised, checked or removed. Ids for code parts come from an allocator that remembers
 * what it has handed out.
 */
#include "zorva/placeholder/namespace.hpp"

#include <array>
#include <charconv>
#include <unordered_set>

namespace zorva {

namespace {

constexpr std::array<std::string_view, 7> kProjectionAttributes = {
    kPlaceholderKindAttr,  kPlaceholderSyntaxAttr,    kPlaceholderKeyAttr,
    kPlaceholderRoleAttr,  kPlaceholderValueTypeAttr, kPlaceholderSequenceAttr,
    kPlaceholderTokenAttr,
};

constexpr std::uint64_t kFirstNumberedNamespace = 2;
constexpr std::uint64_t kLastNumberedNamespace = 1024;

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars can't run out of room in 24 bytes and its
  // error code needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void append_hex16(std::string& out, std::uint64_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Starts at the top four bits and steps down to shift 0, which gives 16 digits with leading
  // zeros kept: 0x1F comes out as 14 zeros and "1F" in upper case.
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
}

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Accumulates a run of ASCII digits; false on an empty run, a foreign character or overflow.
bool parse_digits(std::string_view digits, std::uint64_t& value) noexcept {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the unsigned product would wrap. For v = 1844674407370955161
    // a digit of 5 still fits and gives the maximum, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

// The cache carries no record of its text, so one cache must be used with a single unchanged text.
std::uint64_t cached_hash(std::string_view text, std::optional<std::uint64_t>& cache) {
  if (!cache) cache = fnv1a_64(text);
  return *cache;
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string choose_token_namespace(std::string_view text) {
  std::optional<std::uint64_t> cache;
  return choose_token_namespace(text, cache);
}

std::string choose_token_namespace(std::string_view text,
                                   std::optional<std::uint64_t>& hash_cache) {
  if (text.find("{ZORVA_P") == std::string_view::npos) return std::string(kDefaultTokenNamespace);
  return choose_token_namespace_with_hash(text, cached_hash(text, hash_cache));
}

std::string choose_token_namespace_with_hash(std::string_view text, std::uint64_t hash) {
  // Repeats the caller's check because this function can also be called directly with a hash.
  if (text.find("{ZORVA_P") == std::string_view::npos) return std::string(kDefaultTokenNamespace);
  std::string base = "ZORVA_";
  append_hex16(base, hash, true);

  // One pass collects which forms of the base are taken: the base itself ("{BASE_P") and every
  // numbered form ("{BASE_<i>_P", i written without a leading zero).
  const std::string head = "{" + base;
  bool base_taken = false;
  std::unordered_set<std::uint64_t> taken;
  for (std::size_t at = text.find(head); at != std::string_view::npos;
       at = text.find(head, at + 1)) {
    std::string_view rest = text.substr(at + head.size());
    if (rest.size() < 2 || rest[0] != '_') continue;
    if (rest[1] == 'P') {
      base_taken = true;
      continue;
    }
    // For "_12_P" the digits end at index 3, number is "12", and the two characters from index 3
    // must be "_P".
    std::size_t digits = 1;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    std::string_view number = rest.substr(1, digits - 1);
    if (number.empty() || number[0] == '0') continue;
    if (rest.substr(digits, 2) != "_P") continue;
    std::uint64_t value = 0;
    if (parse_digits(number, value)) taken.insert(value);
  }
  if (!base_taken) return base;

  auto numbered = [&base](std::uint64_t i) {
    std::string ns = base;
    ns.push_back('_');
    append_decimal(ns, i);
    return ns;
  };
  // If the text holds the base form and form 2 only, the result is the base followed by "_3".
  for (std::uint64_t i = kFirstNumberedNamespace; i <= kLastNumberedNamespace; ++i)
    if (!taken.count(i)) return numbered(i);
  // Every numbered form up to 1024 occurs: the text's byte length, and should a crafted text hold
  // that one too, the numbers after 1024. The text holds finitely many forms, so one is free.
  const std::uint64_t length = text.size();
  if (!taken.count(length)) return numbered(length);
  for (std::uint64_t i = kLastNumberedNamespace + 1;; ++i)
    if (!taken.count(i)) return numbered(i);
}

// Leaves the token open after "_P", so a search for the probe meets a token of this namespace
// whatever its sequence number.
std::string token_probe(std::string_view ns) {
  std::string probe;
  probe.reserve(ns.size() + 3);
  probe.push_back('{');
  probe.append(ns);
  probe.append("_P");
  return probe;
}

void append_projected_token(std::string& out, std::string_view ns, std::uint64_t sequence) {
  out.push_back('{');
  out.append(ns);
  out.append("_P");
  append_decimal(out, sequence);
  out.push_back('}');
}

std::string projected_token(std::string_view ns, std::uint64_t sequence) {
  std::string token;
  token.reserve(ns.size() + 24);
  append_projected_token(token, ns, sequence);
  return token;
}

Result<ParsedToken, PlaceholderError> parse_projected_token(std::string_view token) {
  auto invalid = [token] {
    return fail(PlaceholderError::invalid_projected_token(std::string(token)));
  };
  if (token.size() < 2 || token.front() != '{' || token.back() != '}') return invalid();
  std::string_view inner = token.substr(1, token.size() - 2);
  // Splits at the last "_P", so a namespace may contain "_P" itself; the digits after the split
  // can't.
  const std::size_t split = inner.rfind("_P");
  if (split == std::string_view::npos) return invalid();
  std::string_view ns = inner.substr(0, split);
  std::string_view number = inner.substr(split + 2);
  if (ns.substr(0, kDefaultTokenNamespace.size()) != kDefaultTokenNamespace) return invalid();
  if (number.empty() || number[0] == '0') return invalid();
  if (number[0] == '+') number.remove_prefix(1);
  std::uint64_t value = 0;
  if (!parse_digits(number, value) || value == 0) return invalid();
  return ParsedToken{ns, value};
}

bool is_projection_attribute(std::string_view name) noexcept {
  // The prefix is 18 characters long; a name that has it but isn't in the list does not count as a
  // projection attribute.
  if (name.substr(0, 18) != "zorva.placeholder.") return false;
  for (std::string_view attr : kProjectionAttributes)
    if (attr == name) return true;
  return false;
}

bool has_projection_attribute(const TieData& entry) noexcept {
  for (const auto& [name, value] : entry.attributes.entries)
    if (is_projection_attribute(name)) return true;
  return false;
}

bool has_projection_metadata(const TagMap& tag_map) noexcept {
  for (const auto& [key, entry] : tag_map.entries)
    if (has_projection_attribute(entry)) return true;
  return false;
}

// Compacts the kept attributes towards the front in their old order, then cuts the tail; kept
// never exceeds i, so no unread element is overwritten.
void strip_projection_attributes(TieData& entry) {
  auto& attrs = entry.attributes.entries;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (is_projection_attribute(attrs[i].first)) continue;
    if (kept != i) attrs[kept] = std::move(attrs[i]);
    ++kept;
  }
  attrs.resize(kept);
}

Result<std::optional<ProjectionMetadata>, PlaceholderError> read_projection_metadata(
    std::string_view entry_key, const ExtensionMap& attributes) {
  auto breach = [entry_key] {
    return fail(PlaceholderError::projection_metadata_present(std::string(entry_key)));
  };
  bool any = false;
  const std::string* kind = nullptr;
  const std::string* sequence = nullptr;
  const std::string* token = nullptr;
  for (const auto& [name, value] : attributes.entries) {
    if (!is_projection_attribute(name)) continue;
    any = true;
    const std::string** slot = nullptr;
    if (name == kPlaceholderKindAttr) {
      slot = &kind;
    } else if (name == kPlaceholderSequenceAttr) {
      slot = &sequence;
    } else if (name == kPlaceholderTokenAttr) {
      slot = &token;
    } else {
      continue;  // syntax, key, role and value type are carried, not checked
    }
    // A second attribute for the same slot is refused rather than letting the later one win.
    if (*slot) return breach();
    *slot = &value;
  }
  // No projection attribute at all means an ordinary entry and is no error; a set that lacks kind,
  // sequence or token is one.
  if (!any) return std::optional<ProjectionMetadata>();
  if (!kind || !sequence || !token) return breach();

  ProjectionMetadata meta;
  if (*kind == kInlineKind) {
    meta.kind = ProjectionKind::Inline;
  } else if (*kind == kRuntimeKind) {
    meta.kind = ProjectionKind::Runtime;
  } else {
    return breach();
  }
  std::string_view digits = *sequence;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!parse_digits(digits, meta.sequence)) return breach();
  meta.token = *token;
  return std::optional<ProjectionMetadata>(std::move(meta));
}

// Tries three forms, each only when the one before is taken: the plain number, then one with the
// text's hash, then that with a suffix from 2 up.
Result<std::string, PlaceholderError> CodePartIdAllocator::allocate(std::uint64_t sequence) {
  std::string id = "zorva-ph-";
  append_decimal(id, sequence);
  if (used_.empty() || !used_.count(id)) {
    used_.insert(id);
    return id;
  }
  const std::size_t used_count = used_.size();
  id = "zorva-";
  append_hex16(id, cached_hash(literal_text_, *hash_), false);
  id.append("-ph-");
  append_decimal(id, sequence);
  if (!used_.count(id)) {
    used_.insert(id);
    return id;
  }
  const std::size_t stem = id.size();
  // The range holds one more candidate than there are used ids: with 3 ids, j runs from 2 to 5,
  // four names, so at least one is free.
  for (std::uint64_t j = 2; j <= static_cast<std::uint64_t>(used_count) + 2; ++j) {
    id.resize(stem);
    id.push_back('-');
    append_decimal(id, j);
    if (!used_.count(id)) {
      used_.insert(id);
      return id;
    }
  }
  return fail(PlaceholderError::namespace_exhausted());
}

}  // namespace zorva
