// TMX properties and notes of `tu` and `tuv` elements: usage data, status properties, comments with
// their origin and context key, neighbouring units, and the "x-po-" properties of gettext entries.
#include <array>
#include <limits>
#include <utility>

#include "interchange/read/unit_conversion_tree.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva {

// Matches the exact lowercase type, so callers lower it first. The returned view refers to static
// text and outlives the call.
std::optional<std::string_view> po_property_key(std::string_view type) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKeys{{
      {"x-po-msgid", "po_msgid"},
      {"x-po-msgid-plural", "po_msgid_plural"},
      {"x-po-msgctxt", "po_msgctxt"},
      {"x-po-flags", "flags"},
      {"x-po-references", "references"},
      {"x-po-previous", "po_previous"},
      {"x-po-entry-index", "po_entry_index"},
      {"x-po-plural-index", "gettext_index"},
  }};
  for (const auto& [name, key] : kKeys)
    if (name == type) return key;
  return std::nullopt;
}

// Orders status words so that the strongest of several can win. An unknown word ranks 0 and
// therefore never replaces anything.
unsigned status_rank(std::string_view word) noexcept {
  if (word == "new") return 1;
  if (word == "rejected") return 2;
  if (word == "draft") return 3;
  if (word == "translated") return 4;
  if (word == "reviewed") return 5;
  if (word == "approved") return 6;
  return 0;
}

// Comments marked with a PO kind stay regardless; others go when their text is among `contexts`.
bool comment_survives_dedupe(const std::unordered_set<std::string_view>& contexts,
                             const Comment& comment) {
  if (contexts.empty()) return true;
  if (comment.extensions.find("po_comment_kind") != nullptr) return true;
  return contexts.find(comment.context) == contexts.end();
}

namespace {

using namespace unit_tree;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Just A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A signed decimal with an optional sign; nothing for any other character, an empty value, a lone
// sign, an overflow or a negative result.
std::optional<std::int64_t> parse_usage_count(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The magnitude of the lowest 64-bit integer is one more than that of the highest, hence the two
  // limits.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so `value` cannot pass the limit. At 922337203685477580 a further
    // digit 7 is accepted, giving the signed maximum, while 8 lowers the quotient to
    // 922337203685477579 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // "-0" still counts as 0, while "-5" gives nothing.
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Usage counts and dates have their own Meta fields, and the identifier, language and namespace
// names are left out altogether. "creationid" is not listed, so it is kept as a Meta extension as
// well as becoming the creator in comment origins.
bool is_excluded_usage_attribute(std::string_view name) noexcept {
  return name == "tuid" || name == "lang" || name == "xml:lang" || is_namespace_declaration(name) ||
         name == "usagecount" || name == "lastusagedate" || name == "creationdate" ||
         name == "changedate";
}

// Attribute names of usage data in Meta extensions, and the types of unit properties kept as
// "property.{}" extensions: ASCII lowercase, blanks turned into "-"; hyphens stay, so a property
// of type x-po-previous is kept under "property.x-po-previous". (The document header's properties
// are keyed differently: their hyphens become "_", as the way back to PO looks them up.)
std::string usage_key(std::string_view name) {
  std::string key = ascii_lower(name);
  for (char& c : key)
    if (c == ' ') c = '-';
  return key;
}

OptString copy_of(const std::string* value) {
  return value != nullptr ? OptString(*value) : std::nullopt;
}

// Holds property values until all children have been read, because they apply to comments that may
// come later in the element.
struct Working {
  OptString system, project, creator_id, context_key;
  OptString previous_id, previous_source, previous_target;
  OptString next_id, next_source, next_target;
};

// The text goes into the comment's context field. An empty kind leaves the marker out, which makes
// the comment a candidate for removal when a PO comment repeats it.
Comment comment_of(std::string text, std::string_view kind) {
  Comment comment;
  comment.context = std::move(text);
  if (!kind.empty()) comment.extensions.entries.emplace_back("po_comment_kind", std::string(kind));
  return comment;
}

// One `prop` child in full mode (status types are handled before).
void read_prop(const std::string& type, std::string text, Data& unit, ExtensionWriter& extensions,
               Working& working) {
  // No branch below names any of these types, so such a property also reaches the last one:
  // "x-po-flags" is stored as "flags" and again as "property.x-po-flags". `text` must therefore
  // still be intact after this line.
  if (auto key = po_property_key(type)) extensions.insert(*key, text);
  if (type == "note" || type == "x-note" || type == "comment" || type == "x-comment") {
    unit.comments.push_back(comment_of(std::move(text), ""));
  } else if (type == "x-po-translator-comment") {
    unit.comments.push_back(comment_of(std::move(text), "translator"));
  } else if (type == "x-po-extracted-comment") {
    unit.comments.push_back(comment_of(std::move(text), "extracted"));
  } else if (type == "x-key" || type == "x-context") {
    // Both types share one slot, so the later property in the element wins; the other slots filled
    // below behave the same way.
    working.context_key = std::move(text);
  } else if (type == "x-system") {
    working.system = std::move(text);
  } else if (type == "x-project") {
    working.project = std::move(text);
  } else if (type == "x-domain") {
    extensions.upsert("domain", text);
  } else if (type == "x-previous-id") {
    working.previous_id = std::move(text);
  } else if (type == "x-previous-source" || type == "x-previous-source-text") {
    working.previous_source = std::move(text);
  } else if (type == "x-previous-target" || type == "x-previous-target-text") {
    working.previous_target = std::move(text);
  } else if (type == "x-next-id") {
    working.next_id = std::move(text);
  } else if (type == "x-next-source" || type == "x-next-source-text") {
    working.next_source = std::move(text);
  } else if (type == "x-next-target" || type == "x-next-target-text") {
    working.next_target = std::move(text);
  } else {
    extensions.upsert("property." + usage_key(type), text);
  }
}

std::optional<AdjacentContext> adjacent(OptString& id, OptString& source, OptString& target) {
  // A value that is present but empty still counts, so it produces a context; just three absent
  // values give none.
  if (!id && !source && !target) return std::nullopt;
  AdjacentContext context;
  context.unit_id = std::move(id);
  context.source = std::move(source);
  context.target = std::move(target);
  return context;
}

}  // namespace

namespace unit_tree {

// Reads one element's attributes and children into `unit`. Status properties are read except in
// text mode, while usage data, other properties and notes need full mode. Origins, neighbours and
// duplicate comments are settled after the loop, once every child has been seen, so the order of
// the children does not affect them.
void read_tmx_fields_into(const RetainedElement& element, Data& unit, ExtensionWriter& extensions,
                          ReadMode mode) {
  const std::string* changedate = attribute(element, "changedate");
  if (mode == kReadFull) {
    Meta meta;
    if (const std::string* count = attribute(element, "usagecount"))
      meta.usage_count = parse_usage_count(*count);
    meta.last_used = copy_of(attribute(element, "lastusagedate"));
    meta.created = copy_of(attribute(element, "creationdate"));
    meta.updated = copy_of(changedate);
    IndexedPairs meta_extensions(meta.extensions.entries);
    for (const auto& [name, value] : attributes_of(element))
      if (!is_excluded_usage_attribute(name)) meta_extensions.upsert(usage_key(name), value);
    // Replaces the whole Meta: a second full read into the same unit discards what the first one
    // stored here.
    unit.meta = std::move(meta);
  }
  Working working;
  working.creator_id = copy_of(attribute(element, "creationid"));

  for (const auto& node : element.children) {
    const RetainedElement* child = retained_child_element(node);
    if (child == nullptr) continue;
    std::string_view local = local_name_of(*child);
    if (local == "prop") {
      const std::string* type_attribute = attribute(*child, "type");
      std::string type = ascii_lower(type_attribute != nullptr ? *type_attribute : "");
      if (is_tmx_status_prop(type)) {
        if (mode == kReadText) continue;
        std::string text = xml_element_text(*child);
        std::string_view word = status_from_word(trim_white_space(text));
        // Strictly greater, so the strongest status wins in any order and the unit's present
        // status takes part. From draft (3), approved (6) is taken and a later translated (4) is
        // ignored.
        if (status_rank(word) > status_rank(translation_status_name(unit.status)))
          unit.status = parse_translation_status(word).value_or(TranslationStatus::Unknown);
        continue;
      }
      if (mode != kReadFull) continue;
      read_prop(type, xml_element_text(*child), unit, extensions, working);
    } else if (local == "note" && mode == kReadFull) {
      Comment comment;
      comment.context = xml_element_text(*child);
      {
        ExtensionWriter comment_extensions(comment.extensions);
        attributes_into(*child, "tmx.note", comment_extensions);
      }
      const std::string* stamp = attribute(*child, "changedate");
      // The note's own date comes first; the date of the enclosing element stands in when the note
      // has none.
      comment.timestamp = copy_of(stamp != nullptr ? stamp : changedate);
      unit.comments.push_back(std::move(comment));
    }
  }

  if (working.system || working.project || working.creator_id || working.context_key) {
    // With no comment to carry the origin or context key, an empty one is created so that they are
    // not lost.
    if (unit.comments.empty()) unit.comments.emplace_back();
    const bool has_origin = working.system || working.project || working.creator_id;
    // Covers comments that were in the unit before this call too, not just those read here.
    for (Comment& comment : unit.comments) {
      // With a context key alone, existing origins are left as they are.
      if (has_origin) {
        Origin origin;
        origin.system = working.system;
        origin.project = working.project;
        origin.creator_id = working.creator_id;
        comment.origin = std::move(origin);
      }
      comment.context_key = working.context_key;
      if (!comment.timestamp) comment.timestamp = copy_of(changedate);
    }
  }
  // Assigned just when something was found, so an earlier context is not wiped by an element that
  // has none.
  if (auto context =
          adjacent(working.previous_id, working.previous_source, working.previous_target))
    unit.previous_context = std::move(context);
  if (auto context = adjacent(working.next_id, working.next_source, working.next_target))
    unit.next_context = std::move(context);

  // A comment repeated by a PO comment property is kept once, as the PO comment.
  PairTable po_contexts;
  for (const Comment& comment : unit.comments)
    if (comment.extensions.find("po_comment_kind") != nullptr &&
        po_contexts.find(comment.context) == nullptr)
      po_contexts.append(comment.context, {});
  if (po_contexts.empty()) return;
  // Compacts the list in place and keeps its order. For plain A, translator A and plain B, the
  // first is skipped, the other two move to positions 0 and 1, and the list is cut to 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < unit.comments.size(); ++i) {
    Comment& comment = unit.comments[i];
    if (comment.extensions.find("po_comment_kind") == nullptr &&
        po_contexts.find(comment.context) != nullptr)
      continue;
    // The test avoids moving a comment onto itself, which could empty its strings.
    if (kept != i) unit.comments[kept] = std::move(comment);
    ++kept;
  }
  unit.comments.resize(kept);
}

}  // namespace unit_tree

void read_tmx_unit_fields(const RetainedElement& element, Data& unit, ReadMode mode) {
  // One writer over the unit's extensions serves the whole read, so the properties of all children
  // go through it.
  ExtensionWriter extensions(unit.extensions);
  read_tmx_fields_into(element, unit, extensions, mode);
}

}  // namespace zorva
