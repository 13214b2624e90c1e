// XLIFF notes, context groups and modules of a complex unit: notes become comments, gettext PO
// details carried in `context` elements become the unit's PO extensions, and every other element
// (file headers, matches, validation rules, contexts of other types) is kept whole as serialised
// XML in an extension, so nothing of the unit's surroundings is lost.
#include "interchange/read/unit_conversion_tree.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"

namespace zorva {

namespace unit_tree {

Status<InterchangeError> read_xliff_notes_into(const RetainedElement& element, Data& unit,
                                               ExtensionWriter& extensions, std::uint64_t& budget) {
  std::string_view local = local_name_of(element);
  if (local == "note") {
    Comment comment;
    comment.context = xml_element_text(element);
    {
      ExtensionWriter comment_extensions(comment.extensions);
      attributes_into(element, "xliff.note", comment_extensions);
      const std::string* from = attribute(element, "from");
      comment_extensions.upsert("po_comment_kind", from != nullptr && *from == "po-translator"
                                                       ? "translator"
                                                       : "extracted");
    }
    unit.comments.push_back(std::move(comment));
    return {};
  }
  if (local == "notes" || local == "prop-group" || local == "context-group") {
    for (const auto& node : element.children)
      if (const RetainedElement* child = retained_child_element(node))
        ZORVA_TRY(read_xliff_notes_into(*child, unit, extensions, budget));
    return {};
  }
  std::string key;
  if (local == "context") {
    const std::string* type = attribute(element, "context-type");
    if (type != nullptr) {
      if (auto po_key = po_property_key(*type)) {
        extensions.insert(*po_key, xml_element_text(element));
        return {};
      }
      if (*type == "x-po-autocomment") {
        Comment comment;
        comment.context = xml_element_text(element);
        comment.extensions.entries.emplace_back("po_comment_kind", "extracted");
        unit.comments.push_back(std::move(comment));
        return {};
      }
    }
    key = "xliff.context.";
  } else {
    key = "xliff.module.";
    key += local;
    key += '.';
  }
  std::string xml = ZORVA_TRY(serialize_within_budget(element, budget));
  key += std::to_string(extensions.size());
  extensions.upsert(key, xml);
  return {};
}

}  // namespace unit_tree

Status<InterchangeError> read_xliff_notes(const RetainedElement& element, Data& unit,
                                          std::uint64_t& budget) {
  unit_tree::ExtensionWriter extensions(unit.extensions);
  return unit_tree::read_xliff_notes_into(element, unit, extensions, budget);
}

}  // namespace zorva
