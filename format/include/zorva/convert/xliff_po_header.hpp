// The PO header as an XLIFF file carries it: every `prop` element that stands before the first unit
// (written as one `prop-group` named "zorva-gettext-header"), read in a separate pass over the
// start of the file into a map from the property's normalised key to its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/convert/unit_fields.hpp"
#include "zorva/text/unit_decoder.hpp"

namespace zorva {

// Normalised property key (normalize_property_key) to the property's text; a later property with
// the same key replaces an earlier one. No order.
using XliffPoHeaderProperties = std::unordered_map<std::string, std::string, LabelHash>;

// Collects the properties from the events of the header part of an XLIFF document, fed in document
// order. Texts reach it decoded and with their references resolved.
class XliffPoHeaderCollector {
 public:
  // A start tag. Returns true when it starts a unit ("trans-unit", "segment" or "unit"): the pass
  // stops there and an open property is dropped.
  Result<bool, InterchangeError> start_element(std::string_view local_name,
                                               const AttributeLookup& lookup);
  // Resolved text, CDATA or reference text; checked and kept only inside an open property.
  Status<InterchangeError> text(std::string_view text);
  void end_element(std::string_view local_name);
  // The map; a property still open is dropped.
  XliffPoHeaderProperties finish() &&;

 private:
  struct OpenProperty {
    std::string key;  // as read, normalised when the property closes
    std::string text;
  };
  XliffPoHeaderProperties properties_{0, random_label_hash()};
  std::optional<OpenProperty> open_;
};

// Opens `path` and reads its properties up to the first unit start tag (or the end of input). The
// file is closed on every return.
Result<XliffPoHeaderProperties, InterchangeError> read_xliff_po_header(std::string_view path);

}  // namespace zorva
