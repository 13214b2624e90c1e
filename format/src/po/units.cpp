// PO entries to interchange units: unit ids (marker, context, msgid), the extension list that lets
// the writer regroup units into entries, texts by import mode and plural forms with categories.
#include <algorithm>
#include <array>

#include "zorva/common/unicode.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/po/reader.hpp"
#include "zorva/registry/unit_id_rules.hpp"

namespace zorva {
namespace {

using PC = PluralCategory;

// Pairs a set of language codes with the categories of their plural forms. Only the first `count`
// categories mean anything; the Hebrew row has 4 forms, and forms 2 and 3 share Other.
struct CategoryRow {
  // Sized for the longest row, the 28 languages with two forms; shorter rows leave null pointers
  // at the end, which `category_row` skips.
  std::array<const char*, 28> codes;
  std::array<PC, 6> categories;
  std::uint32_t count;
};

// Languages and the category of each plural form, from form 0.
const CategoryRow kCategoryRows[] = {
    {{"ar", "cy"}, {PC::Zero, PC::One, PC::Two, PC::Few, PC::Many, PC::Other}, 6},
    {{"he"}, {PC::One, PC::Two, PC::Other, PC::Other}, 4},
    {{"sl"}, {PC::One, PC::Two, PC::Few, PC::Other}, 4},
    {{"ga"}, {PC::One, PC::Two, PC::Few, PC::Many, PC::Other}, 5},
    {{"be", "ru", "uk", "pl"}, {PC::One, PC::Few, PC::Many}, 3},
    {{"cs", "sk", "lt", "ro"}, {PC::One, PC::Few, PC::Other}, 3},
    {{"lv"}, {PC::Zero, PC::One, PC::Other}, 3},
    {{"ca", "es", "fr", "it", "pt"}, {PC::One, PC::Many, PC::Other}, 3},
    {{"ja", "ko", "lo", "my", "th", "vi", "zh"}, {PC::Other}, 1},
    {{"af", "bg", "bn", "da", "de", "el", "en", "et", "eu", "fi", "fo", "gl", "gu", "hi",
      "hu", "is", "kn", "mr", "nb", "nl", "nn", "no", "pa", "sv", "sw", "ta", "te", "tr"},
     {PC::One, PC::Other},
     2},
};

// The comparison is exact, so the caller must pass the code already in lower case. Null means the
// language has no row.
const CategoryRow* category_row(std::string_view code) {
  for (const CategoryRow& row : kCategoryRows)
    for (const char* c : row.codes)
      if (c != nullptr && code == c) return &row;
  return nullptr;
}

// True when each character of `text` may stand in an XML 1.0 document. `entry_units` asks this
// before using a msgid as a unit id.
bool all_xml_chars(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Of the control characters below 0x20, XML 1.0 admits tab, line feed and carriage return
      // alone.
      if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) return false;
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    const char32_t c = d.code_point;
    // Leaves out the surrogates D800 to DFFF and the noncharacters FFFE and FFFF: U+FFFD passes,
    // U+FFFE does not.
    if (!((c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000)) return false;
    i += d.length;
  }
  return true;
}

bool has_fuzzy(const PoEntry& e) {
  return std::find(e.flags.begin(), e.flags.end(), "fuzzy") != e.flags.end();
}

// Copies out of the entry what a unit has no field for. It has to run before `entry_units` moves
// the entry's texts away, or po_msgid would be recorded from a moved-from string.
ExtensionMap entry_extensions(const PoEntry& e, std::uint64_t index,
                              const std::optional<std::string>& marker_id) {
  ExtensionMap ext;
  ext.entries.emplace_back("po_msgid", e.msgid);
  ext.entries.emplace_back("po_entry_index", std::to_string(index));
  // An empty context is still recorded, since in PO an empty msgctxt differs from none.
  if (e.msgctxt) ext.entries.emplace_back("po_msgctxt", *e.msgctxt);
  if (!e.msgid_plural.empty()) ext.entries.emplace_back("po_msgid_plural", e.msgid_plural);
  std::string flags;
  for (const std::string& f : e.flags) {
    // The fuzzy flag is not listed because the unit status expresses it as Draft. Flags "fuzzy",
    // "c-format", "no-wrap" give "c-format, no-wrap"; an entry flagged only fuzzy gets no flags
    // item.
    if (f == "fuzzy") continue;
    if (!flags.empty()) flags += ", ";
    flags += f;
  }
  if (!flags.empty()) ext.entries.emplace_back("flags", std::move(flags));
  // Joins the references with a comma and a space, the line number being optional: "a.c:12, b.c".
  if (!e.references.empty()) {
    std::string refs;
    for (std::size_t i = 0; i < e.references.size(); ++i) {
      if (i) refs += ", ";
      refs += e.references[i].path;
      if (!e.references[i].line.empty()) {
        refs.push_back(':');
        refs += e.references[i].line;
      }
    }
    ext.entries.emplace_back("references", std::move(refs));
  }
  if (!e.previous.empty()) {
    std::string prev;
    for (std::size_t i = 0; i < e.previous.size(); ++i) {
      if (i) prev.push_back('\n');
      prev += e.previous[i];
    }
    ext.entries.emplace_back("po_previous", std::move(prev));
  }
  if (marker_id) ext.entries.emplace_back("zorva_unit_id", *marker_id);
  return ext;
}

// Translator comments come first, then extracted ones, each tagged with its kind so that the two
// can be told apart again. Only extracted comments carry the entry's context as key.
std::vector<Comment> entry_comments(const PoEntry& e) {
  std::vector<Comment> out;
  for (const std::string& text : e.translator_comments) {
    Comment c;
    c.context = text;
    c.extensions.entries.emplace_back("po_comment_kind", "translator");
    out.push_back(std::move(c));
  }
  for (const std::string& text : e.extracted_comments) {
    // A marker comment holds a unit id rather than text for a reader; the id in use travels as
    // zorva_unit_id instead.
    if (decode_unit_id_marker(text)) continue;
    Comment c;
    c.context = text;
    c.context_key = e.msgctxt;
    c.extensions.entries.emplace_back("po_comment_kind", "extracted");
    out.push_back(std::move(c));
  }
  return out;
}

// The id returned may differ from the one asked for, so callers must use the result. Registry
// failures are wrapped as I/O errors.
Result<std::string, InterchangeError> register_po_unit_id(UnitIdRegistry& registry,
                                                          std::string id) {
  auto unique = resolve_unique_id(registry, std::move(id));
  if (!unique.ok()) return fail(InterchangeError::io(std::move(unique).error()));
  return std::move(unique).value();
}

// Addition that stops at the largest value. Unsigned sums wrap, so an overflow shows as a result
// below `a`: the maximum minus 1, plus 5, wraps to 3 and is returned as the maximum.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// The units of one entry, appended to `out` only when all of them were produced.
Status<InterchangeError> entry_units(PoFileReader& reader, PoEntry& e, std::deque<UnitEntry>& out) {
  // Counts each message entry, even one that fails further down. All the plural units of an entry
  // carry this same number as po_entry_index, which ties them together.
  const std::uint64_t index = reader.kept_entries++;
  std::optional<std::string> marker_id;
  // The first comment that decodes as a marker wins; with none, `marker_id` ends up empty.
  for (const std::string& text : e.extracted_comments) {
    if ((marker_id = decode_unit_id_marker(text))) break;
  }
  // A marker id comes first. An entry with a context gets a numbered id such as "po-7", because
  // the same msgid may occur under several contexts; so does a msgid that XML could not hold.
  // Otherwise the msgid itself is the id.
  std::string candidate;
  if (marker_id)
    candidate = *marker_id;
  else if (e.msgctxt || !all_xml_chars(e.msgid))
    candidate = "po-" + std::to_string(index);
  else
    candidate = e.msgid;
  std::string id = ZORVA_TRY(register_po_unit_id(reader.registry, std::move(candidate)));
  ExtensionMap ext = entry_extensions(e, index, marker_id);
  std::vector<Comment> comments = entry_comments(e);
  const PoImportMode mode = reader.mode;
  const bool fuzzy = has_fuzzy(e);

  if (e.msgid_plural.empty()) {
    Data d;
    switch (mode) {
      case PoImportMode::TargetAsSource:
        // An entry without a translation falls back to its msgid, so the source is not left empty
        // for want of a msgstr.
        d.source = e.msgstr.empty() ? std::move(e.msgid) : std::move(e.msgstr);
        d.status = TranslationStatus::New;
        break;
      case PoImportMode::Source:
        d.source = std::move(e.msgid);
        d.status = TranslationStatus::New;
        break;
      default:
        d.source = std::move(e.msgid);
        // Fuzzy outranks the rest: a fuzzy entry is Draft even when its msgstr is empty, and then
        // has no target.
        d.status = fuzzy               ? TranslationStatus::Draft
                   : !e.msgstr.empty() ? TranslationStatus::Translated
                                       : TranslationStatus::New;
        if (!e.msgstr.empty()) d.target = std::move(e.msgstr);
        break;
    }
    d.comments = std::move(comments);
    d.extensions = std::move(ext);
    out.push_back(UnitEntry{std::move(id), std::move(d)});
    return {};
  }

  std::vector<std::uint32_t> forms;
  forms.reserve(e.plural_msgstr.size() + 1);
  // Form 0 carries the base id and the comments, so it gets a unit even when the entry has no
  // msgstr[0]: an entry with only msgstr[1] yields forms 0 and 1.
  if (!e.plural_msgstr.count(0)) forms.push_back(0);
  for (const auto& [n, text] : e.plural_msgstr) forms.push_back(n);
  // Every form unit repeats the entry's texts (its id, the extension list, msgid_plural), so a
  // small entry with a long text and very many forms would expand without bound: refuse it before
  // anything is built.
  std::uint64_t shared = id.size() + 16 + e.msgid_plural.size() * 2;
  for (const auto& [k, v] : ext.entries) shared += k.size() + v.size();
  std::uint64_t total = 0;
  // With 136 shared bytes and three forms of 5 bytes each, the total is 3 * (136 + 10) = 438. The
  // saturating sum keeps a huge total from wrapping round to below the limit.
  for (const std::uint32_t n : forms) {
    const auto found = e.plural_msgstr.find(n);
    const std::uint64_t own = found != e.plural_msgstr.end() ? found->second.size() * 2 : 0;
    total = add_sat(total, add_sat(shared, own));
  }
  if (total > kPoMaxEntryUnitBytes) {
    return fail(InterchangeError::message(reader.lexer.path() + ":" + std::to_string(e.line) +
                                          ": PO plural entry expands to more than " +
                                          std::to_string(kPoMaxEntryUnitBytes) +
                                          " bytes of units"));
  }
  const bool gettext = mode != PoImportMode::Source && mode != PoImportMode::TargetAsSource;
  // A view, not a copy: the locale may be as long as a header value.
  const std::string_view locale_owner =
      gettext ? std::string_view(reader.document.target_locale ? *reader.document.target_locale
                                                               : reader.document.source_locale)
              : std::string_view(reader.document.source_locale);
  // Without a target locale the view above falls back to the source locale, but this flag then
  // keeps it from being used: translated forms get no category rather than one from the wrong
  // language.
  const bool has_locale = gettext ? reader.document.target_locale.has_value() : true;
  const std::optional<std::uint32_t> nplurals = reader.nplurals;
  std::vector<UnitEntry> units;
  units.reserve(forms.size());
  for (const std::uint32_t n : forms) {
    const auto found = e.plural_msgstr.find(n);
    const std::string empty;
    const std::string& tn = found != e.plural_msgstr.end() ? found->second : empty;
    Data d;
    // An untranslated form falls back to the entry's own texts: msgid for form 0, msgid_plural for
    // the others.
    if (mode == PoImportMode::TargetAsSource && !tn.empty())
      d.source = tn;
    else
      d.source = n == 0 ? e.msgid : e.msgid_plural;
    if (gettext) {
      if (!tn.empty()) d.target = tn;
      d.status = fuzzy         ? TranslationStatus::Draft
                 : !tn.empty() ? TranslationStatus::Translated
                               : TranslationStatus::New;
    } else {
      d.status = TranslationStatus::New;
    }
    std::string form_id = id;
    if (n != 0) {
      // Form 0 keeps the id registered above; the others derive from it and are registered too, as
      // another entry may already own such a name. The id "files" gives "files[1]", "files[2]".
      form_id = ZORVA_TRY(register_po_unit_id(reader.registry, id + "[" + std::to_string(n) + "]"));
    }
    // The comments belong to the whole entry, so one unit carries them instead of each form
    // repeating them.
    if (n == 0) d.comments = comments;
    const std::string index_text = std::to_string(n);
    Plural plural;
    plural.variant = e.msgid_plural;
    if (has_locale) plural.category = po_plural_category(locale_owner, n, nplurals);
    plural.extensions.entries.emplace_back("gettext_index", index_text);
    d.plural = std::move(plural);
    d.extensions = ext;
    d.extensions.entries.emplace_back("gettext_index", index_text);
    units.push_back(UnitEntry{std::move(form_id), std::move(d)});
  }
  for (UnitEntry& u : units) out.push_back(std::move(u));
  return {};
}

}  // namespace

std::optional<PluralCategory> po_plural_category(std::string_view locale, std::uint32_t form,
                                                 std::optional<std::uint32_t> nplurals) {
  // Only a code of exactly two bytes before the first "_" or "-" names a row, so at most three
  // bytes of the locale are looked at, however long it is.
  auto separator = [](char c) { return c == '_' || c == '-'; };
  if (locale.size() < 2 || separator(locale[0]) || separator(locale[1])) return std::nullopt;
  if (locale.size() > 2 && !separator(locale[2])) return std::nullopt;
  // Lower-cases ASCII letters only, to match the table: "PT-br" gives "pt".
  std::string code(locale.substr(0, 2));
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const CategoryRow* row = category_row(code);
  if (row == nullptr) return std::nullopt;
  // When the file declares another number of forms than the row, its plural rule is not the one
  // the row describes. For "pt" with nplurals=2, form 0 is still One, but form 1 has no category;
  // without a declared count it would be Many.
  if (nplurals && *nplurals != row->count) {
    if (form == 0) return row->categories[0];
    return std::nullopt;
  }
  if (form < row->count) return row->categories[form];
  return std::nullopt;
}

// Hands out units from `reader.ready`, refilling it one entry at a time. A batch may stop between
// the forms of a plural entry; the remaining units wait in the queue for the next call.
PoUnitBatch read_po_units(PoFileReader& reader, std::size_t count, std::uint64_t byte_bound,
                          std::vector<UnitEntry> storage) {
  PoUnitBatch batch;
  batch.units = std::move(storage);
  batch.units.clear();
  // Room for the whole batch at once rather than growing it by moves into ever larger arrays
  // (only the pages the units fill are touched), up to the readers' largest batch.
  batch.units.reserve(std::min<std::size_t>(count, 16384));
  std::uint64_t charge = 0;
  // The charge is tested before a unit is added, so the last unit may carry the batch past
  // `byte_bound`, and a unit larger than the bound still gets through.
  while (batch.units.size() < count && charge < byte_bound) {
    if (!reader.ready.empty()) {
      // The charge must be taken before the move empties the unit.
      charge = add_sat(charge, estimate_entry_charge(reader.ready.front()));
      batch.units.push_back(std::move(reader.ready.front()));
      reader.ready.pop_front();
      continue;
    }
    std::optional<PoEntry> entry;
    if (reader.pending) {
      entry = std::move(reader.pending);
      // A moved-from optional still holds a value, so without the reset the same entry would be
      // taken again.
      reader.pending.reset();
    } else {
      auto next = reader.lexer.next_entry();
      if (!next.ok()) {
        // The units gathered before the error stay in the batch and are returned along with it.
        batch.error = std::move(next).error();
        break;
      }
      entry = std::move(next).value();
    }
    if (!entry) break;
    // Entries that are not messages are passed over before `entry_units`, so they use up no entry
    // index.
    if (!is_po_message(*entry)) continue;
    auto made = entry_units(reader, *entry, reader.ready);
    if (!made.ok()) {
      batch.error = std::move(made).error();
      break;
    }
  }
  batch.exhausted = reader.exhausted();
  return batch;
}

}  // namespace zorva
