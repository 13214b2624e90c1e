// Conversion of complex units into complete interchange units: the XLIFF and TMX branches and the
// gettext finishing step they share.
#include "zorva/interchange/unit_conversion.hpp"

#include "zorva/common/unicode.hpp"
#include "zorva/interchange/plural.hpp"

namespace zorva {

Result<Data, InterchangeError> convert_captured_unit(std::span<const RetainedElement>,
                                                     const RetainedElement&, bool, std::string_view,
                                                     const std::optional<std::string>&, ReadMode) {
  return fail(InterchangeError::message("convert_captured_unit is not built yet"));
}

// Reads the extensions and comments gathered so far, so it has to run after both are filled in.
void finalize_po_unit(Data& unit) {
  unit.plural = plural_family_key(unit.extensions);
  if (const std::string* flags = unit.extensions.find("flags")) {
    std::string_view rest = *flags;
    for (;;) {
      // Walks the comma-separated flags: for "c-format, fuzzy" the first piece fails, the second
      // is trimmed and sets Draft. Without a comma, substr takes the whole rest, so the last flag
      // is tested before the loop ends.
      std::size_t comma = rest.find(',');
      if (trim_white_space(rest.substr(0, comma)) == "fuzzy") {
        unit.status = TranslationStatus::Draft;
        break;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const std::string* msgctxt = unit.extensions.find("po_msgctxt");
  if (msgctxt == nullptr) return;
  // Only extracted comments take the message context as their key; translator comments keep
  // theirs.
  for (Comment& comment : unit.comments) {
    const std::string* kind = comment.extensions.find("po_comment_kind");
    if (kind != nullptr && *kind == "extracted") comment.context_key = *msgctxt;
  }
}

}  // namespace zorva
