// Units back into PO entries.
#include "zorva/po/export_entries.hpp"

#include <memory>
#include <utility>

#include "zorva/common/copy_merge.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/po/message_keys.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {
namespace {

constexpr char kContextSeparator = '\x04';

bool is_xml_char(char32_t c) noexcept {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
}

bool all_xml_chars(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar decoded = decode_utf8(text, i);
    if (!is_xml_char(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

bool is_translator_comment(const Comment& comment) {
  const std::string* kind = comment.extensions.find("po_comment_kind");
  return kind != nullptr && *kind == "translator";
}

// Previous ("#|") lines of a stored value: split at LF, a CR before it dropped, no empty last line
// after a final LF, none for an empty value.
std::vector<std::string> previous_lines(std::string_view value) {
  std::vector<std::string> lines;
  while (!value.empty()) {
    const std::size_t lf = value.find('\n');
    std::string_view line = value.substr(0, lf);
    if (lf == std::string_view::npos) {
      value = {};
    } else {
      value.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    lines.emplace_back(line);
  }
  return lines;
}

// The comments of an entry that has taken more than one unit: each unit carries a copy of the
// entry's comments, the first unit's being the entry's own, and a comment line is kept as many
// times as the one unit that holds it most often. Built on the entry's second unit.
class CommentMerge {
 public:
  explicit CommentMerge(const PoEntry& entry) {
    for (const std::string& text : entry.translator_comments) translator_.take(copy_, text);
    for (const std::string& text : entry.extracted_comments) extracted_.take(copy_, text);
  }

  // The comments of the entry's next unit follow.
  void next_unit() { copy_ = std::to_string(++units_); }

  void take(PoEntry& entry, bool translator, const std::string& text) {
    if ((translator ? translator_ : extracted_).take(copy_, text))
      (translator ? entry.translator_comments : entry.extracted_comments).push_back(text);
  }

 private:
  std::uint64_t units_ = 0;
  std::string copy_ = "0";
  CopyMerge translator_;
  CopyMerge extracted_;
};

// The text placed in msgstr or msgstr[N]: the unit's target; else the text of the first target of
// the target locale; else the text of a sole non-empty target; else the empty text.
std::string target_text(Data& data, const std::optional<std::string>& target_locale) {
  if (data.target) return std::move(*data.target);
  if (target_locale) {
    for (auto& [locale, target] : data.targets)
      if (locale == *target_locale && target.text) return std::move(*target.text);
  }
  if (data.targets.size() == 1) {
    OptString& text = data.targets.front().second.text;
    if (text && !text->empty()) return std::move(*text);
  }
  return std::string();
}

// The form index of a unit: "gettext_index" of its plural, else of the unit; else the id's "[N]"
// suffix.
std::optional<std::uint32_t> form_index(const UnitEntry& unit) {
  const std::string* stored = nullptr;
  if (unit.data.plural) stored = unit.data.plural->extensions.find("gettext_index");
  if (stored == nullptr) stored = unit.data.extensions.find("gettext_index");
  if (stored != nullptr) {
    if (auto parsed = parse_po_u32(*stored)) return parsed;
  }
  return plural_index_suffix(unit.unit_id);
}

std::string entry_key(const UnitEntry& unit, bool has_suffix) {
  if (const std::string* index = unit.data.extensions.find("po_entry_index")) {
    std::string key = "po-entry-";
    key += *index;
    return key;
  }
  if (has_suffix) return unit.unit_id.substr(0, unit.unit_id.rfind('['));
  return unit.unit_id;
}

// A new entry from the first kept unit of its key; `unit_id` receives the id its marker carries.
PoEntry new_entry(UnitEntry& unit, PoImportMode mode, std::string& unit_id) {
  PoEntry entry;
  entry.line = 1;
  const std::string& id = unit.unit_id;
  Data& data = unit.data;
  const ExtensionMap& ext = data.extensions;

  const std::size_t separator = id.find(kContextSeparator);
  const bool split = separator != std::string::npos;

  const std::string* po_msgid = ext.find("po_msgid");
  if (po_msgid != nullptr) {
    entry.msgid = *po_msgid;
  } else if (split) {
    entry.msgid = id.substr(separator + 1);
  } else if (mode == PoImportMode::TargetAsSource) {
    entry.msgid = id;
  } else {
    entry.msgid = data.source;
  }

  if (const std::string* msgctxt = ext.find("po_msgctxt")) {
    entry.msgctxt = *msgctxt;
  } else if (split) {
    entry.msgctxt = id.substr(0, separator);
  } else {
    for (const Comment& comment : data.comments) {
      if (comment.context_key) {
        entry.msgctxt = *comment.context_key;
        break;
      }
    }
  }

  if (const std::string* plural = ext.find("po_msgid_plural")) {
    entry.msgid_plural = *plural;
  } else if (data.plural) {
    entry.msgid_plural = data.plural->variant;
  }

  if (const std::string* flags = ext.find("flags")) entry.flags = flags_without_fuzzy(*flags);
  if (const std::string* references = ext.find("references")) {
    std::string text = *references;
    for (char& c : text)
      if (c == ',') c = ' ';
    entry.references = parse_po_references(text);
  }
  if (const std::string* previous = ext.find("po_previous"))
    entry.previous = previous_lines(*previous);

  for (const Comment& comment : data.comments) {
    (is_translator_comment(comment) ? entry.translator_comments : entry.extracted_comments)
        .push_back(comment.context);
  }

  const std::string* carried_id = ext.find("zorva_unit_id");
  std::string_view marker_id;
  if (carried_id != nullptr) {
    marker_id = *carried_id;
  } else if (data.plural && plural_index_suffix(id)) {
    marker_id = std::string_view(id).substr(0, id.rfind('['));
  } else {
    marker_id = id;
  }
  const bool derivable = !entry.msgctxt && !entry.msgid.empty() && all_xml_chars(entry.msgid) &&
                         marker_id == entry.msgid;
  if ((carried_id != nullptr || po_msgid == nullptr) && !derivable)
    entry.extracted_comments.push_back(encode_unit_id_marker(marker_id));
  unit_id = marker_id;
  return entry;
}

}  // namespace

std::optional<std::uint32_t> parse_po_u32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> plural_index_suffix(std::string_view id) noexcept {
  const std::size_t open = id.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  if (id.back() != ']' || id.size() - open < 2) return std::nullopt;
  return parse_po_u32(id.substr(open + 1, id.size() - open - 2));
}

std::vector<std::string> flags_without_fuzzy(std::string_view text) {
  std::vector<std::string> flags;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_white_space(text.substr(0, comma));
    if (!piece.empty() && piece != "fuzzy") flags.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return flags;
}

void settle_lone_plural_form(PoEntry& entry) {
  if (!entry.msgid_plural.empty() || entry.plural_msgstr.empty()) return;
  const auto first = entry.plural_msgstr.find(0);
  if (first != entry.plural_msgstr.end() && entry.msgstr.empty())
    entry.msgstr = std::move(first->second);
  entry.plural_msgstr.clear();
}

void push_unique_text(std::vector<std::string>& list, std::string_view text) {
  for (const std::string& existing : list)
    if (existing == text) return;
  list.emplace_back(text);
}

struct PoEntryBuilder::State {
  State(std::optional<std::string> locale, PoImportMode import_mode,
        std::optional<std::uint32_t> forms, std::string temp_dir, std::vector<std::string>* ids)
      : target_locale(std::move(locale)),
        mode(import_mode),
        nplurals(forms),
        entry_unit_ids(ids),
        registry(temp_dir),
        temp_folder(std::move(temp_dir)) {}

  std::optional<std::string> target_locale;
  PoImportMode mode;
  std::optional<std::uint32_t> nplurals;
  std::vector<std::string>* entry_unit_ids;
  PoEntryList entries;
  std::vector<std::string> unit_ids;  // per entry: the unit id of its marker
  // Per entry: the merge of its comments once it has taken a second unit.
  std::vector<std::unique_ptr<CommentMerge>> indexes;
  UnitIdRegistry registry;
  std::string temp_folder;  // for the message keys of `finish`
};

PoEntryBuilder::PoEntryBuilder(std::optional<std::string> target_locale, PoImportMode mode,
                               std::optional<std::uint32_t> nplurals, std::string temp_dir,
                               std::vector<std::string>* entry_unit_ids)
    : state_(std::make_unique<State>(std::move(target_locale), mode, nplurals, std::move(temp_dir),
                                     entry_unit_ids)) {}
PoEntryBuilder::PoEntryBuilder(PoEntryBuilder&&) noexcept = default;
PoEntryBuilder& PoEntryBuilder::operator=(PoEntryBuilder&&) noexcept = default;
PoEntryBuilder::~PoEntryBuilder() = default;

void PoEntryBuilder::reserve(std::size_t units) {
  state_->entries.reserve(units);
  state_->unit_ids.reserve(units);
  state_->indexes.reserve(units);
}

Status<InterchangeError> PoEntryBuilder::add(UnitEntry taken) {
  // `taken` is released when this returns, whether the unit was kept or not.
  State& s = *state_;
  PoEntryList& entries = s.entries;
  Data& data = taken.data;

  const std::optional<std::uint32_t> suffix = plural_index_suffix(taken.unit_id);
  const std::optional<std::uint32_t> index = form_index(taken);
  const std::uint32_t form = index.value_or(0);
  const std::string key = entry_key(taken, suffix.has_value());
  if (data.plural && s.nplurals && form >= *s.nplurals) return {};

  auto registered = s.registry.register_unit_id(key, entries.size());
  if (!registered) return fail(InterchangeError::io(std::move(registered).error()));
  const bool first_unit = registered->inserted;
  const std::size_t position = first_unit ? entries.size() : std::size_t(registered->value);
  if (first_unit) {
    if (s.entry_unit_ids != nullptr) s.entry_unit_ids->push_back(taken.unit_id);
    entries.push_back(new_entry(taken, s.mode, s.unit_ids.emplace_back()));
    s.indexes.emplace_back();
  }
  PoEntry& entry = entries[position];

  std::string text = target_text(data, s.target_locale);
  if (!data.plural && entry.msgid_plural.empty()) {
    entry.msgstr = std::move(text);
  } else {
    if (entry.msgid_plural.empty()) entry.msgid_plural = data.plural->variant;
    entry.plural_msgstr[form] = std::move(text);
  }

  // The first unit's comments are all in its entry already.
  if (!first_unit && !data.comments.empty()) {
    std::unique_ptr<CommentMerge>& merge = s.indexes[position];
    if (!merge) merge = std::make_unique<CommentMerge>(entry);
    merge->next_unit();
    for (const Comment& comment : data.comments)
      merge->take(entry, is_translator_comment(comment), comment.context);
  }

  if (data.status == TranslationStatus::Draft &&
      (entry.flags.empty() || entry.flags.front() != "fuzzy"))
    entry.flags.insert(entry.flags.begin(), "fuzzy");
  return {};
}

Result<PoEntryList, InterchangeError> PoEntryBuilder::finish() && {
  std::unique_ptr<State> state = std::move(state_);
  PoEntryList& entries = state->entries;
  const std::vector<std::string>& unit_ids = state->unit_ids;
  // No message twice: a repeated one takes its unit id as msgctxt (once every entry's own message
  // is known, so that only repeated ones change), and carries the unit id in a marker so that the
  // id does not turn into one made from the msgctxt when the file is read.
  PoMessageKeys messages(std::move(state->temp_folder));
  std::vector<std::size_t> repeated;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    settle_lone_plural_form(entries[i]);
    if (!ZORVA_TRY(messages.add(entries[i]))) repeated.push_back(i);
  }
  for (const std::size_t i : repeated) {
    PoEntry& entry = entries[i];
    ZORVA_TRY(messages.rename(entry, unit_ids[i]));
    bool marked = false;
    for (const std::string& comment : entry.extracted_comments)
      if (decode_unit_id_marker(comment)) marked = true;
    if (!marked) entry.extracted_comments.push_back(encode_unit_id_marker(unit_ids[i]));
  }
  return std::move(entries);
}

Result<PoEntryList, InterchangeError> build_po_entries(
    std::vector<UnitEntry> units, const std::optional<std::string>& target_locale,
    PoImportMode mode, std::optional<std::uint32_t> nplurals, std::string temp_dir,
    std::vector<std::string>* entry_unit_ids) {
  PoEntryBuilder builder(target_locale, mode, nplurals, std::move(temp_dir), entry_unit_ids);
  builder.reserve(units.size());
  for (UnitEntry& unit : units) ZORVA_TRY(builder.add(std::exchange(unit, UnitEntry{})));
  return std::move(builder).finish();
}

}  // namespace zorva
