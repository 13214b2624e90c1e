// The PO details of one XLIFF or TMX unit, read back from the unit's XML fragment: msgid, msgctxt,
// plural data, flags, references, previous values, comments and the unit id of the unit-id marker,
// carried in `prop`, `context` and `note` elements (the "x-po-" vocabulary), and whether the unit
// is the gettext domain header. Also the two helpers the XLIFF header pass shares with it: the key
// of a property type, context type or note source, and the text of an entity or character
// reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/copy_merge.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/po/entry.hpp"
#include "zorva/text/unit_decoder.hpp"

namespace zorva {

struct XmlEvent;
class XmlDecoder;

// The PO details of one unit. Optional texts: absent differs from empty; a later occurrence
// replaces an earlier one.
struct PoUnitFields {
  std::vector<std::string> flags;  // in order, repeats kept
  std::vector<PoReference> references;
  std::vector<std::string> previous;
  // In order, repeats kept; the copies a unit carries of its comments (as properties and as notes)
  // are merged, each line kept as often as the copy that holds it most often.
  std::vector<std::string> translator_comments;
  std::vector<std::string> extracted_comments;
  std::optional<std::string> msgid;
  std::optional<std::string> msgctxt;
  std::optional<std::string> msgid_plural;
  std::optional<std::string> entry_index;
  std::optional<std::string> metadata_json;
  std::optional<std::string> marker_unit_id;
  std::optional<std::uint32_t> plural_index;
  bool domain_header = false;

  bool operator==(const PoUnitFields&) const = default;
};

// The key of a property type, context type or note source: White_Space trimmed at both ends, ASCII
// letters lower-cased, then every '-' and every space replaced by '_'. "X-PO-MsgId " gives
// "x_po_msgid".
std::string normalize_property_key(std::string_view text);

// The text an entity or character reference stands for; `name` is the reference without '&' and
// ';', as UTF-8. "#x41" and "#65" give "A"; the five predefined entities give their character.
// Fails with "invalid XML character reference: {}" or "unresolved XML entity reference: &{};".
Result<std::string, InterchangeError> unescape_xml_text(std::string_view name);

// The character data of a Text, CData or GeneralRef event of the pull tokenizer: text decoded with
// its references resolved, CDATA decoded as it stands, a reference's replacement text. The result
// views `scratch` or `unescaped` (or the event) until the next call. `what` names the text in the
// error messages ("cannot decode {what} text: ...").
Result<std::string_view, InterchangeError> xml_character_data(const XmlEvent& event,
                                                              const XmlDecoder& decoder,
                                                              std::string_view what,
                                                              std::string& scratch,
                                                              std::string& unescaped);

// The local part of a qualified element name: what follows its first ':', else the whole name.
std::string_view xml_local_part(std::string_view name) noexcept;

// Looks an attribute of the current start tag up by local name: its decoded, unescaped value,
// nothing when the tag has none, or the lookup's error.
using AttributeLookup =
    std::function<Result<std::optional<std::string>, InterchangeError>(std::string_view)>;

// The `note`, `prop` or `context` element whose character data is being collected.
struct OpenPoElement {
  enum class Kind : std::uint8_t { Context, Note, Prop };
  Kind element_kind = Kind::Prop;
  std::string attribute_value;
  std::string local_name;
  std::string text;
};

// Handles one start tag of a fragment: the domain-header test of a unit element, and the opening
// of a note, prop or context element while none is open.
Status<InterchangeError> read_po_element_attributes(PoUnitFields& fields,
                                                    std::optional<OpenPoElement>& open,
                                                    std::string_view local_name,
                                                    const AttributeLookup& lookup);

// The record built from the events of one fragment, fed in document order by the XML reading loop.
// Texts reach it decoded and with their references resolved.
class PoUnitFieldsCollector {
 public:
  Status<InterchangeError> start_element(std::string_view local_name,
                                         const AttributeLookup& lookup);
  // An empty-element tag: a unit element's domain-header test; a note, prop or context while none
  // is open applies with empty text (fragments write every element without content this way).
  Status<InterchangeError> empty_element(std::string_view local_name,
                                         const AttributeLookup& lookup);
  // Resolved text, CDATA or reference text; checked and kept only inside an open element.
  Status<InterchangeError> text(std::string_view text);
  void end_element(std::string_view local_name);
  // The record; an element still open is dropped.
  PoUnitFields finish() &&;

 private:
  void apply(OpenPoElement element);
  void comment(std::vector<std::string>& list, CopyMerge& merge, std::string_view copy,
               std::string text);

  PoUnitFields fields_;
  std::optional<OpenPoElement> open_;
  CopyMerge translator_;
  CopyMerge extracted_;
  // Notes that repeat a translator comment (a TMX unit writes each comment as a property and again
  // as a note without a source), per text.
  TextCounts translator_copies_;
};

// Reads the PO details of a `zorva-fragment` (UTF-8 bytes).
Result<PoUnitFields, InterchangeError> read_po_unit_fields(std::string_view fragment);

}  // namespace zorva
