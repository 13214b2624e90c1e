// Opening a PO input: the first entry, the header entry, the resolved import mode and the document
// header with its PO extensions.
#include "zorva/common/unicode.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/po/reader.hpp"

namespace zorva {
namespace {

// Opens a PO input and prepares the reader that later reads continue from. The lexer delivers the
// first entry: a header entry fills the reader's header, and any other entry is parked in
// `pending` because the lexer has already moved past it. The header's Language field, the caller's
// locales and the import mode then decide the document's source and target locale. Finally the
// header parts are stored as document extensions, in the joined form that the exporter splits
// again.
const std::string* header_field(const PoHeader& header, std::string_view key) {
  for (const auto& [k, v] : header.fields)
    if (k == key) return &v;
  return nullptr;
}

// Mode of a path when "auto" was asked: templates (extension "pot", any case) are read as source.
PoImportMode resolve_auto_mode(std::string_view path) {
  // The final normal component: empty and "." components are skipped, ".." has no name.
  std::string_view name;
  std::size_t i = 0;
  // The bound includes path.size(), where the last step sees an empty part and ends the loop. For
  // "po/app.POT/" the parts are "po", "app.POT" and "", so the name is "app.POT".
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") name = part;
    i = slash + 1;
  }
  if (name.empty() || name == "..") return PoImportMode::Gettext;
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".pot", has no extension and is read as Gettext.
  if (dot == std::string_view::npos || dot == 0) return PoImportMode::Gettext;
  const std::string_view ext = name.substr(dot + 1);
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "POT" and "Pot" match as
  // well.
  if (ext.size() == 3 && (ext[0] | 0x20) == 'p' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 't')
    return PoImportMode::Source;
  return PoImportMode::Gettext;
}

// Joins lines with LF, the reverse of header_extension_lines: "a" and "b" become "a\nb". With no
// lines the key is not set at all, which keeps "no lines" distinct from one empty line.
void insert_joined_lines(ExtensionMap& map, std::string_view key,
                         const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += lines[i];
  }
  set_extension(map, std::string(key), std::move(joined));
}

}  // namespace

// Cuts each line of the header's msgstr at its first colon and trims both sides. Lines without a
// colon are skipped; repeated keys stay in file order, and header_field then finds the first.
std::vector<std::pair<std::string, std::string>> parse_po_header_fields(std::string_view msgstr) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view rest = msgstr;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.emplace_back(std::string(trim_white_space(line.substr(0, colon))),
                        std::string(trim_white_space(line.substr(colon + 1))));
  }
  return fields;
}

Result<PoFileReader, InterchangeError> open_po_file(std::string_view path,
                                                    const std::optional<std::string>& source_locale,
                                                    const std::optional<std::string>& target_locale,
                                                    PoImportMode mode, std::string temp_dir) {
  auto input = BufferedReader::open(path);
  if (!input.ok()) return fail(InterchangeError::io(std::move(input).error()));
  PoFileReader reader{
      .path = std::string(path),
      .lexer = PoLexer(std::string(path), std::move(input).value()),
      .header = {},
      .document = {},
      .mode = mode,
      .pending = std::nullopt,
      .kept_entries = 0,
      .ready = {},
      .registry = UnitIdRegistry(std::move(temp_dir)),
      .nplurals = std::nullopt,
  };
  // An input without entries is no error: `first` is empty, and the reader opens with an empty
  // header.
  std::optional<PoEntry> first = ZORVA_TRY(reader.lexer.next_entry());
  if (first && is_po_header_entry(*first)) {
    reader.header.fields = parse_po_header_fields(first->msgstr);
    reader.header.translator_comments = std::move(first->translator_comments);
    reader.header.extracted_comments = std::move(first->extracted_comments);
    reader.header.flags = std::move(first->flags);
    reader.header.previous = std::move(first->previous);
  } else if (first) {
    reader.pending = std::move(first);
  }
  reader.nplurals = po_nplurals(reader.header.fields);
  // Resolved before the switch and before the mode's name is stored below, so both see a concrete
  // mode; resolve_auto_mode does not return Auto.
  if (reader.mode == PoImportMode::Auto) reader.mode = resolve_auto_mode(path);

  const std::string* language = header_field(reader.header, "Language");
  // A Language field left blank counts as missing, so it cannot yield an empty target locale.
  if (language != nullptr && language->empty()) language = nullptr;
  std::string source;
  std::optional<std::string> target;
  // An explicit locale beats the Language field. Gettext takes Language as the target,
  // TargetAsSource takes it as the source, and Source ignores it. The last two leave the target
  // unset even if the caller passed one.
  switch (reader.mode) {
    case PoImportMode::Gettext:
    case PoImportMode::Auto:
      if (source_locale) source = *source_locale;
      if (target_locale)
        target = *target_locale;
      else if (language)
        target = *language;
      break;
    case PoImportMode::Source:
      if (source_locale) source = *source_locale;
      break;
    case PoImportMode::TargetAsSource:
      if (source_locale)
        source = *source_locale;
      else if (language)
        source = *language;
      break;
  }
  DocumentHeader& doc = reader.document;
  doc.format_version = "0.1";
  // With no source locale known, the language is not derived and the locale below is stored empty.
  if (!source.empty()) doc.source_language = primary_language(source);
  doc.source_locale = std::move(source);
  if (target) {
    std::string language_code = primary_language(*target);
    doc.target_locales.push_back(*target);
    doc.target_languages.push_back(language_code);
    doc.target_language = std::move(language_code);
    // Moved last, because the lines above still read `target`.
    doc.target_locale = std::move(target);
  }
  if (const std::string* generator = header_field(reader.header, "X-Generator"))
    doc.export_origin = *generator;
  doc.export_timestamp.clear();

  ExtensionMap& ext = doc.extensions;
  set_extension(ext, "input_format", "po");
  set_extension(ext, "po_import_mode", po_import_mode_name(reader.mode));
  // A file without header fields gets no po_metadata_json at all rather than an empty object.
  if (!reader.header.fields.empty()) {
    auto json = encode_po_metadata_json(reader.header.fields);
    if (!json.ok())
      return fail(
          InterchangeError::message("cannot encode PO metadata: " + error_text(json.error())));
    set_extension(ext, "po_metadata_json", std::move(json).value());
  }
  insert_joined_lines(ext, "po_header_translator_comments", reader.header.translator_comments);
  insert_joined_lines(ext, "po_header_extracted_comments", reader.header.extracted_comments);
  insert_joined_lines(ext, "po_header_flags", reader.header.flags);
  insert_joined_lines(ext, "po_header_previous", reader.header.previous);
  return reader;
}

}  // namespace zorva
