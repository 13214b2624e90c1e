// Gettext PO entries and headers written as XLIFF 1.2 and TMX 1.4, and the export of a document
// read from PO.
#include "zorva/convert/po_to_interchange.hpp"

#include <cstdio>

#include "zorva/convert/po_props.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/po/export_entries.hpp"
#include "zorva/po/export_header.hpp"
#include "zorva/po/writer.hpp"

namespace zorva {
namespace {

// The first I/O error of the output when there was one (it came first), else `error`.
InterchangeError first_error(const XmlOutput& xml, InterchangeError error) {
  // XmlOutput keeps its failure in a status, so an earlier write error can still be found here and
  // take precedence over the later one.
  auto status = xml.status();
  if (!status.ok()) return std::move(status).error();
  return error;
}

// A missing or empty locale becomes "und", the language tag for undetermined. Otherwise the view
// points into the header, which must outlive it.
std::string_view source_locale_or_und(const DocumentHeader& header) noexcept {
  const std::string* source = header_source_locale(header);
  if (!source || source->empty()) return "und";
  return *source;
}

// The separator goes between items only: "a" and "b" with ", " give "a, b", and an empty list
// leaves out unchanged.
void append_joined(std::string& out, const std::vector<std::string>& list, std::string_view sep) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(list[i]);
  }
}

std::string joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  append_joined(out, list, sep);
  return out;
}

std::string decimal(std::uint64_t value) {
  // A 64-bit value has at most 20 digits, so 32 bytes always hold it with its terminator.
  char buffer[32];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
  return std::string(buffer, std::size_t(length));
}

// Must look at the same four lists that write_po_header_props writes. If one were left out, a
// header holding only that list would get no prop-group in XLIFF and the list would be lost.
bool has_any_comment(const PoHeader& header) noexcept {
  return !header.translator_comments.empty() || !header.extracted_comments.empty() ||
         !header.flags.empty() || !header.previous.empty();
}

// Writes the header properties: the metadata JSON first, then the four comment lists.
Status<InterchangeError> write_header_properties(XmlOutput& xml, const PoHeader& po_header,
                                                 InterchangeKind kind) {
  if (!po_header.fields.empty()) {
    auto json = encode_po_metadata_json(po_header.fields);
    // The encoder can fail on its own, without any output error, so its error has to be passed on
    // here.
    if (!json) return fail(first_error(xml, std::move(json).error()));
    if (kind == InterchangeKind::Xliff12)
      write_xliff_prop(xml, kPoPropMetadataJson, json.value());
    else
      write_prop(xml, kPoPropMetadataJson, json.value());
  }
  write_po_header_props(xml, po_header, kind);
  // The property writers return nothing; their failures show up only in this status.
  return xml.status();
}

// What an entry writes on each of its forms, computed once per entry.
struct EntryFacts {
  bool plural = false;
  bool fuzzy = false;
  std::optional<std::string> marker_id;
  // The pointers refer to strings inside the entry, so the facts must not outlive it.
  std::vector<const std::string*> extracted;  // extracted comments that are not markers
  std::string flags;                          // joined with ", "
  std::string references;                     // format_po_references
  std::string entry_index;                    // i in decimal
};

EntryFacts entry_facts(const PoEntry& entry, std::uint64_t i) {
  EntryFacts facts;
  facts.plural = !entry.msgid_plural.empty();
  // One exact "fuzzy" flag marks the whole entry. The XLIFF writer turns it into the state of each
  // target.
  for (const std::string& flag : entry.flags)
    if (flag == "fuzzy") facts.fuzzy = true;
  facts.extracted.reserve(entry.extracted_comments.size());
  for (const std::string& comment : entry.extracted_comments) {
    // A comment that decodes as a marker holds a unit id, not text for people. It is taken out of
    // the extracted comments and written as a property of its own.
    std::optional<std::string> id = decode_unit_id_marker(comment);
    if (!id) {
      facts.extracted.push_back(&comment);
      continue;
    }
    // The first marker wins; further ones are dropped from the comments too, but their ids are not
    // kept.
    if (!facts.marker_id) facts.marker_id = std::move(id);
  }
  append_joined(facts.flags, entry.flags, ", ");
  if (!entry.references.empty()) facts.references = format_po_references(entry.references);
  facts.entry_index = decimal(i);
  return facts;
}

}  // namespace

// ---- element writers

void write_prop(XmlOutput& xml, std::string_view type, std::string_view text) {
  xml.element("prop", "type", type, text);
}

// XLIFF 1.2 names the attribute prop-type where TMX names it type. The reading side in
// unit_fields.cpp looks up both.
void write_xliff_prop(XmlOutput& xml, std::string_view type, std::string_view text) {
  xml.element("prop", "prop-type", type, text);
}

void write_note(XmlOutput& xml, std::string_view from, std::string_view text) {
  xml.element("note", "from", from, text);
}

void write_context(XmlOutput& xml, std::string_view type, std::string_view text) {
  xml.element("context", "context-type", type, text);
}

void write_simple_element(XmlOutput& xml, std::string_view name, std::string_view text) {
  xml.element(name, text);
}

void write_po_tuv(XmlOutput& xml, std::string_view lang, std::string_view text) {
  write_tuv(xml, lang, text);
}

// ---- headers

void write_po_header_props(XmlOutput& xml, const PoHeader& po_header, InterchangeKind kind) {
  // Joins a list with LF into one property, so "a" and "b" become a single two-line text. An empty
  // list writes no property at all.
  const auto one = [&](std::string_view name, const std::vector<std::string>& list) {
    if (list.empty()) return;
    const std::string text = joined(list, "\n");
    if (kind == InterchangeKind::Xliff12)
      write_xliff_prop(xml, name, text);
    else
      write_prop(xml, name, text);
  };
  one(kPoPropHeaderTranslatorComments, po_header.translator_comments);
  one(kPoPropHeaderExtractedComments, po_header.extracted_comments);
  one(kPoPropHeaderFlags, po_header.flags);
  one(kPoPropHeaderPrevious, po_header.previous);
}

// Leaves tmx and body open: the units follow, and write_po_interchange_end closes both elements.
Status<InterchangeError> write_po_tmx_header(XmlOutput& xml, const PoHeader& po_header,
                                             const DocumentHeader& header) {
  const std::string_view source = source_locale_or_und(header);
  // Attributes belong between open_start and close_start, while the start tag is still unfinished.
  xml.open_start("tmx");
  xml.attribute("version", "1.4");
  xml.close_start();
  xml.open_start("header");
  xml.attribute("creationtool", "zorva");
  xml.attribute("creationtoolversion", "0.5.4");
  xml.attribute("segtype", "sentence");
  xml.attribute("o-tmf", "zorva-gettext");
  xml.attribute("adminlang", source);
  xml.attribute("srclang", source);
  xml.attribute("datatype", "text");
  xml.close_start();
  // TMX takes the properties directly inside its header, without the prop-group that XLIFF uses.
  ZORVA_TRY(write_header_properties(xml, po_header, InterchangeKind::Tmx14));
  xml.end("header");
  xml.start("body");
  return xml.status();
}

// Leaves xliff, file and body open for the units; write_po_interchange_end has to be called with
// the XLIFF kind to close them.
Status<InterchangeError> write_po_xliff_header(XmlOutput& xml, std::string_view original,
                                               const PoHeader& po_header,
                                               const DocumentHeader& header) {
  xml.open_start("xliff");
  xml.attribute("xmlns", kXliff12Namespace);
  xml.attribute("version", "1.2");
  xml.close_start();
  xml.open_start("file");
  xml.attribute("original", original);
  xml.attribute("datatype", "gettext");
  xml.attribute("source-language", source_locale_or_und(header));
  // The attribute is left out when no target locale is known, unlike source-language, which falls
  // back to "und".
  if (header.target_locale) xml.attribute("target-language", *header.target_locale);
  xml.close_start();
  xml.start("header");
  // The group is written only when it would have content; the header element itself is always
  // there.
  if (!po_header.fields.empty() || has_any_comment(po_header)) {
    xml.open_start("prop-group");
    xml.attribute("name", kPoHeaderPropGroupName);
    xml.close_start();
    ZORVA_TRY(write_header_properties(xml, po_header, InterchangeKind::Xliff12));
    xml.end("prop-group");
  }
  xml.end("header");
  xml.start("body");
  return xml.status();
}

// ---- entries

Result<std::uint64_t, InterchangeError> write_po_tmx_unit(XmlOutput& xml, const PoEntry& entry,
                                                          std::uint64_t i,
                                                          const DocumentHeader& header,
                                                          PoImportMode mode) {
  // Computed once before the loop, as every form of the entry repeats the same values.
  const EntryFacts facts = entry_facts(entry, i);
  const std::string_view source_lang = source_locale_or_und(header);
  const std::vector<std::uint32_t> forms = po_plural_indices(entry);
  // One tu per form: a plural entry with i = 3 and forms 0 and 1 gives "po-3[0]" and "po-3[1]".
  for (const std::uint32_t n : forms) {
    xml.open_start("tu");
    xml.attribute("tuid", po_interchange_unit_id(i, n, facts.plural));
    xml.close_start();
    if (facts.marker_id) write_prop(xml, kPoPropUnitId, *facts.marker_id);
    // The msgid is written as a property as well, because the source text may be the msgid_plural
    // or, in TargetAsSource mode, the translation. Without it the forms of one entry could not be
    // traced back to their msgid.
    write_prop(xml, kPoPropMsgid, entry.msgid);
    if (entry.msgctxt) write_prop(xml, kPoPropMsgctxt, *entry.msgctxt);
    if (facts.plural) {
      write_prop(xml, kPoPropMsgidPlural, entry.msgid_plural);
      // The form index and the entry index together tell which tu elements belong to one entry and
      // in what place.
      write_prop(xml, kPoPropPluralIndex, decimal(n));
      write_prop(xml, kPoPropEntryIndex, facts.entry_index);
    }
    if (!entry.flags.empty()) write_prop(xml, kPoPropFlags, facts.flags);
    if (!entry.references.empty()) write_prop(xml, kPoPropReferences, facts.references);
    for (const std::string& comment : entry.translator_comments)
      write_prop(xml, kPoPropTranslatorComment, comment);
    for (const std::string* comment : facts.extracted)
      write_prop(xml, kPoPropExtractedComment, *comment);
    for (const std::string& line : entry.previous) write_prop(xml, kPoPropPrevious, line);
    const PoFormTexts texts = po_form_texts(entry, n, mode);
    write_po_tuv(xml, source_lang, texts.source);
    // Set only in Gettext mode and for a translated form, so other exports work without a target
    // locale.
    if (texts.target) {
      // A translation without a language to put it under would silently be left out.
      if (!has_target_locale(header.target_locale))
        return fail(first_error(xml, tmx_target_locale_missing()));
      write_po_tuv(xml, *header.target_locale, *texts.target);
    }
    // Form 0 is always in the list, so the notes appear exactly once per entry. They repeat the
    // comment properties above, and the collector in unit_fields.cpp takes such repeats into
    // account when it reads them back.
    if (n == 0) {
      for (const std::string& comment : entry.translator_comments)
        write_simple_element(xml, "note", comment);
      for (const std::string* comment : facts.extracted)
        write_simple_element(xml, "note", *comment);
    }
    xml.end("tu");
    // Checked after each unit, so that a failed output ends the export early.
    ZORVA_TRY(xml.status());
  }
  // Counts the tu elements written, not entries: a plural entry with three forms adds 3.
  return std::uint64_t(forms.size());
}

// Writes one trans-unit per form, with a group around them for a plural entry, and returns the
// number of trans-units. PO details go into a context-group and comments into notes.
Result<std::uint64_t, InterchangeError> write_po_xliff_unit(XmlOutput& xml, const PoEntry& entry,
                                                            std::uint64_t i, PoImportMode mode) {
  const EntryFacts facts = entry_facts(entry, i);
  const std::vector<std::uint32_t> forms = po_plural_indices(entry);
  if (facts.plural) {
    xml.open_start("group");
    // The group takes the plain id "po-3" while its units take "po-3[0]", "po-3[1]" and so on, so
    // the ids stay distinct.
    xml.attribute("id", po_interchange_unit_id(i, 0, false));
    xml.attribute("restype", kPoPluralGroupRestype);
    xml.close_start();
  }
  for (const std::uint32_t n : forms) {
    xml.open_start("trans-unit");
    xml.attribute("id", po_interchange_unit_id(i, n, facts.plural));
    xml.close_start();
    const PoFormTexts texts = po_form_texts(entry, n, mode);
    write_simple_element(xml, "source", texts.source);
    // The fuzzy flag belongs to the entry, so all its translated forms get the same state; an
    // untranslated form has no target element.
    if (texts.target)
      write_text_element(xml, "target", *texts.target,
                         facts.fuzzy ? "needs-translation" : "translated");
    xml.open_start("context-group");
    xml.attribute("name", kPoContextGroupName);
    xml.attribute("purpose", "information");
    xml.close_start();
    // Keeps the real msgid even where the source element holds the plural text or a translation.
    write_context(xml, kPoPropMsgid, entry.msgid);
    if (facts.marker_id) write_context(xml, kPoPropUnitId, *facts.marker_id);
    if (entry.msgctxt) write_context(xml, kPoPropMsgctxt, *entry.msgctxt);
    if (facts.plural) {
      write_context(xml, kPoPropMsgidPlural, entry.msgid_plural);
      write_context(xml, kPoPropPluralIndex, decimal(n));
      write_context(xml, kPoPropEntryIndex, facts.entry_index);
    }
    if (!entry.flags.empty()) write_context(xml, kPoPropFlags, facts.flags);
    if (!entry.references.empty()) write_context(xml, kPoPropReferences, facts.references);
    for (const std::string& line : entry.previous) write_context(xml, kPoPropPrevious, line);
    xml.end("context-group");
    // Comments exist only as notes here, with no copy in the context-group. Their from value tells
    // translator comments from extracted ones.
    if (n == 0) {
      for (const std::string& comment : entry.translator_comments)
        write_note(xml, kPoTranslatorNoteFrom, comment);
      for (const std::string* comment : facts.extracted)
        write_note(xml, kPoExtractedNoteFrom, *comment);
    }
    xml.end("trans-unit");
    ZORVA_TRY(xml.status());
  }
  if (facts.plural) xml.end("group");
  ZORVA_TRY(xml.status());
  return std::uint64_t(forms.size());
}

// Closes what the header writer opened, innermost first, so kind must be the one the header was
// written with.
Status<InterchangeError> write_po_interchange_end(XmlOutput& xml, InterchangeKind kind) {
  xml.end("body");
  if (kind == InterchangeKind::Xliff12) {
    xml.end("file");
    xml.end("xliff");
  } else {
    xml.end("tmx");
  }
  xml.raw("\n");
  return xml.status();
}

// The comparison is exact, including case. The collector in unit_fields.cpp applies it to the
// restype of a unit element.
bool is_gettext_domain_header(std::string text) noexcept {
  return text == kPoDomainHeaderRestype;
}

// ---- a whole document

Result<std::uint64_t, InterchangeError> export_po_to_interchange(PoInterchangeRequest request) {
  // The header is built first, because the plural count in its fields is needed to build the
  // entries.
  const PoHeader po_header = ZORVA_TRY(build_po_header(request.extensions, request.target_locale));
  const std::optional<std::uint32_t> nplurals = po_nplurals(po_header.fields);
  std::vector<std::string> entry_unit_ids;
  const PoEntryList entries =
      ZORVA_TRY(build_po_entries(std::move(request.units), request.target_locale, request.mode,
                                 nplurals, std::move(request.temp_dir), &entry_unit_ids));

  // The header the writers read: the locales, each with its primary language.
  DocumentHeader header;
  // The language is derived before the locale is moved; the other order would read a moved-from
  // string.
  if (!request.source_locale.empty()) {
    header.source_language = primary_language(request.source_locale);
    header.source_locale = std::move(request.source_locale);
  }
  // As above, the move comes last, after the three lines that still read the locale.
  if (request.target_locale) {
    header.target_language = primary_language(*request.target_locale);
    header.target_languages.push_back(*header.target_language);
    header.target_locales.push_back(*request.target_locale);
    header.target_locale = std::move(request.target_locale);
  }
  header.format_version.clear();

  // The source path is preferred, then the resource key, and the fixed name serves when neither
  // extension exists.
  std::string original = "zorva";
  if (const std::string* path = request.extensions.find("source_path"))
    original = *path;
  else if (const std::string* key = request.extensions.find("resource_key"))
    original = *key;

  // Every text is checked before the target is touched.
  const bool xliff = request.format == InterchangeKind::Xliff12;
  // The original is checked only for XLIFF, since the TMX header doesn't contain it.
  ZORVA_TRY(check_po_header_xml(po_header, header.source_locale, header.target_locale,
                                xliff ? std::optional<std::string_view>(original) : std::nullopt));
  // Both lists are read with the same index: entry_unit_ids[i] must be the unit that entries[i]
  // came from, or the error would name the wrong one.
  for (std::size_t i = 0; i < entries.size(); ++i)
    ZORVA_TRY(check_po_unit_entry_xml(entries[i], entry_unit_ids[i]));
  // Finds the missing locale while no output exists yet. write_po_tmx_unit has the same test, but
  // would fail only after part of the file was written.
  if (request.format == InterchangeKind::Tmx14 && !has_target_locale(header.target_locale)) {
    for (const PoEntry& entry : entries)
      if (po_entry_has_target(entry, request.mode)) return fail(tmx_target_locale_missing());
  }

  // From here on a failure can leave work begun on the target, so checks that need no output
  // belong above this line.
  auto created = BufferedWriter::create(request.target_path);
  if (!created) return fail(InterchangeError::io(std::move(created).error()));
  XmlOutput xml(std::move(created).value());
  xml.declaration();
  std::uint64_t count = 0;
  if (xliff) {
    ZORVA_TRY(write_po_xliff_header(xml, original, po_header, header));
    // The position in the list becomes the number in the unit ids, starting at "po-0", and count
    // adds up the forms.
    for (std::size_t i = 0; i < entries.size(); ++i)
      count += ZORVA_TRY(write_po_xliff_unit(xml, entries[i], i, request.mode));
  } else {
    ZORVA_TRY(write_po_tmx_header(xml, po_header, header));
    for (std::size_t i = 0; i < entries.size(); ++i)
      count += ZORVA_TRY(write_po_tmx_unit(xml, entries[i], i, header, request.mode));
  }
  ZORVA_TRY(write_po_interchange_end(xml, request.format));
  // Output errors can still surface while finishing, so the count is returned only after this
  // succeeds.
  ZORVA_TRY(xml.finish());
  return count;
}

}  // namespace zorva
