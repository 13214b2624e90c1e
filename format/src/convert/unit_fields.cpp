// PO details of a unit fragment.
#include "zorva/convert/unit_fields.hpp"

#include <utility>

#include "zorva/common/unicode.hpp"
#include "zorva/convert/po_props.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/po/export_entries.hpp"

namespace zorva {

// ---- keys and references

std::string normalize_property_key(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::string key(trimmed);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == '-' || c == ' ')
      c = '_';
  }
  return key;
}

// ---- the record

namespace {

constexpr std::string_view kFieldLabel = "interchange PO field";

bool is_unit_element(std::string_view local_name) {
  return local_name == "trans-unit" || local_name == "unit" || local_name == "segment";
}

// Pieces of `text` split at every LF, a final empty piece left out.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, lf - start));
    start = lf + 1;
  }
}

}  // namespace

Status<InterchangeError> read_po_element_attributes(PoUnitFields& fields,
                                                    std::optional<OpenPoElement>& open,
                                                    std::string_view local_name,
                                                    const AttributeLookup& lookup) {
  if (is_unit_element(local_name)) {
    const std::optional<std::string> restype = ZORVA_TRY(lookup("restype"));
    fields.domain_header = restype && is_gettext_domain_header(*restype);
  }
  if (open) return {};
  OpenPoElement element;
  if (local_name == "note") {
    element.element_kind = OpenPoElement::Kind::Note;
    std::optional<std::string> from = ZORVA_TRY(lookup("from"));
    if (from) element.attribute_value = std::move(*from);
  } else if (local_name == "prop") {
    element.element_kind = OpenPoElement::Kind::Prop;
    std::optional<std::string> type = ZORVA_TRY(lookup("type"));
    std::optional<std::string> prop_type = ZORVA_TRY(lookup("prop-type"));
    if (type)
      element.attribute_value = std::move(*type);
    else if (prop_type)
      element.attribute_value = std::move(*prop_type);
  } else if (local_name == "context") {
    element.element_kind = OpenPoElement::Kind::Context;
    std::optional<std::string> context_type = ZORVA_TRY(lookup("context-type"));
    if (context_type) element.attribute_value = std::move(*context_type);
  } else {
    return {};
  }
  element.local_name = std::string(local_name);
  open = std::move(element);
  return {};
}

Status<InterchangeError> PoUnitFieldsCollector::start_element(std::string_view local_name,
                                                              const AttributeLookup& lookup) {
  return read_po_element_attributes(fields_, open_, local_name, lookup);
}

Status<InterchangeError> PoUnitFieldsCollector::empty_element(std::string_view local_name,
                                                              const AttributeLookup& lookup) {
  // Fragments are serialised with every element that has no content as an empty-element tag, so
  // `<prop type="x-po-msgctxt"></prop>` arrives as `<prop .../>`: such a note, prop or context
  // counts as one with empty text, or an empty msgctxt or comment would be lost on the way back.
  const bool was_open = open_.has_value();
  ZORVA_TRY(read_po_element_attributes(fields_, open_, local_name, lookup));
  if (!was_open && open_) {
    OpenPoElement element = std::move(*open_);
    open_.reset();
    apply(std::move(element));
  }
  return {};
}

Status<InterchangeError> PoUnitFieldsCollector::text(std::string_view text) {
  if (!open_) return {};
  ZORVA_TRY(check_xml_chars(text, kFieldLabel));
  open_->text += text;
  return {};
}

void PoUnitFieldsCollector::end_element(std::string_view local_name) {
  if (!open_ || open_->local_name != local_name) return;
  OpenPoElement element = std::move(*open_);
  open_.reset();
  apply(std::move(element));
}

PoUnitFields PoUnitFieldsCollector::finish() && {
  return std::move(fields_);
}

void PoUnitFieldsCollector::comment(std::vector<std::string>& list, CopyMerge& merge,
                                    std::string_view copy, std::string text) {
  if (merge.take(copy, text)) list.push_back(std::move(text));
}

void PoUnitFieldsCollector::apply(OpenPoElement element) {
  const std::string key = normalize_property_key(element.attribute_value);
  std::string& text = element.text;
  PoUnitFields& f = fields_;
  if (element.element_kind == OpenPoElement::Kind::Note) {
    // Each source of notes is a copy of its own. A note from neither the translator nor the
    // developer that repeats a translator comment is taken for that comment again (a TMX unit
    // writes its comments as properties and again as notes of no source), once per time the
    // comment is there; a developer note always holds an extracted comment.
    const std::string copy = "note " + key;
    if (key == "po_translator") {
      comment(f.translator_comments, translator_, copy, std::move(text));
    } else if (key == kPoExtractedNoteFrom ||
               translator_copies_.count(text) >= translator_.count(text)) {
      comment(f.extracted_comments, extracted_, copy, std::move(text));
    } else {
      translator_copies_.add(text);
    }
    return;
  }
  if (key == "x_context" || key == "x_po_msgctxt") {
    f.msgctxt = std::move(text);
  } else if (key == "x_po_msgid") {
    f.msgid = std::move(text);
  } else if (key == "x_po_msgid_plural") {
    f.msgid_plural = std::move(text);
  } else if (key == "x_po_entry_index") {
    f.entry_index = std::move(text);
  } else if (key == "x_po_plural_index") {
    f.plural_index = parse_po_u32(text);
  } else if (key == "x_po_flags") {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      const std::string_view piece =
          trim_white_space(std::string_view(text).substr(start, comma - start));
      if (!piece.empty()) f.flags.emplace_back(piece);
      start = comma + 1;
    }
  } else if (key == "x_po_references") {
    for (char& c : text)
      if (c == ',') c = ' ';
    for (PoReference& reference : parse_po_references(text))
      f.references.push_back(std::move(reference));
  } else if (key == "x_po_previous") {
    for_each_line(text, [&](std::string_view line) { f.previous.emplace_back(line); });
  } else if (key == "x_po_translator_comment" || key == "x_po_trancomment") {
    comment(f.translator_comments, translator_, key, std::move(text));
  } else if (key == "x_po_extracted_comment" || key == "x_po_autocomment") {
    comment(f.extracted_comments, extracted_, key, std::move(text));
  } else if (key == "x_po_metadata_json") {
    f.metadata_json = std::move(text);
  } else if (key == "x_zorva_unit_id") {
    f.marker_unit_id = std::move(text);
  }
}

}  // namespace zorva
