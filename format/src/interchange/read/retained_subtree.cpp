/*
 * Works on element trees that are already built: it extracts their text, writes them back as XML,
 * and sorts their attributes into namespace scopes and extension maps. serialize_within_budget
 * measures a tree with xml_element_serialized_size before serialize_xml_element writes it, so
 * those two must agree on every byte. collect_namespace_declarations fills a NamespaceScope, which
 * find_provenance_status consults to resolve prefixes. Both of these scan small inputs directly
 * and switch to ordered containers for large ones.
 */
#include "zorva/interchange/read/retained_subtree.hpp"

#include <limits>
#include <map>
#include <set>

#include "zorva/xml/escape.hpp"

namespace zorva {

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool is_namespace_declaration(std::string_view name) noexcept {
  return name == "xmlns" || name.starts_with("xmlns:");
}

}  // namespace

// Walks the tree depth first, so text comes out in document order, unescaped and without
// attributes. It appends to `out` and does not clear it; recursion goes one call deeper per
// nesting level.
void append_xml_element_text(const RetainedElement& element, std::string& out) {
  for (const RetainedNode& child : element.children) {
    if (child.is_text())
      out.append(child.text);
    else
      append_xml_element_text(*child.element, out);
  }
}

std::string xml_element_text(const RetainedElement& element) {
  std::string out;
  append_xml_element_text(element, out);
  return out;
}

std::uint64_t xml_element_serialized_size(const RetainedElement& element) noexcept {
  std::uint64_t attrs = 0;
  for (const auto& [name, value] : element.attributes) {
    attrs = add_saturating(attrs, name.size());
    attrs = add_saturating(attrs, xml_escaped_length(value, XmlEscapeContext::Attribute));
    // The four bytes are the space, the equals sign and the two quotes around the value.
    attrs = add_saturating(attrs, 4);
  }
  const std::uint64_t n = element.name.size();
  // Three bytes for the opening bracket and the closing slash and bracket. An element a with b="c"
  // gives 1 + 6 + 3 = 10.
  if (element.children.empty()) return add_saturating(add_saturating(n, attrs), 3);
  // The name appears twice, and the five bytes are the brackets of both tags and the slash. An
  // element a holding the text x gives 1 + 1 + 5 + 1 = 8.
  std::uint64_t size = add_saturating(add_saturating(add_saturating(n, n), attrs), 5);
  for (const RetainedNode& child : element.children) {
    size = add_saturating(size, child.is_text() ? xml_escaped_length(child.text)
                                                : xml_element_serialized_size(*child.element));
  }
  return size;
}

void serialize_xml_element(const RetainedElement& element, std::string& out) {
  out.push_back('<');
  out.append(element.name);
  for (const auto& [name, value] : element.attributes) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    escape_xml_attribute_append(value, out);
    out.push_back('"');
  }
  // The size function branches on the same condition; a change to one form must be made in both.
  if (element.children.empty()) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  for (const RetainedNode& child : element.children) {
    if (child.is_text())
      escape_xml_append(child.text, out);
    else
      serialize_xml_element(*child.element, out);
  }
  out.append("</");
  out.append(element.name);
  out.push_back('>');
}

Result<std::string, InterchangeError> serialize_within_budget(const RetainedElement& element,
                                                              std::uint64_t& budget) {
  const std::uint64_t size = xml_element_serialized_size(element);
  // A tree that does not fit leaves the budget untouched. With 100 left, a tree of 40 brings it to
  // 60, and a following one of 70 fails with 60 still available.
  if (size > budget) return fail(InterchangeError::message(std::string(kExpandedDataMessage)));
  budget -= size;
  std::string out;
  // The size was computed exactly, so the buffer need not grow during writing.
  out.reserve(static_cast<std::size_t>(size));
  serialize_xml_element(element, out);
  return out;
}

// The result points into `attributes` and is valid as long as that list is not changed. Prefixed
// names do not match.
const std::string* find_state_attribute(const AttributeList& attributes) noexcept {
  for (const auto& [name, value] : attributes)
    if (name == "state") return &value;
  return nullptr;
}

const std::string* find_provenance_status(const AttributeList& attributes,
                                          const NamespaceScope& scope) {
  // The prefixes bound to the provenance namespace, by the scope or by the element itself. Only
  // existence matters, so large inputs use an ordered set (no hash that crafted prefixes could
  // make collide) and stay at O(n log n).
  auto bound_prefix = [](std::string_view decl, const std::string& uri) -> std::string_view {
    if (uri != kProvenanceNamespace || !decl.starts_with("xmlns:")) return {};
    // Drops the six characters of "xmlns:", so "xmlns:p" yields "p". An empty result means that
    // the declaration binds no usable prefix.
    return decl.substr(6);
  };
  // The product estimates the comparisons of a plain scan. Ten attributes with 20 declarations in
  // scope give 300 and are scanned; 60 attributes with the same scope give 4800 and use the set.
  const bool large = attributes.size() * (scope.declarations.size() + attributes.size()) > 4096;
  std::set<std::string_view> bound;
  if (large) {
    for (const auto& [decl, uri] : scope.declarations)
      if (const auto p = bound_prefix(decl, uri); !p.empty()) bound.insert(p);
    for (const auto& [decl, uri] : attributes)
      if (const auto p = bound_prefix(decl, uri); !p.empty()) bound.insert(p);
  }
  for (const auto& [name, value] : attributes) {
    const std::size_t colon = name.find(':');
    // Rejecting a leading colon keeps `prefix` non-empty; otherwise it would equal the empty view
    // that bound_prefix returns for unrelated declarations.
    if (colon == std::string::npos || colon == 0) continue;
    if (std::string_view(name).substr(colon + 1) != "status") continue;
    const std::string_view prefix = std::string_view(name).substr(0, colon);
    bool is_bound = false;
    if (large) {
      is_bound = bound.contains(prefix);
    } else {
      for (const auto& [decl, uri] : scope.declarations)
        if (bound_prefix(decl, uri) == prefix) is_bound = true;
      for (const auto& [decl, uri] : attributes)
        if (bound_prefix(decl, uri) == prefix) is_bound = true;
    }
    if (is_bound) return &value;
  }
  return nullptr;
}

// Overwrites the first pair of that name in place, or appends a new one, so the order of existing
// pairs never changes.
void upsert_pair(std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name,
                 std::string_view value) {
  for (auto& [n, v] : pairs)
    if (n == name) {
      v.assign(value);
      return;
    }
  pairs.emplace_back(std::string(name), std::string(value));
}

void collect_namespace_declarations(NamespaceScope& scope, const RetainedElement& element) {
  // The declarations of one element have distinct names; a name already in scope keeps its
  // place. An ordered index keeps this at O(n log n) when many declarations meet, whatever names
  // they use.
  std::size_t count = 0;
  for (const auto& [name, value] : element.attributes)
    if (is_namespace_declaration(name)) ++count;
  if (count == 0) return;
  // Four declarations against 16 in scope make 64 and take the simple path; against 17 they make
  // 68 and use the index.
  if (count * scope.declarations.size() <= 64) {
    for (const auto& [name, value] : element.attributes)
      if (is_namespace_declaration(name)) upsert_pair(scope.declarations, name, value);
    return;
  }
  // Room for every new name first: the index holds views of the names stored in the scope, which
  // would move (short ones with their bytes) if the list grew while it is in use.
  scope.declarations.reserve(scope.declarations.size() + count);
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < scope.declarations.size(); ++i)
    index.emplace(scope.declarations[i].first, i);
  for (const auto& [name, value] : element.attributes) {
    if (!is_namespace_declaration(name)) continue;
    auto it = index.find(name);
    if (it != index.end())
      scope.declarations[it->second].second = value;
    else
      scope.declarations.emplace_back(name, value);
  }
}

// Keys are the prefix, a dot and the attribute name as written: "tmx.note" and "changedate" give
// "tmx.note.changedate". With nothing but namespace declarations the map is left untouched.
void attributes_to_extensions(const RetainedElement& element, std::string_view prefix,
                              ExtensionMap& extensions) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : element.attributes) {
    if (is_namespace_declaration(name)) continue;
    std::string key;
    key.reserve(prefix.size() + 1 + name.size());
    key.append(prefix);
    key.push_back('.');
    key.append(name);
    pairs.emplace_back(std::move(key), value);
  }
  if (pairs.empty()) return;
  merge_extension_pairs(extensions, std::move(pairs));
}

}  // namespace zorva
