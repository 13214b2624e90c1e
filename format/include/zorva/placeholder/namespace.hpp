// The vocabulary shared by projection, resolution and literalization: the token namespace chosen so
// that tokens cannot collide with text already present, the token grammar "{NS_P<n>}" and its
// parser, the code-part ids given to detected placeholders, and the seven `zorva.placeholder.*`
// attributes with the rules for reading them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/placeholder/error.hpp"

namespace zorva {

// The seven projection attributes, in the order a runtime entry carries them.
inline constexpr std::string_view kPlaceholderKindAttr = "zorva.placeholder.kind";
inline constexpr std::string_view kPlaceholderSyntaxAttr = "zorva.placeholder.syntax";
inline constexpr std::string_view kPlaceholderKeyAttr = "zorva.placeholder.key";
inline constexpr std::string_view kPlaceholderRoleAttr = "zorva.placeholder.role";
inline constexpr std::string_view kPlaceholderValueTypeAttr = "zorva.placeholder.value_type";
inline constexpr std::string_view kPlaceholderSequenceAttr = "zorva.placeholder.sequence";
inline constexpr std::string_view kPlaceholderTokenAttr = "zorva.placeholder.token";

inline constexpr std::string_view kDefaultTokenNamespace = "ZORVA";
inline constexpr std::string_view kRuntimeKind = "runtime";
inline constexpr std::string_view kInlineKind = "inline";

// 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a_64(std::string_view bytes) noexcept;

// The namespace for a text: "ZORVA" when the text holds no "{ZORVA_P"; otherwise "ZORVA_" plus the
// text's FNV-1a hash as 16 upper-case hex digits, or, while that form's probe occurs in the text,
// the form followed by "_2" ... "_1024", then "_<byte length>", then "_1025", "_1026", ... The
// first form whose probe does not occur in the text is taken, so a chosen namespace never collides
// with the text. One pass over the text; never fails. `hash_cache` holds the text's FNV-1a hash
// once computed, so a caller that needs it again hashes the text only once.
std::string choose_token_namespace(std::string_view text);
std::string choose_token_namespace(std::string_view text, std::optional<std::uint64_t>& hash_cache);
// The ladder for a text whose hash is already known (`hash` must be fnv1a_64(text) for the result
// to be the text's namespace; tests give other values to reach the higher rungs).
std::string choose_token_namespace_with_hash(std::string_view text, std::uint64_t hash);

// "{" + ns + "_P": what every token of the namespace begins with.
std::string token_probe(std::string_view ns);
// "{" + ns + "_P" + sequence + "}".
std::string projected_token(std::string_view ns, std::uint64_t sequence);
void append_projected_token(std::string& out, std::string_view ns, std::uint64_t sequence);

// A parsed token: `ns` views into the token text given to the parser.
struct ParsedToken {
  std::string_view ns;
  std::uint64_t sequence = 0;
};

// Splits "{NS_P<n>}" at its last "_P"; NS must begin with "ZORVA"; n is decimal without a leading
// zero (one leading "+" allowed), non-zero, at most 2^64-1. Fails with
// InvalidProjectedToken(token).
Result<ParsedToken, PlaceholderError> parse_projected_token(std::string_view token);

enum class ProjectionKind : std::uint8_t { Runtime = 0, Inline = 1 };

// What an entry's projection attributes say.
struct ProjectionMetadata {
  ProjectionKind kind = ProjectionKind::Runtime;
  std::uint64_t sequence = 0;
  std::string token;  // as written; parsed where it is used

  bool operator==(const ProjectionMetadata&) const = default;
};

// Absent when none of the seven attributes is present; otherwise kind ("inline"/"runtime"),
// sequence
// ("+"? digits, fits 64 bits) and token must each occur exactly once. Every breach fails with
// ProjectionMetadataPresent(entry key).
Result<std::optional<ProjectionMetadata>, PlaceholderError> read_projection_metadata(
    std::string_view entry_key, const ExtensionMap& attributes);

bool is_projection_attribute(std::string_view name) noexcept;
// True when any attribute of any entry is one of the seven.
bool has_projection_metadata(const TagMap& tag_map) noexcept;
bool has_projection_attribute(const TieData& entry) noexcept;
// Removes the seven attributes, keeping the others in order.
void strip_projection_attributes(TieData& entry);

// Chooses the code-part ids of runtime placeholders within one projected text. The used set starts
// with the keys of the retained tag map; every id handed out joins it.
class CodePartIdAllocator {
 public:
  // `literal_text` and `hash_cache` must outlive the allocator; the text is hashed on the first
  // collision unless the cache already holds its hash.
  CodePartIdAllocator(std::string_view literal_text, std::optional<std::uint64_t>& hash_cache)
      : literal_text_(literal_text), hash_(&hash_cache) {}

  // False when the key was already used.
  bool reserve(std::string key) { return used_.insert(std::move(key)).second; }
  bool contains(const std::string& key) const { return used_.count(key) != 0; }

  // "zorva-ph-<n>"; when taken, "zorva-<hash16>-ph-<n>"; when taken too, that + "-<j>" for
  // j = 2 .. u + 2. NamespaceExhausted only when all of those are taken, which a set cannot reach.
  Result<std::string, PlaceholderError> allocate(std::uint64_t sequence);

 private:
  std::string_view literal_text_;
  std::optional<std::uint64_t>* hash_;
  std::unordered_set<std::string> used_;
};

}  // namespace zorva
