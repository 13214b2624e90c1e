// Helpers over retained element subtrees (RetainedElement): their text, their exact serialised
// size, their serialisation (whole or under the expanded-data budget of one unit conversion), the
// state and provenance-status lookups, the namespace scope and the map of XLIFF 2 original data.
// Every size sum saturates, so an oversized subtree is always caught by the 64 MiB checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

// Budget of expanded data (serialised notes, modules, contexts, inline content) of one unit
// conversion.
inline constexpr std::uint64_t kExpandedDataBudget = 67108864;
inline constexpr std::string_view kExpandedDataMessage =
    "XML expanded semantic data exceeds 64 MiB";
inline constexpr std::string_view kProvenanceNamespace = "urn:zorva:provenance:1";

// Namespace declarations in scope: ("xmlns" or "xmlns:{prefix}", URI), outermost first; a name
// declared again keeps its place and takes the new URI.
struct NamespaceScope {
  std::vector<std::pair<std::string, std::string>> declarations;
};

// XLIFF 2 originalData: the id of each data element to its text.
using DataRefMap = std::unordered_map<std::string, std::string>;

// All text runs of the subtree in document order (tags contribute nothing).
std::string xml_element_text(const RetainedElement& element);
void append_xml_element_text(const RetainedElement& element, std::string& out);

// Exact byte length of serialize_xml_element's output.
std::uint64_t xml_element_serialized_size(const RetainedElement& element) noexcept;
// Appends <name attr="escaped">children</name>, or <name attr="..."/> without children; text runs
// and attribute values escaped as escape_xml_append and escape_xml_attribute_append do, so that
// reading the serialisation gives back every text and value byte for byte.
void serialize_xml_element(const RetainedElement& element, std::string& out);
// The serialisation, drawn from `budget`; "XML expanded semantic data exceeds 64 MiB" (message)
// when it is larger than what is left, the budget then unchanged.
Result<std::string, InterchangeError> serialize_within_budget(const RetainedElement& element,
                                                              std::uint64_t& budget);

// Value of the first attribute named exactly "state".
const std::string* find_state_attribute(const AttributeList& attributes) noexcept;
// Value of the first "{P}:status" attribute whose prefix P is bound to "urn:zorva:provenance:1",
// looked up in `scope` first, then among the element's own attributes.
const std::string* find_provenance_status(const AttributeList& attributes,
                                          const NamespaceScope& scope);
// Adds the element's "xmlns" and "xmlns:*" attributes to the scope (upsert_pair).
void collect_namespace_declarations(NamespaceScope& scope, const RetainedElement& element);
// Replaces the value of the pair named `name` in place, or appends the pair.
void upsert_pair(std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name,
                 std::string_view value);
// Upserts "{prefix}.{attribute name}" = value for each attribute of the element but namespace
// declarations, in document order.
void attributes_to_extensions(const RetainedElement& element, std::string_view prefix,
                              ExtensionMap& extensions);

}  // namespace zorva
