// The header entry of an exported PO file, built from a document's extensions: the fields from the
// JSON object in "po_metadata_json" (or "property.x_po_metadata_json", the name a document read
// from XLIFF or TMX carries), the four kinds of header comment lines from "po_header_..." (or
// "property.x_po_header_..."), and the fixed fields Content-Type, Content-Transfer-Encoding and,
// with a target locale, Language. A document may also carry its header as a domain-header unit
// (extension "xliff_restype" = "x-gettext-domain-header"), which is folded into the extensions
// before the header is built.
#pragma once

#include <boost/json/fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/po/entry.hpp"

namespace zorva {

using PoHeaderFields = std::vector<std::pair<std::string, std::string>>;

// The header of an export. Fails only with "invalid po_metadata_json extension: {}" when the
// metadata is not a JSON object whose member values are all strings.
Result<PoHeader, InterchangeError> build_po_header(const ExtensionMap& extensions,
                                                   const std::optional<std::string>& target_locale);

// The value under `first`, else under `second`, else null.
const std::string* lookup_header_extension(const ExtensionMap& extensions, std::string_view first,
                                           std::string_view second) noexcept;

// The value found by lookup_header_extension split at every LF, every piece kept (a final LF gives
// a final empty line, an empty value one empty line); no value gives no line. CRs stay.
std::vector<std::string> header_extension_lines(const ExtensionMap& extensions,
                                                std::string_view first, std::string_view second);

// The first field whose key equals `key` byte for byte takes the value in place; else the pair is
// appended.
void set_po_header_field(PoHeaderFields& fields, std::string_view key, std::string value);

// Whether a header's Language value names `locale`, however either is spelled ("pt_BR" and
// "pt-BR"): the header then keeps its own spelling.
bool same_po_language(std::string_view value, std::string_view locale);

// Content-Type "text/plain; charset=UTF-8", Content-Transfer-Encoding "8bit" and, when a target
// locale is given (an empty one included), Language, in this order, through set_po_header_field;
// a Language field that names the locale already keeps its spelling.
void set_po_default_header_fields(PoHeaderFields& fields,
                                  const std::optional<std::string>& target_locale);

// What a JSON value is, as error texts name it: "null", "a boolean", "a number", "a string", "an
// array" or "an object".
std::string_view json_kind_name(const boost::json::value& value) noexcept;

// Whether the extensions hold "xliff_restype" = "x-gettext-domain-header".
bool is_domain_header_unit(const ExtensionMap& extensions) noexcept;

// Folds a domain-header unit into the document extensions: its "Key: Value" lines (target, else
// source) replace "po_metadata_json" when there is at least one, and its comments are appended to
// "po_header_translator_comments" or "po_header_extracted_comments". Fails with "cannot encode PO
// metadata: {}", the map then unchanged.
Status<InterchangeError> merge_domain_header_unit(ExtensionMap& extensions, const Data& unit);

// The "Key: Value" pairs of a header text: lines split at LF (a CR before it dropped, no empty last
// line), each line holding a ':' split at its first ':' with both sides trimmed of White_Space;
// lines without ':' are skipped.
PoHeaderFields split_header_pairs(std::string_view text);

}  // namespace zorva
