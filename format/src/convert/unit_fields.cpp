// PO details of a unit fragment.
#include "zorva/convert/unit_fields.hpp"

#include <utility>

#include "zorva/common/unicode.hpp"
#include "zorva/convert/po_props.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/po/export_entries.hpp"

namespace zorva {

// ---- UniqueTextList

UniqueTextList::UniqueTextList(const UniqueTextList& other) : items_(other.items_) {
  if (items_.size() > kDirect) build_index();
}

UniqueTextList& UniqueTextList::operator=(const UniqueTextList& other) {
  if (this != &other) {
    UniqueTextList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void UniqueTextList::build_index() {
  index_ = std::make_unique<std::unordered_set<std::string_view, LabelHash>>(items_.size() * 2,
                                                                             random_label_hash());
  for (const std::string& item : items_) index_->insert(item);
}

bool UniqueTextList::contains(std::string_view text) const {
  if (index_) return index_->count(text) != 0;
  for (const std::string& item : items_)
    if (item == text) return true;
  return false;
}

bool UniqueTextList::push(std::string_view text) {
  if (contains(text)) return false;
  items_.emplace_back(text);
  if (index_)
    index_->insert(items_.back());
  else if (items_.size() > kDirect)
    build_index();
  return true;
}

std::vector<std::string> UniqueTextList::take() {
  std::vector<std::string> out;
  out.reserve(items_.size());
  index_.reset();
  for (std::string& item : items_) out.push_back(std::move(item));
  items_.clear();
  return out;
}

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

void PoUnitFieldsCollector::apply(OpenPoElement element) {
  const std::string key = normalize_property_key(element.attribute_value);
  std::string& text = element.text;
  PoUnitFields& f = fields_;
  if (element.element_kind == OpenPoElement::Kind::Note) {
    if (key == "po_translator") {
      f.translator_comments.push(text);
    } else if (!f.translator_comments.contains(text)) {
      f.extracted_comments.push(text);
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
    f.translator_comments.push(text);
  } else if (key == "x_po_extracted_comment" || key == "x_po_autocomment") {
    f.extracted_comments.push(text);
  } else if (key == "x_po_metadata_json") {
    f.metadata_json = std::move(text);
  } else if (key == "x_zorva_unit_id") {
    f.marker_unit_id = std::move(text);
  }
}

}  // namespace zorva
