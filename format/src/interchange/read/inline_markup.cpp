// Inline markup of segment elements into plain text, parts and tag maps.
#include "interchange/read/inline_markup.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace zorva {

using namespace unit_tree;

namespace {

// container_types hands these out as open and close pairs, while standalone_type picks one of the
// three custom values for a code that stands alone.
constexpr TieType kBOpen{4}, kBClose{5}, kEmOpen{19}, kEmClose{20}, kIOpen{21}, kIClose{22},
    kStrongOpen{44}, kStrongClose{45}, kCustomOpen{57}, kCustomClose{58}, kCustomStandalone{59};

std::uint64_t scalar_count(std::string_view text) noexcept {
  // Every byte that does not continue a sequence starts a scalar value (the retained text is
  // well-formed UTF-8).
  std::uint64_t count = 0;
  // For "é", bytes C3 A9, the first gives C0 under the mask and counts, the second gives 80 and
  // does not, so the result is 1.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string numbered(char letter, std::size_t n) {
  std::string out(1, letter);
  out += std::to_string(n);
  return out;
}

// Gives null when there is no data table or the attribute is absent, so callers can treat a null
// result simply as no original text.
const std::string* mapped_data(const RetainedElement& element, std::string_view attribute_name,
                               const DataRefs& data_refs) {
  if (data_refs.empty()) return nullptr;
  const std::string* key = attribute(element, attribute_name);
  if (key == nullptr) return nullptr;
  return data_refs.find(*key);
}

bool is_xliff_container(std::string_view local) noexcept {
  return local == "g" || local == "pc" || local == "mrk" || local == "sub";
}

// The list matters for an element with children: "ph" stays a single code even then, whereas an
// unlisted name with children is walked as a container.
bool is_xliff_standalone(std::string_view local) noexcept {
  static constexpr std::array<std::string_view, 13> kNames{
      "x", "bx", "ex", "bpt", "ept", "it", "ph", "ut", "sc", "ec", "sm", "em", "cp"};
  for (std::string_view name : kNames)
    if (name == local) return true;
  return false;
}

bool has_children(const RetainedElement& element) {
  return !element.children.empty();
}

// The start and end elements of a split pair become an open and a close code. For "it" the "pos"
// attribute decides, and without "begin" or "end" there it counts as standalone, like the
// remaining names.
TieType standalone_type(const RetainedElement& element, std::string_view local) {
  if (local == "bx" || local == "sc" || local == "bpt") return kCustomOpen;
  if (local == "ex" || local == "ec" || local == "ept") return kCustomClose;
  if (local == "it") {
    const std::string* pos = attribute(element, "pos");
    if (pos != nullptr && *pos == "begin") return kCustomOpen;
    if (pos != nullptr && *pos == "end") return kCustomClose;
  }
  return kCustomStandalone;
}

// Formatting is recognised for XLIFF alone. "ctype" wins over "type" when both are present, even
// if its value is not a known one; an unknown value falls back to the custom pair.
std::pair<TieType, TieType> container_types(const RetainedElement& element, InlineMode mode) {
  if (mode == InlineMode::Tmx) return {kCustomOpen, kCustomClose};
  const std::string* kind = attribute(element, "ctype");
  if (kind == nullptr) kind = attribute(element, "type");
  if (kind == nullptr) return {kCustomOpen, kCustomClose};
  // Works on a lower-cased copy, so "Bold" and "BOLD" both give the bold pair.
  std::string value = *kind;
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (value == "b" || value == "bold" || value == "x-bold" || value == "fmt:bold")
    return {kBOpen, kBClose};
  if (value == "i" || value == "italic" || value == "x-italic" || value == "fmt:italic")
    return {kIOpen, kIClose};
  if (value == "em" || value == "emphasis" || value == "fmt:emphasis") return {kEmOpen, kEmClose};
  if (value == "strong" || value == "fmt:strong") return {kStrongOpen, kStrongClose};
  return {kCustomOpen, kCustomClose};
}

// The prefix of a qualified name (before the first ":"), if it has one other than "xml".
std::optional<std::string_view> used_prefix(std::string_view name) {
  // "ctx:note" gives "ctx" and "note" gives none. The prefix "xml" is bound by the XML standard
  // itself and needs no declaration.
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view prefix = name.substr(0, colon);
  if (prefix == "xml") return std::nullopt;
  return prefix;
}

// "zorva:xml-namespaces" and one "{prefix}={uri}" line per scope declaration of a prefix the
// element uses, in scope order; empty when it uses none.
std::string namespace_block(const RetainedElement& element, const Scope& scope) {
  // The set of prefixes: scanned while small, hashed once it grows, so many prefixed attributes
  // stay linear.
  std::vector<std::string_view> prefixes;
  // Empty means that prefixes is still being scanned. Both hold views into the element's names,
  // which have to stay unchanged while the block is built.
  std::unordered_set<std::string_view, LabelHash> hashed;
  auto contains = [&](std::string_view prefix) {
    if (!hashed.empty()) return hashed.count(prefix) != 0;
    for (std::string_view p : prefixes)
      if (p == prefix) return true;
    return false;
  };
  auto add = [&](std::string_view name) {
    auto prefix = used_prefix(name);
    if (!prefix || contains(*prefix)) return;
    prefixes.push_back(*prefix);
    if (!hashed.empty()) {
      hashed.insert(*prefix);
    } else if (prefixes.size() > 8) {
      // Reached when the ninth distinct prefix is added: all nine are put in the set, and later
      // lookups and insertions go through it.
      hashed =
          std::unordered_set<std::string_view, LabelHash>(prefixes.size() * 2, random_label_hash());
      hashed.insert(prefixes.begin(), prefixes.end());
    }
  };
  add(name_of(element));
  // Declarations are left out, since "xmlns:a" would otherwise count as a use of a prefix "xmlns".
  for (const auto& [name, value] : attributes_of(element))
    if (!is_namespace_declaration(name)) add(name);
  if (prefixes.empty()) return {};
  // The declarations of the used prefixes, looked up one by one and put in scope order: the cost
  // follows the element, not the number of declarations around it.
  std::vector<std::pair<std::uint64_t, std::pair<std::string_view, const std::string*>>> found;
  std::string name;
  for (std::string_view prefix : prefixes) {
    name.assign("xmlns:");
    name.append(prefix);
    const Scope::Found declaration = scope.find_declaration(name);
    // A prefix without a declaration in scope is skipped, so the block can consist of its heading
    // line alone.
    if (declaration.uri != nullptr) found.push_back({declaration.place, {prefix, declaration.uri}});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string block = "zorva:xml-namespaces";
  for (const auto& [place, declaration] : found) {
    block += '\n';
    block += declaration.first;
    block += '=';
    block += *declaration.second;
  }
  return block;
}

}  // namespace

// Adds up the cost over the whole tree before anything is converted. The scope size grows on the
// way down and is charged again at each element, because the code recorded for an element can
// carry its own copy of the declarations around it.
Status<InterchangeError> charge_retained_xml(const RetainedElement& element,
                                             const DataRefs& data_refs,
                                             std::uint64_t inherited_scope_size,
                                             std::uint64_t& budget) {
  std::uint64_t namespace_size = inherited_scope_size;
  std::uint64_t attribute_size = 0;
  for (const auto& [name, value] : attributes_of(element)) {
    // For id="1" this is 2 + 1 + 48 = 51. A namespace declaration goes into both sums, as an
    // attribute and as part of the scope.
    std::uint64_t size = sat_add(sat_add(name.size(), value.size()), 48);
    if (is_namespace_declaration(name)) namespace_size = sat_add(namespace_size, size);
    attribute_size = sat_add(attribute_size, size);
  }
  ZORVA_TRY(charge(budget, sat_mul2(namespace_size)));
  // An element "g" with just id="1" costs 2 * (51 + 1 + 424) = 952 here, on top of its namespace
  // charge.
  ZORVA_TRY(
      charge(budget, sat_mul2(sat_add(attribute_size, sat_add(name_of(element).size(), 424)))));
  if (!attributes_of(element).empty() && !data_refs.empty()) {
    // These are the three attributes whose referenced data the walk can copy into a code, so the
    // data is paid for at each reference, not once per table entry.
    for (std::string_view name : {"dataRef", "dataRefStart", "dataRefEnd"}) {
      if (const std::string* data = mapped_data(element, name, data_refs))
        ZORVA_TRY(charge(budget, sat_mul2(data->size())));
    }
  }
  for (const auto& child : element.children) {
    if (const std::string* text = retained_child_text(child)) {
      // Ten bytes of text cost 2 * 10 + 64 = 84.
      ZORVA_TRY(charge(budget, sat_add(sat_mul2(text->size()), 64)));
    } else if (const RetainedElement* inner = retained_child_element(child)) {
      // Passes on the size including this element's own declarations, which its children inherit.
      ZORVA_TRY(charge_retained_xml(*inner, data_refs, namespace_size, budget));
    }
  }
  return {};
}

// The attributes are tried in list order and the first one present is the key. In XLIFF, "sc" with
// id="1" and "ec" with startRef="1" both yield key "1" and therefore share one pair id.
std::optional<std::string> inline_pair_id(SegmentContent& content, const RetainedElement& element,
                                          InlineMode mode, bool container) {
  static constexpr std::array<std::string_view, 5> kXliff{"rid", "startRef", "id", "xid", "ctype"};
  static constexpr std::array<std::string_view, 2> kTmx{"i", "id"};
  const std::string* value = nullptr;
  auto look = [&](auto names) {
    for (std::string_view name : names)
      if ((value = attribute(element, name)) != nullptr) return;
  };
  if (mode == InlineMode::Xliff)
    look(kXliff);
  else
    look(kTmx);
  std::string key;
  if (value != nullptr) {
    key = *value;
  } else if (container) {
    // The number is the current size of the table: with two pairs known, the key is
    // "__generated_2" and the new pair is p2.
    key = "__generated_" + std::to_string(content.pairing.size());
  } else {
    return std::nullopt;
  }
  // A key seen before returns its existing pair id; this is what ties a closing code to its
  // opening one.
  if (const std::string* pair = content.pairing.find(key)) return *pair;
  std::string pair = numbered('p', content.pairing.size());
  content.pairing.append(std::move(key), pair);
  return pair;
}

void record_inline_code(SegmentContent& content, const RetainedElement& element, TieType type,
                        std::optional<std::string> pair_id,
                        std::optional<std::string> original_text, const Scope& scope) {
  // Read before the entry is appended, so the key, the order and the index in the tag map all
  // carry the same number.
  std::size_t n = content.tag_map.entries.size();
  std::string key = numbered('c', n);
  TieData tie;
  tie.id = key;
  tie.type = type;
  for (const auto& [name, value] : attributes_of(element))
    if (!is_namespace_declaration(name)) tie.attributes.entries.emplace_back(name, value);
  tie.attribute_data = namespace_block(element, scope);
  // Counts the characters walked so far: after "Hé" the position is 2, although the text holds 3
  // bytes.
  tie.position = static_cast<std::int64_t>(content.characters);
  tie.order = static_cast<std::int64_t>(n);
  tie.pair_id = std::move(pair_id);
  tie.original_name = std::string(name_of(element));
  tie.original_text = std::move(original_text);
  // Has to come before the next line, which moves the key away.
  content.parts.emplace_back(CodePart{key});
  content.tag_map.entries.emplace_back(std::move(key), std::move(tie));
}

// Goes depth first in document order, so text, parts and positions advance together. For a<g
// id="1">b</g> the text is "ab", code c0 sits at position 1 and c1 at 2, both with pair p0, and
// the parts run text, c0, text, c1.
void walk_inline_markup(SegmentContent& content, const RetainedElement& element, InlineMode mode,
                        const Scope& scope, const DataRefs& data_refs) {
  for (const auto& child : element.children) {
    if (const std::string* text = retained_child_text(child)) {
      // The count must grow by exactly what is appended to the text, as later codes take their
      // position from it.
      content.characters += scalar_count(*text);
      content.text += *text;
      content.parts.emplace_back(TextPart{*text});
      continue;
    }
    const RetainedElement* inner = retained_child_element(child);
    if (inner == nullptr) continue;
    // Only an element that declares namespaces needs a scope of its own.
    std::optional<Scope> own;
    if (declares_namespaces(*inner)) {
      own.emplace(&scope);
      own->collect(*inner);
    }
    // The element's own scope, if it has one, lives until the end of this pass and so outlasts the
    // recursive walk that refers to it.
    const Scope& inner_scope = own ? *own : scope;
    std::string_view local = local_name_of(*inner);
    bool container;
    if (mode == InlineMode::Xliff)
      container =
          is_xliff_container(local) || (!is_xliff_standalone(local) && has_children(*inner));
    else
      container = local == "hi" || local == "sub";
    // Asked once per element, before any code is recorded, so that both codes of a container get
    // the same id, even a generated one.
    std::optional<std::string> pair = inline_pair_id(content, *inner, mode, container);
    if (!container) {
      std::optional<std::string> original;
      // Referenced data wins over the element's content. Without it just the first child is
      // examined, so an element that begins with a nested element gets no original text.
      if (const std::string* data = mapped_data(*inner, "dataRef", data_refs)) {
        original = *data;
      } else if (!inner->children.empty()) {
        if (const std::string* first = retained_child_text(inner->children.front()))
          original = *first;
      }
      record_inline_code(content, *inner, standalone_type(*inner, local), std::move(pair),
                         std::move(original), inner_scope);
      // The children of a standalone code are not walked, which keeps their text out of the plain
      // text.
      continue;
    }
    auto [open, close] = container_types(*inner, mode);
    std::optional<std::string> open_text, close_text;
    if (const std::string* data = mapped_data(*inner, "dataRefStart", data_refs)) open_text = *data;
    if (const std::string* data = mapped_data(*inner, "dataRefEnd", data_refs)) close_text = *data;
    // The pair id is copied here and moved only into the closing code, which needs it after the
    // inner walk.
    record_inline_code(content, *inner, open, pair, std::move(open_text), inner_scope);
    walk_inline_markup(content, *inner, mode, inner_scope, data_refs);
    record_inline_code(content, *inner, close, std::move(pair), std::move(close_text), inner_scope);
  }
}

Result<SegmentContent, InterchangeError> segment_parts_from_xml(const RetainedElement* segment,
                                                                InlineMode mode, const Scope& scope,
                                                                const DataRefs& data_refs,
                                                                std::uint64_t& budget) {
  SegmentContent content;
  if (segment == nullptr) return content;
  // Must precede the walk, so that an oversized segment fails before its contents are copied.
  ZORVA_TRY(charge_retained_xml(*segment, data_refs, scope.size(), budget));
  std::optional<Scope> own;
  if (declares_namespaces(*segment)) {
    own.emplace(&scope);
    own->collect(*segment);
  }
  walk_inline_markup(content, *segment, mode, own ? *own : scope, data_refs);
  // The walk adds text parts even where there are no codes; they would merely repeat the plain
  // text, so they are dropped.
  if (content.tag_map.empty()) content.parts.clear();
  return content;
}

std::optional<TargetTags> target_tags_from_segment(const SegmentContent& content) {
  if (content.tag_map.empty()) return std::nullopt;
  return TargetTags{content.tag_map, content.parts};
}

std::optional<Tags> tags_from_segments(const SegmentContent& source, const SegmentContent& target) {
  // Codes on one side are enough; the other side then contributes an empty map and no parts.
  if (source.tag_map.empty() && target.tag_map.empty()) return std::nullopt;
  return Tags{source.tag_map, target.tag_map, source.parts, target.parts};
}

}  // namespace zorva
