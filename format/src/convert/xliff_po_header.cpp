// The XLIFF header pass of the conversion to PO.
#include "zorva/convert/xliff_po_header.hpp"

#include <utility>

#include "zorva/convert/po_props.hpp"

namespace zorva {

// Returns true at the first unit element, which tells the caller that the header is over.
// Otherwise it opens a property, preferring prop-type to type as its key; a prop inside an open
// one is ignored.
Result<bool, InterchangeError> XliffPoHeaderCollector::start_element(
    std::string_view local_name, const AttributeLookup& lookup) {
  if (local_name == "trans-unit" || local_name == "segment" || local_name == "unit") {
    open_.reset();
    return true;
  }
  if (local_name != "prop" || open_) return false;
  std::optional<std::string> prop_type = ZORVA_TRY(lookup("prop-type"));
  std::optional<std::string> type = ZORVA_TRY(lookup("type"));
  OpenProperty property;
  if (prop_type)
    property.key = std::move(*prop_type);
  else if (type)
    property.key = std::move(*type);
  open_ = std::move(property);
  return false;
}

Status<InterchangeError> XliffPoHeaderCollector::text(std::string_view text) {
  if (!open_) return {};
  ZORVA_TRY(check_xml_chars(text, "interchange PO field"));
  // Appends, because one value can arrive as several text, CDATA and reference events.
  open_->text += text;
  return {};
}

void XliffPoHeaderCollector::end_element(std::string_view local_name) {
  if (local_name != "prop" || !open_) return;
  OpenProperty property = std::move(*open_);
  open_.reset();
  // Keys are compared after normalization, and a later property replaces an earlier one with the
  // same key.
  properties_.insert_or_assign(normalize_property_key(property.key), std::move(property.text));
}

XliffPoHeaderProperties XliffPoHeaderCollector::finish() && {
  return std::move(properties_);
}

}  // namespace zorva
