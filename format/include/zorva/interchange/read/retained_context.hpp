// The retained element context of the streaming XLIFF/TMX reader: a bounded copy of every open
// element with its attributes and, inside each, the text and the completed child elements seen so
// far. When a translation unit ends, the context holds the unit's whole subtree and the attributes
// of all its ancestors. Structural containers (xliff, file, body, group, unit, tmx) are dropped as
// soon as they close, so the context stays proportional to the open ancestors and the current
// unit. At most 256 elements are open and at most 64 MiB are charged to the whole context.
//
// Also here: the attribute helpers every element handler uses and the XML 1.0 character checks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/xml/decoder.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {

inline constexpr std::size_t kRetainedDepthLimit = 256;
inline constexpr std::uint64_t kRetainedByteLimit = 67108864;
using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Charges: an element costs 80 bytes plus its name, each slot its attribute list holds room for
// costs the slot's size (an element's list grows by doubling, from two slots), each attribute its
// name and value, each text addition 80 bytes plus its length.
inline constexpr std::uint64_t kRetainedElementCharge = 80;
inline constexpr std::uint64_t kRetainedAttributeCharge = sizeof(AttributeList::value_type);
inline constexpr std::uint64_t kRetainedTextCharge = 80;

struct RetainedElement;

// A child of a retained element: a text run, or a completed child element.
struct RetainedNode {
  std::string text;                          // the run, when `element` is null
  std::unique_ptr<RetainedElement> element;  // a completed child element

  bool is_text() const noexcept { return element == nullptr; }
};

struct RetainedElement {
  std::string name;          // qualified name, decoded
  AttributeList attributes;  // (qualified name, unescaped value), document order, xmlns included
  std::vector<RetainedNode> children;  // document order; adjacent text merged into one run
  std::uint64_t charged = 0;           // bytes charged for this element and everything under it
  std::uint64_t serial = 0;            // unique within its context, from 1 in push order

  // The part of the name after its last ":" (how the context and the unit conversion classify
  // elements).
  std::string_view local_name() const noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? std::string_view(name)
                                      : std::string_view(name).substr(colon + 1);
  }
  // Value of the first attribute whose qualified name is exactly `qualified_name`.
  const std::string* attribute(std::string_view qualified_name) const noexcept {
    for (const auto& [n, v] : attributes)
      if (n == qualified_name) return &v;
    return nullptr;
  }
  bool has_children() const noexcept { return !children.empty(); }
};

// The open elements, innermost last, and the bytes charged to the whole context.
struct RetainedContext {
  std::vector<RetainedElement> stack;
  std::uint64_t total = 0;
  std::uint64_t pushed = 0;  // elements pushed so far (the last serial given)

  bool empty() const noexcept { return stack.empty(); }
  std::size_t depth() const noexcept { return stack.size(); }
  RetainedElement& innermost() noexcept { return stack.back(); }
};

// Element local names that are structural containers: xliff, file, body, group, unit, tmx.
bool is_structural_container(std::string_view local_name) noexcept;

// Pushes a start tag or empty element: "XML nesting exceeds 256 elements" at a 257th level; the
// decoder's error text (a message) for a name it cannot decode; the XML error of a malformed
// attribute list or value; "XML attribute contains character U+{:04X}, which is not permitted in
// XML 1.0"; "XML retained context exceeds 64 MiB". Nothing is pushed on failure.
Status<InterchangeError> push_retained_element(RetainedContext& context, const StartTag& tag,
                                               const XmlDecoder& decoder);
// Adds decoded text to the innermost element (merged with a text run before it). Nothing happens
// with an empty stack, or for white space only directly inside a structural container. Fails with
// "XML retained context exceeds 64 MiB".
Status<InterchangeError> retain_context_text(RetainedContext& context, std::string_view text);
// Closes the innermost element: a structural container, or the outermost element, is discarded and
// gives back its charge; any other element becomes the last child of its parent.
void pop_retained_element(RetainedContext& context) noexcept;
// Takes the innermost element (a finished unit) off the stack and gives back its charge.
RetainedElement take_retained_element(RetainedContext& context) noexcept;

// Owned (name, value) copies of the attributes that are not namespace declarations ("xmlns",
// "xmlns:*"), in order.
AttributeList non_namespace_attributes(const AttributeList& attributes);

// The first attribute whose local name (after the first ":") equals `local_name`, decoded,
// unescaped and checked ("XML attribute value"); nullopt when there is none. A malformed attribute
// met before it gives the XML error.
Result<std::optional<std::string>, InterchangeError> xml_attribute_value(
    const StartTag& tag, std::string_view local_name, const XmlDecoder& decoder);

// True at the first attribute, other than a namespace declaration, whose local name is not in
// `listed` (with an empty list: at the first such attribute at all), and for a malformed list.
bool has_unlisted_attribute(const StartTag& tag, std::span<const std::string_view> listed);
inline bool has_unlisted_attribute(const StartTag& tag,
                                   std::initializer_list<std::string_view> listed) {
  return has_unlisted_attribute(tag,
                                std::span<const std::string_view>(listed.begin(), listed.size()));
}

// TMX status property types: "x-status", "status", and "x-...-status" of at least nine bytes.
bool is_tmx_status_prop(std::string_view type) noexcept;

// Fails at the first code point outside XML 1.0 with "{label} contains character U+{:04X}, which
// is not permitted in XML 1.0". The text is UTF-8.
Status<InterchangeError> check_xml_text_chars(std::string_view text, std::string_view label);
// The same rule for the code point of a character reference ("XML character reference").
Status<InterchangeError> check_xml_char_reference(char32_t code_point);

}  // namespace zorva
