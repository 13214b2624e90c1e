// Header entry of an exported PO file.
#include "zorva/po/export_header.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "zorva/common/quote.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/model/locale.hpp"

namespace zorva {
namespace {

// Builds the header entry of an exported PO file from a document's extensions, and folds a header
// that arrived as an ordinary unit back into those extensions. For export, build_po_header parses
// the metadata JSON into fields, puts the fixed and language fields on top, then splits the stored
// comment, flag and previous values into lines. In the other direction, is_domain_header_unit
// recognizes such a unit and merge_domain_header_unit writes its text and comments under the same
// plain keys that build_po_header looks up first. A merge therefore has to come before the build
// to have an effect on it.
constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kContentTypeValue = "text/plain; charset=UTF-8";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding";
constexpr std::string_view kTransferEncodingValue = "8bit";
constexpr std::string_view kLanguage = "Language";

InterchangeError invalid_metadata(std::string_view description) {
  std::string text = "invalid po_metadata_json extension: ";
  text += description;
  return InterchangeError::message(std::move(text));
}

// The members of a JSON object whose values are all strings, keys in ascending byte order. The
// parser keeps the last of several members with one key.
Result<PoHeaderFields, InterchangeError> parse_metadata_fields(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value =
      boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  // The parse overload taking an error code reports bad JSON through it, so malformed metadata
  // becomes an ordinary error result instead of an exception.
  if (ec) return fail(invalid_metadata(ec.message()));
  if (!value.is_object()) {
    std::string description = "expected a JSON object, found ";
    description += json_kind_name(value);
    return fail(invalid_metadata(description));
  }
  const boost::json::object& object = value.get_object();
  PoHeaderFields fields;
  fields.reserve(object.size());
  for (const auto& member : object) {
    // One non-string value rejects the whole object; for {"Language": 1} the error names the
    // member and says "found a number". Fields collected so far are dropped.
    if (!member.value().is_string()) {
      std::string description = "expected a string value for member ";
      const std::string_view key(member.key().data(), member.key().size());
      description += debug_quote(key);
      description += ", found ";
      description += json_kind_name(member.value());
      return fail(invalid_metadata(description));
    }
    const boost::json::string& string = member.value().get_string();
    fields.emplace_back(std::string(member.key().data(), member.key().size()),
                        std::string(string.data(), string.size()));
  }
  // Each key occurs once in a JSON object, so the unstable sort still gives one fixed order,
  // whatever the member order in the text.
  std::sort(fields.begin(), fields.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return fields;
}

// Appends `text` to the value of `key`, separated by LF; an absent key is created with `text`.
void append_extension_line(ExtensionMap& extensions, std::string_view key,
                           const std::string& text) {
  // An existing but empty value counts as present, so the result then starts with LF and reads
  // back as an empty line followed by `text`.
  if (std::string* existing = extensions.find(key)) {
    *existing += '\n';
    *existing += text;
    return;
  }
  extensions.entries.emplace_back(std::string(key), text);
}

// A comment without the kind extension, or with another kind, is not a translator comment and ends
// up among the extracted ones.
bool is_translator_comment(const Comment& comment) {
  const std::string* kind = comment.extensions.find("po_comment_kind");
  return kind != nullptr && *kind == "translator";
}

}  // namespace

std::string_view json_kind_name(const boost::json::value& value) noexcept {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    // The parser picks one of three numeric kinds by the form and size of the number; messages
    // name them alike.
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "a value";
}

// `first` wins whenever it is present, even with an empty value; `second` is a fallback and the
// two are not combined. The result points into `extensions` and is valid only while that entry
// stays in place.
const std::string* lookup_header_extension(const ExtensionMap& extensions, std::string_view first,
                                           std::string_view second) noexcept {
  if (const std::string* value = extensions.find(first)) return value;
  return extensions.find(second);
}

// Splits at LF and keeps empty pieces: "a\nb\n" gives "a", "b" and "". An absent key gives no
// lines, whereas a present empty value gives one empty line.
std::vector<std::string> header_extension_lines(const ExtensionMap& extensions,
                                                std::string_view first, std::string_view second) {
  std::vector<std::string> lines;
  const std::string* value = lookup_header_extension(extensions, first, second);
  if (value == nullptr) return lines;
  std::string_view rest(*value);
  for (;;) {
    const std::size_t lf = rest.find('\n');
    lines.emplace_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

// Replaces the first field with exactly this key in its place, so field order is kept; a new key
// goes to the end. Key comparison is case-sensitive.
void set_po_header_field(PoHeaderFields& fields, std::string_view key, std::string value) {
  for (auto& field : fields) {
    if (field.first == key) {
      field.second = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::string(key), std::move(value));
}

void set_po_default_header_fields(PoHeaderFields& fields,
                                  const std::optional<std::string>& target_locale) {
  // These two overwrite whatever the metadata held, so imported metadata cannot announce another
  // charset or transfer encoding.
  set_po_header_field(fields, kContentType, std::string(kContentTypeValue));
  set_po_header_field(fields, kTransferEncoding, std::string(kTransferEncodingValue));
  if (!target_locale) return;
  for (const auto& [key, value] : fields)
    if (key == kLanguage) {
      // A Language that normalizes to the same tag stays as the metadata spelled it. A different
      // one falls through to the call below, which replaces it in place.
      if (same_po_language(value, *target_locale)) return;
      break;
    }
  set_po_header_field(fields, kLanguage, *target_locale);
}

bool same_po_language(std::string_view value, std::string_view locale) {
  return value == locale || normalize_locale_tag(value) == normalize_locale_tag(locale);
}

// The JSON parse is the one step that can fail. Without metadata the fields start empty, and the
// header holds just the two content fields plus Language when a target locale is given.
Result<PoHeader, InterchangeError> build_po_header(
    const ExtensionMap& extensions, const std::optional<std::string>& target_locale) {
  PoHeader header;
  if (const std::string* metadata =
          lookup_header_extension(extensions, "po_metadata_json", "property.x_po_metadata_json"))
    header.fields = ZORVA_TRY(parse_metadata_fields(*metadata));
  // Must follow the parse, whose assignment replaces the whole field list and would discard the
  // defaults.
  set_po_default_header_fields(header.fields, target_locale);
  header.translator_comments = header_extension_lines(extensions, "po_header_translator_comments",
                                                      "property.x_po_header_translator_comments");
  header.extracted_comments = header_extension_lines(extensions, "po_header_extracted_comments",
                                                     "property.x_po_header_extracted_comments");
  header.flags =
      header_extension_lines(extensions, "po_header_flags", "property.x_po_header_flags");
  header.previous =
      header_extension_lines(extensions, "po_header_previous", "property.x_po_header_previous");
  return header;
}

bool is_domain_header_unit(const ExtensionMap& extensions) noexcept {
  for (const auto& [key, value] : extensions.entries)
    if (key == "xliff_restype" && value == "x-gettext-domain-header") return true;
  return false;
}

// Cuts each line at its first colon, so "X-Note: a:b" gives the key "X-Note" and the value "a:b".
// Lines without a colon are skipped, and repeated keys are kept in their order of appearance.
PoHeaderFields split_header_pairs(std::string_view text) {
  PoHeaderFields pairs;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    pairs.emplace_back(std::string(trim_white_space(line.substr(0, colon))),
                       std::string(trim_white_space(line.substr(colon + 1))));
  }
  return pairs;
}

Status<InterchangeError> merge_domain_header_unit(ExtensionMap& extensions, const Data& unit) {
  // A target that is present is used even when it is empty; the source serves only when there is
  // no target.
  const std::string& text = unit.target ? *unit.target : unit.source;
  const PoHeaderFields pairs = split_header_pairs(text);
  // Text without any pair leaves metadata already in the extensions untouched. An encoding failure
  // returns before anything in `extensions` has changed.
  if (!pairs.empty()) {
    auto encoded = encode_po_metadata_json(pairs);
    if (!encoded) {
      std::string message = "cannot encode PO metadata: ";
      message += error_text(encoded.error());
      return fail(InterchangeError::message(std::move(message)));
    }
    set_extension(extensions, "po_metadata_json", std::move(encoded).value());
  }
  // Comments are added after lines already stored under these keys, in unit order, so merging the
  // same unit twice would repeat them.
  for (const Comment& comment : unit.comments) {
    append_extension_line(extensions,
                          is_translator_comment(comment) ? "po_header_translator_comments"
                                                         : "po_header_extracted_comments",
                          comment.context);
  }
  return {};
}

}  // namespace zorva
