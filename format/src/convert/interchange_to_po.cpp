// XLIFF and TMX to PO: the header and the assembly of entries from units.
#include "zorva/convert/interchange_to_po.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <utility>

#include "zorva/common/quote.hpp"
#include "zorva/po/export_entries.hpp"

namespace zorva {
namespace {

InterchangeError invalid_metadata_json(std::string_view reason, std::string_view text,
                                       std::size_t offset) {
  offset = std::min(offset, text.size());
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string message = "invalid PO metadata JSON: ";
  message += reason;
  message += " at line ";
  message += std::to_string(line);
  message += " column ";
  message += std::to_string(offset - line_start);
  return InterchangeError::message(std::move(message));
}

// Appends the pieces of `value` split at every LF, empty pieces kept (an empty value gives one
// empty line).
void append_lines(std::vector<std::string>& list, std::string_view value) {
  // Each pass takes the text up to the next LF; the last piece is added even when empty, so "a\n"
  // gives "a" and "".
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = value.find('\n', start);
    if (lf == std::string_view::npos) {
      list.emplace_back(value.substr(start));
      return;
    }
    list.emplace_back(value.substr(start, lf - start));
    start = lf + 1;
  }
}

// The NUL marks where the path ends, so path and line cannot run together into the key of a
// different pair.
std::string reference_key(const PoReference& reference) {
  std::string key = reference.path;
  key += '\0';
  key += reference.line;
  return key;
}

// Keeps the order of first appearance. `seen` has to hold everything already in `list`, which is
// why callers fill it from the list's starting contents.
template <class Set>
void push_unique(std::vector<std::string>& list, Set& seen, std::string_view text) {
  if (seen.count(std::string(text)) != 0) return;
  list.emplace_back(text);
  seen.insert(list.back());
}

// Merges one copy of a comment list into `list`.
void merge_copy(std::vector<std::string>& list, CopyMerge& merge, std::string_view copy,
                const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (merge.take(copy, text)) list.push_back(text);
}

// The copy name of the comments the header properties carry (header units are numbered).
constexpr std::string_view kHeaderPropertiesCopy = "header properties";

}  // namespace

// Accepts one JSON object whose members are all strings and returns its pairs sorted by key, so
// the field order does not depend on the order in the JSON text.
Result<PoHeaderFields, InterchangeError> parse_po_metadata_json(std::string_view text) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  const std::size_t consumed = parser.write(text.data(), text.size(), ec);
  // Input that merely stops early, such as an unclosed object, is no error for write; finish is
  // what reports it.
  if (!ec) parser.finish(ec);
  if (ec) return fail(invalid_metadata_json(ec.message(), text, consumed));
  const boost::json::value value = parser.release();
  if (!value.is_object()) {
    std::string reason = "expected a JSON object, found ";
    reason += json_kind_name(value);
    // A parsed value carries no source position, so errors about its kind point at the end of the
    // text.
    return fail(invalid_metadata_json(reason, text, text.size()));
  }
  const boost::json::object& object = value.get_object();
  PoHeaderFields fields;
  fields.reserve(object.size());
  for (const auto& member : object) {
    const std::string_view key(member.key().data(), member.key().size());
    if (!member.value().is_string()) {
      std::string reason = "expected a string value for member ";
      reason += debug_quote(key);
      reason += ", found ";
      reason += json_kind_name(member.value());
      return fail(invalid_metadata_json(reason, text, text.size()));
    }
    const boost::json::string& string = member.value().get_string();
    fields.emplace_back(std::string(key), std::string(string.data(), string.size()));
  }
  std::sort(fields.begin(), fields.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return fields;
}

// Builds the starting header from the reader's header extensions and, for XLIFF, the file's header
// properties. Metadata JSON is taken from one place only, in this order: the extension, the
// property po_metadata_json, the property x_po_metadata_json. Comment lists are instead gathered
// from both sources, extension lines first.
Result<PoHeader, InterchangeError> initial_conversion_po_header(
    const HeaderExtensionLookup& reader_extension,
    const XliffPoHeaderProperties* xliff_properties) {
  PoHeader header;
  const std::string* metadata = reader_extension("property.x_po_metadata_json");
  if (metadata == nullptr && xliff_properties != nullptr) {
    auto found = xliff_properties->find("po_metadata_json");
    if (found == xliff_properties->end()) found = xliff_properties->find("x_po_metadata_json");
    if (found != xliff_properties->end()) metadata = &found->second;
  }
  if (metadata != nullptr) header.fields = ZORVA_TRY(parse_po_metadata_json(*metadata));

  struct CommentList {
    std::string_view name;  // after "po_header_"
    std::vector<std::string>* list;
  };
  // The list pointers lead into the local header, so filling an entry fills the header directly.
  const CommentList lists[] = {
      {"translator_comments", &header.translator_comments},
      {"extracted_comments", &header.extracted_comments},
      {"flags", &header.flags},
      {"previous", &header.previous},
  };
  for (const CommentList& entry : lists) {
    const std::string plain = "property.po_header_" + std::string(entry.name);
    const std::string prefixed = "property.x_po_header_" + std::string(entry.name);
    // Among the extensions the plain name wins, and the x_ name is read only when the plain one is
    // absent.
    const std::string* value = reader_extension(plain);
    if (value == nullptr) value = reader_extension(prefixed);
    if (value != nullptr) append_lines(*entry.list, *value);
  }
  if (xliff_properties != nullptr) {
    // Here both spellings contribute, unlike the extension lookup above. For example,
    // x_po_header_flags loses x_ and then po_header_, and its value is split into lines added to
    // flags.
    for (const auto& [key, value] : *xliff_properties) {
      std::string_view name = key;
      if (name.substr(0, 2) == "x_") name.remove_prefix(2);
      if (name.substr(0, 10) != "po_header_") continue;
      name.remove_prefix(10);
      for (const CommentList& entry : lists)
        if (name == entry.name) append_lines(*entry.list, value);
    }
  }
  return header;
}

// ---- PoEntryAssembler

PoEntryAssembler::PoEntryAssembler(PoHeader header, BufferedWriter& output, std::string temp_dir)
    : hash_(random_label_hash()),
      header_(std::move(header)),
      field_index_(0, hash_),
      header_seen_{TextSet(0, hash_), TextSet(0, hash_)},
      nplurals_(po_nplurals(header_.fields)),
      writer_(output),
      messages_(std::move(temp_dir)) {
  // The index maps a field name to its position in header_.fields. If a name occurs twice,
  // try_emplace keeps the first position, which is then the one updated.
  for (std::size_t i = 0; i < header_.fields.size(); ++i)
    field_index_.try_emplace(header_.fields[i].first, i);
  // The lists already hold these comments, so the result of take is ignored; the calls only make
  // them known to the merge under a copy name no numbered header unit can have.
  for (const std::string& text : header_.translator_comments)
    header_translator_.take(kHeaderPropertiesCopy, text);
  for (const std::string& text : header_.extracted_comments)
    header_extracted_.take(kHeaderPropertiesCopy, text);
  // Seeds the sets so that push_unique skips flags and previous lines the header started with.
  header_seen_[0].insert(header_.flags.begin(), header_.flags.end());
  header_seen_[1].insert(header_.previous.begin(), header_.previous.end());
}

// Replaces the value in place, keeping the field's position, or appends a new field. The index
// stays right because a new name is given the size of the list just before the append.
void PoEntryAssembler::set_header_field(std::string_view key, std::string value) {
  const auto [found, inserted] = field_index_.try_emplace(std::string(key), header_.fields.size());
  if (inserted)
    header_.fields.emplace_back(std::string(key), std::move(value));
  else
    header_.fields[found->second].second = std::move(value);
}

// Recomputes the form count from the indexed Plural-Forms field. Without that field the count is
// empty, and unit() then drops no plural form.
void PoEntryAssembler::refresh_nplurals() {
  const auto found = field_index_.find("Plural-Forms");
  if (found == field_index_.end()) {
    nplurals_.reset();
    return;
  }
  const std::vector<std::pair<std::string, std::string>> field = {header_.fields[found->second]};
  nplurals_ = po_nplurals(field);
}

// Merges a unit that carries header data. Pairs from its text are set first and pairs from its
// metadata JSON second, so the JSON wins for a name found in both. The form count is refreshed
// last, since later units are checked against it.
Status<InterchangeError> PoEntryAssembler::header_unit(PoUnitFields fields, std::string_view text) {
  for (auto& [key, value] : split_header_pairs(text)) set_header_field(key, std::move(value));
  if (fields.metadata_json) {
    PoHeaderFields pairs = ZORVA_TRY(parse_po_metadata_json(*fields.metadata_json));
    for (auto& [key, value] : pairs) set_header_field(key, std::move(value));
  }
  // Each header unit counts as a separate copy of the comments, named by its running number.
  const std::string copy = std::to_string(header_units_++);
  merge_copy(header_.translator_comments, header_translator_, copy, fields.translator_comments);
  merge_copy(header_.extracted_comments, header_extracted_, copy, fields.extracted_comments);
  for (const std::string& text : fields.flags) push_unique(header_.flags, header_seen_[0], text);
  for (const std::string& text : fields.previous)
    push_unique(header_.previous, header_seen_[1], text);
  refresh_nplurals();
  return {};
}

// Writes the header once, ahead of the entries; later calls return at once. It forces the charset
// and transfer encoding fields, overwriting whatever the input gave.
Status<InterchangeError> PoEntryAssembler::ensure_header(
    const std::optional<std::string>& target_locale) {
  if (header_written_) return {};
  set_header_field("Content-Type", "text/plain; charset=UTF-8");
  set_header_field("Content-Transfer-Encoding", "8bit");
  if (target_locale) {
    const auto language = field_index_.find("Language");
    // A Language value that already means the target language keeps its spelling; otherwise it is
    // replaced, or added when absent.
    if (language == field_index_.end() ||
        !same_po_language(header_.fields[language->second].second, *target_locale))
      set_header_field("Language", *target_locale);
  }
  refresh_nplurals();
  header_written_ = true;
  return writer_.write_header_entry(header_);
}

// Requires an open entry. The entry is moved out and open_ cleared before the steps that can fail,
// and it is counted only once it has been written. Uniqueness is settled on the entry in its final
// plural shape, so settle_lone_plural_form comes first.
Status<InterchangeError> PoEntryAssembler::write_open_entry() {
  OpenEntry entry = std::move(*open_);
  open_.reset();
  settle_lone_plural_form(entry.entry);
  ZORVA_TRY(messages_.make_unique(entry.entry, entry.unit_id));
  ZORVA_TRY(writer_.write_entry(entry.entry));
  ++count_;
  return {};
}

// Starts an entry from the first unit that arrives for it. Flags, references and previous lines
// are copied here and their sets seeded, so the merge_lists call that follows for the same unit
// does not add them again. Translator and extracted comments are left to that merge.
void PoEntryAssembler::open_entry(std::string key, const PoUnitFields& fields,
                                  const PoUnitText& unit, bool plural_form, std::uint32_t form) {
  OpenEntry& open = open_.emplace(hash_);
  open.key = std::move(key);
  open.unit_id = unit.unit_id;
  // The entry stands for all its forms, so the index is cut from the id: greet[1] becomes greet.
  if (plural_form && plural_index_suffix(open.unit_id))
    open.unit_id.resize(open.unit_id.rfind('['));
  PoEntry& e = open.entry;
  // May be provisional: if a later form arrives first, its source stands in until form 0 sets the
  // real msgid in unit().
  e.msgid = fields.msgid ? *fields.msgid : std::string(unit.source);
  if (fields.msgid_plural)
    e.msgid_plural = *fields.msgid_plural;
  else if (plural_form && form != 0)
    e.msgid_plural = std::string(unit.source);
  e.flags = fields.flags;
  e.references = fields.references;
  e.previous = fields.previous;
  e.msgctxt = fields.msgctxt;
  e.line = 1;
  open.flags.insert(e.flags.begin(), e.flags.end());
  open.previous.insert(e.previous.begin(), e.previous.end());
  for (const PoReference& reference : e.references)
    open.references.insert(reference_key(reference));
}

// Adds one unit's lists to the open entry, moving new references out of `fields`. Flags, previous
// lines and references are added once per entry, while comments go through the copy merge, where
// every unit has its own number.
void PoEntryAssembler::merge_lists(PoUnitFields& fields) {
  OpenEntry& open = *open_;
  PoEntry& e = open.entry;
  for (const std::string& text : fields.flags) push_unique(e.flags, open.flags, text);
  // Every unit of a plural entry may carry the entry's comments: each unit is a copy of them.
  const std::string copy = std::to_string(open.units++);
  merge_copy(e.translator_comments, open.translator, copy, fields.translator_comments);
  merge_copy(e.extracted_comments, open.extracted, copy, fields.extracted_comments);
  // The marker travels as an extracted comment and passes through the same merge, under the same
  // copy name as this unit's other comments.
  if (fields.marker_unit_id) {
    std::string marker = encode_unit_id_marker(*fields.marker_unit_id);
    if (open.extracted.take(copy, marker)) e.extracted_comments.push_back(std::move(marker));
  }
  for (const std::string& text : fields.previous) push_unique(e.previous, open.previous, text);
  for (PoReference& reference : fields.references) {
    // The key is built and inserted before the reference is moved from, so the order of these two
    // steps matters.
    if (open.references.insert(reference_key(reference)).second)
      e.references.push_back(std::move(reference));
  }
}

// Folds one unit into the open entry. Units of an entry are recognized by an equal key and must
// arrive one after another: a different key writes the open entry out, and a later return of the
// old key starts a new one.
Status<InterchangeError> PoEntryAssembler::unit(PoUnitFields fields, PoUnitText unit) {
  std::string target = unit.target ? std::move(*unit.target) : std::string();

  // Entry key and form index.
  std::string key;
  std::uint32_t form = 0;
  bool plural_form = false;
  // An explicit plural index comes first. With entry index 7 the key is po-entry-7; without an
  // entry index the unit id serves, so forms join only if they share that id.
  if (fields.plural_index) {
    form = *fields.plural_index;
    key = fields.entry_index ? "po-entry-" + *fields.entry_index : std::string(unit.unit_id);
    plural_form = true;
  } else {
    // The id recorded in the file is preferred for finding a suffix, but a unit without one is
    // keyed by unit_id. A name such as msg[2] gives form 2 and key msg.
    const std::string_view name = unit.file_unit_id != nullptr && !unit.file_unit_id->empty()
                                      ? std::string_view(*unit.file_unit_id)
                                      : unit.unit_id;
    if (const std::optional<std::uint32_t> suffix = plural_index_suffix(name)) {
      form = *suffix;
      key = std::string(name.substr(0, name.rfind('[')));
      plural_form = true;
    } else {
      key = std::string(unit.unit_id);
      // A unit with a plural text but no index is plural too; form stays 0, so its target becomes
      // the first form.
      plural_form = fields.msgid_plural.has_value();
    }
  }

  // Forms the header's plural rule has no place for are dropped: with two forms, index 2 is out.
  // Its source may still supply a missing msgid_plural. Returning before the key comparison leaves
  // the open entry open for further units.
  if (plural_form && nplurals_ && form >= *nplurals_) {
    if (open_ && open_->key == key && open_->entry.msgid_plural.empty())
      open_->entry.msgid_plural =
          fields.msgid_plural ? *fields.msgid_plural : std::string(unit.source);
    return {};
  }

  // The finished entry has to be written before open_entry replaces it.
  if (open_ && open_->key != key) ZORVA_TRY(write_open_entry());
  if (!open_) open_entry(std::move(key), fields, unit, plural_form, form);

  PoEntry& e = open_->entry;
  if (plural_form) {
    // Form 0 carries the singular text and sets msgid whatever order the forms came in. Other
    // forms fill msgid_plural only while it is empty, so the first one wins.
    if (form == 0)
      e.msgid = fields.msgid ? *fields.msgid : std::string(unit.source);
    else if (e.msgid_plural.empty())
      e.msgid_plural = fields.msgid_plural ? *fields.msgid_plural : std::string(unit.source);
    // When a form index comes twice, the later translation replaces the earlier one.
    e.plural_msgstr.insert_or_assign(form, std::move(target));
  } else {
    e.msgstr = std::move(target);
  }
  // Both statuses become the fuzzy flag; push_unique avoids a second one when the unit's own flags
  // already held it.
  if (unit.status == "draft" || unit.status == "rejected")
    push_unique(e.flags, open_->flags, "fuzzy");
  merge_lists(fields);
  return {};
}

// Ends the output. The header is written even when no ordinary unit came, and the last entry is
// still open because only a following key would have written it.
Status<InterchangeError> PoEntryAssembler::finish(const std::optional<std::string>& target_locale) {
  ZORVA_TRY(ensure_header(target_locale));
  if (open_) ZORVA_TRY(write_open_entry());
  return {};
}

}  // namespace zorva
