/*
 * Keeps in-memory copies of the XML elements open during a read, with a running byte charge that
 * is held to a fixed limit. A start tag enters through push_retained_element, text attaches to the
 * innermost open element through retain_context_text, and closing goes through
 * pop_retained_element or take_retained_element. They share one RetainedContext: its total counts
 * the bytes held, and an element's own charged amount grows with the children folded into it, so
 * releasing it gives back the whole subtree. The other functions check characters or inspect a
 * start tag's attributes and leave that context alone.
 */
#include "zorva/interchange/read/retained_context.hpp"

#include <cstdio>
#include <limits>

#include "zorva/common/unicode.hpp"
#include "zorva/xml/escape.hpp"

namespace zorva {

namespace {

constexpr std::string_view kRetainedLimitMessage = "XML retained context exceeds 64 MiB";

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: max + 2 gives 1,
// which is below a, so max is returned. A pinned total still compares as over the limit instead of
// looking small.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Empty text counts as blank. Bytes below 0x80 are tested directly; the rest are decoded so that
// non-ASCII white space is recognised too.
bool is_blank(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) return false;
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (!is_white_space(d.code_point)) return false;
    i += d.length;
  }
  return true;
}

// The first child makes room for two: a unit's source and target share one allocation.
void add_child(RetainedElement& parent, RetainedNode&& node) {
  if (parent.children.capacity() == 0) parent.children.reserve(2);
  parent.children.push_back(std::move(node));
}

InterchangeError char_error(std::string_view label, char32_t c) {
  // Sixteen bytes hold the longest result, eight hex digits and the terminator; short values are
  // padded, so 0x1 reads U+0001.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
  std::string text(label);
  text += " contains character U+";
  text += hex;
  text += ", which is not permitted in XML 1.0";
  return InterchangeError::message(std::move(text));
}

}  // namespace

// Elements with these local names are dropped on closing rather than folded into their parent, so
// closed units do not pile up in memory while a long document is read.
bool is_structural_container(std::string_view local) noexcept {
  return local == "xliff" || local == "file" || local == "body" || local == "group" ||
         local == "unit" || local == "tmx";
}

// Stops at the first character XML 1.0 forbids and names it in the error after `label`. Plain
// ASCII takes the short path; below 0x20 just tab, line feed and carriage return pass.
Status<InterchangeError> check_xml_text_chars(std::string_view text, std::string_view label) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    if (b < 0x20) {
      if (b != 0x09 && b != 0x0A && b != 0x0D) return fail(char_error(label, b));
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (!is_xml_char(d.code_point)) return fail(char_error(label, d.code_point));
    i += d.length;
  }
  return {};
}

Status<InterchangeError> check_xml_char_reference(char32_t code_point) {
  if (!is_xml_char(code_point)) return fail(char_error("XML character reference", code_point));
  return {};
}

namespace {

// Fills `element`, just placed on the stack, from the start tag; on failure the caller takes it
// off.
Status<InterchangeError> fill_retained_element(RetainedContext& context, RetainedElement& element,
                                               const StartTag& tag, const XmlDecoder& decoder) {
  std::string scratch;
  {
    auto name = decoder.decode(tag.name(), scratch);
    if (!name.ok()) return fail(InterchangeError::message(std::move(name).error()));
    element.name.assign(name.value());
  }
  std::uint64_t charge = add_saturating(kRetainedElementCharge, element.name.size());
  XmlAttributeIterator it = tag.attributes();
  for (;;) {
    auto next = it.next();
    if (!next.ok()) return fail(InterchangeError{std::move(next).error()});
    if (!next.value()) break;
    const XmlAttribute& attr = *next.value();
    auto name = decoder.decode(attr.name, scratch);
    if (!name.ok()) return fail(InterchangeError::message(std::move(name).error()));
    // Copied into its own string because `scratch` is handed to the decoder again for the next
    // attribute.
    std::string attr_name(name.value());
    auto value = xml_attribute_text(attr, decoder);
    if (!value.ok()) return fail(InterchangeError{std::move(value).error()});
    ZORVA_TRY(check_xml_text_chars(value.value(), "XML attribute"));
    charge = add_saturating(charge, attr_name.size());
    charge = add_saturating(charge, value.value().size());
    // The list grows here, by doubling, and is charged for the room it takes before it takes it,
    // so an element with a huge attribute list stops early.
    AttributeList& list = element.attributes;
    std::size_t room = list.capacity();
    if (list.size() == room) room = room == 0 ? 2 : room * 2;
    // The division tests for overflow before multiplying, since a wrapped product would slip under
    // the limit.
    const std::uint64_t slots = room > UINT64_MAX / kRetainedAttributeCharge
                                    ? UINT64_MAX
                                    : std::uint64_t(room) * kRetainedAttributeCharge;
    // A provisional test: context.total is not changed until the loop is done, so failing here
    // leaves it as it was.
    if (add_saturating(add_saturating(context.total, charge), slots) > kRetainedByteLimit)
      return fail(InterchangeError::message(std::string(kRetainedLimitMessage)));
    if (room != list.capacity()) list.reserve(room);
    list.emplace_back(std::move(attr_name), std::move(value).value());
  }
  // Slots are charged once, for the capacity finally reached and not for the number of attributes;
  // the slot figures inside the loop served the test alone.
  charge = add_saturating(charge,
                          std::uint64_t(element.attributes.capacity()) * kRetainedAttributeCharge);
  context.total = add_saturating(context.total, charge);
  // Needed besides the test in the loop, which never runs for an element without attributes.
  if (context.total > kRetainedByteLimit)
    return fail(InterchangeError::message(std::string(kRetainedLimitMessage)));
  // Remembered so that closing the element subtracts exactly what opening it added.
  element.charged = charge;
  element.serial = ++context.pushed;
  return {};
}

}  // namespace

Status<InterchangeError> push_retained_element(RetainedContext& context, const StartTag& tag,
                                               const XmlDecoder& decoder) {
  // Tested before the push, so the stack never grows past the limit through this function.
  if (context.stack.size() >= kRetainedDepthLimit)
    return fail(InterchangeError::message("XML nesting exceeds 256 elements"));
  // Built where it stays while open, rather than built aside and moved there.
  Status<InterchangeError> filled =
      fill_retained_element(context, context.stack.emplace_back(), tag, decoder);
  // Without this, a half-filled element would stay on the stack and take the text and children
  // that belong to its parent.
  if (!filled.ok()) context.stack.pop_back();
  return filled;
}

// Text outside any open element is ignored and reported as success. The limit is tested before
// anything is stored, so a failure leaves both the tree and the charges unchanged.
Status<InterchangeError> retain_context_text(RetainedContext& context, std::string_view text) {
  if (context.stack.empty()) return {};
  RetainedElement& inner = context.stack.back();
  // Blank text directly inside a container is layout between child elements; inside other elements
  // it may be content and is kept.
  if (is_structural_container(inner.local_name()) && is_blank(text)) return {};
  const std::uint64_t charge = add_saturating(kRetainedTextCharge, text.size());
  const std::uint64_t total = add_saturating(context.total, charge);
  if (total > kRetainedByteLimit)
    return fail(InterchangeError::message(std::string(kRetainedLimitMessage)));
  context.total = total;
  inner.charged = add_saturating(inner.charged, charge);
  // Consecutive pieces join into one text node. The fixed text charge is still added for each
  // piece, so split text costs more than the same text in one call.
  if (!inner.children.empty() && inner.children.back().is_text()) {
    inner.children.back().text.append(text);
  } else {
    RetainedNode node;
    node.text.assign(text);
    add_child(inner, std::move(node));
  }
  return {};
}

// Closes the innermost element. The outermost element and structural containers are discarded and
// their charge released; others move into the parent, and the total stays as it is because their
// bytes are still held.
void pop_retained_element(RetainedContext& context) noexcept {
  if (context.stack.empty()) return;
  RetainedElement& element = context.stack.back();
  if (context.stack.size() == 1 || is_structural_container(element.local_name())) {
    context.total = context.total > element.charged ? context.total - element.charged : 0;
    context.stack.pop_back();
    return;
  }
  // The element moves once, from the stack into its parent's children.
  RetainedElement& parent = context.stack[context.stack.size() - 2];
  // With a parent at 300 and a child at 120, the parent becomes 420, and discarding the parent
  // later takes all 420 off the total.
  parent.charged = add_saturating(parent.charged, element.charged);
  RetainedNode node;
  node.element = std::make_unique<RetainedElement>(std::move(element));
  // `element` is gone after this line, while `parent` sits below it on the stack and stays valid.
  context.stack.pop_back();
  add_child(parent, std::move(node));
}

// Hands the innermost element to the caller and stops counting its bytes. At least one element
// must be open, as back() on an empty stack is undefined.
RetainedElement take_retained_element(RetainedContext& context) noexcept {
  RetainedElement element = std::move(context.stack.back());
  context.stack.pop_back();
  context.total = context.total > element.charged ? context.total - element.charged : 0;
  return element;
}

AttributeList non_namespace_attributes(const AttributeList& attributes) {
  AttributeList out;
  for (const auto& [name, value] : attributes) {
    if (name == "xmlns" || std::string_view(name).starts_with("xmlns:")) continue;
    out.emplace_back(name, value);
  }
  return out;
}

// Returns the first attribute whose local name matches, whatever its prefix. An absent attribute
// is a success holding an empty optional, which callers must tell apart from an error.
Result<std::optional<std::string>, InterchangeError> xml_attribute_value(
    const StartTag& tag, std::string_view local_name, const XmlDecoder& decoder) {
  XmlAttributeIterator it = tag.attributes();
  for (;;) {
    auto next = it.next();
    if (!next.ok()) return fail(InterchangeError{std::move(next).error()});
    if (!next.value()) return std::optional<std::string>();
    if (next.value()->local_name() != local_name) continue;
    auto value = xml_attribute_text(*next.value(), decoder);
    if (!value.ok()) return fail(InterchangeError{std::move(value).error()});
    ZORVA_TRY(check_xml_text_chars(value.value(), "XML attribute value"));
    return std::optional<std::string>(std::move(value).value());
  }
}

bool has_unlisted_attribute(const StartTag& tag, std::span<const std::string_view> listed) {
  XmlAttributeIterator it = tag.attributes();
  for (;;) {
    auto next = it.next();
    // An attribute that cannot be read counts as unlisted, so the caller does not take the tag for
    // one with known attributes alone.
    if (!next.ok()) return true;
    if (!next.value()) return false;
    const XmlAttribute& attr = *next.value();
    if (attr.is_namespace_declaration()) continue;
    bool found = false;
    for (const auto name : listed)
      if (attr.local_name() == name) {
        found = true;
        break;
      }
    if (!found) return true;
  }
}

bool is_tmx_status_prop(std::string_view type) noexcept {
  if (type == "x-status" || type == "status") return true;
  // The length of 9 keeps the prefix and the suffix from sharing a hyphen: "x--status" is the
  // shortest match, and "x-status", with 8, is accepted by the line above.
  return type.size() >= 9 && type.starts_with("x-") && type.ends_with("-status");
}

}  // namespace zorva
