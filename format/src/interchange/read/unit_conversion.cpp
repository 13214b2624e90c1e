// Conversion of complex units into complete interchange units: the XLIFF and TMX branches and the
// gettext finishing step they share.
#include "zorva/interchange/read/unit_conversion.hpp"

#include "interchange/read/inline_markup.hpp"
#include "interchange/read/unit_conversion_tree.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/gettext_plural.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/model/vocab.hpp"
#include "zorva/xml/escape.hpp"

namespace zorva {

using namespace unit_tree;

namespace unit_tree {

// One key buffer serves the whole loop, holding the prefix and a dot as a fixed stem. With prefix
// "xliff.file" the attribute original="a.txt" becomes "xliff.file.original". Calls with the same
// prefix merge: a repeated name keeps its place in the list and takes the later value.
void attributes_into(const RetainedElement& element, std::string_view prefix,
                     ExtensionWriter& out) {
  std::string key(prefix);
  key += '.';
  const std::size_t stem = key.size();
  for (const auto& [name, value] : attributes_of(element)) {
    if (is_namespace_declaration(name)) continue;
    // Cuts the previous attribute's name off again, so that only the stem remains before the next
    // name is added.
    key.resize(stem);
    key += name;
    out.upsert(key, value);
  }
}

// The returned pointer refers to the element's own attribute value, so it is valid only as long as
// the element is. A null result means that no status attribute has a prefix bound to the
// provenance namespace.
const std::string* provenance_status(const RetainedElement& element, const Scope& scope) {
  // The element's own declarations, indexed on first use when it has many attributes.
  PairTable own;
  bool own_built = false;
  auto own_declaration = [&](std::string_view name) -> const std::string* {
    const auto& attributes = attributes_of(element);
    // A short attribute list is scanned directly, which avoids copying the declarations into a
    // table.
    if (attributes.size() <= PairIndex::kScanLimit) {
      for (const auto& [n, v] : attributes)
        if (n == name) return &v;
      return nullptr;
    }
    if (!own_built) {
      // The first declaration of a name wins, as in the scan above. The lookup before the append
      // is needed because append expects a name that is not in the table yet.
      for (const auto& [n, v] : attributes)
        if (n.starts_with("xmlns:") && own.find(n) == nullptr) own.append(n, v);
      own_built = true;
    }
    return own.find(name);
  };
  std::string declaration;
  for (const auto& [name, value] : attributes_of(element)) {
    // The name is split at its first colon, so "p:status" matches, while a bare "status" and
    // "a:b:status" do not.
    std::size_t colon = name.find(':');
    if (colon == std::string::npos || std::string_view(name).substr(colon + 1) != "status")
      continue;
    // Turns the prefix into the name of its declaration: "p:status" is looked up as "xmlns:p".
    declaration.assign("xmlns:");
    declaration.append(name, 0, colon);
    const std::string* uri = scope.find(declaration);
    if (uri != nullptr && *uri == kProvenanceNamespace) return &value;
    // A target needs this second lookup: the scope passed in covers the ancestors and the unit
    // element, but not the declarations written on the target itself.
    uri = own_declaration(declaration);
    if (uri != nullptr && *uri == kProvenanceNamespace) return &value;
  }
  return nullptr;
}

std::optional<TranslationStatus> xliff_provenance_status(const RetainedElement& target,
                                                         const RetainedElement& unit_element,
                                                         const Scope& scope) {
  const std::string* value = provenance_status(target, scope);
  if (value == nullptr) value = provenance_status(unit_element, scope);
  // Only a missing attribute on the target leads to the unit element. A target attribute with an
  // unreadable word still ends the search, and the caller keeps the status it had.
  if (value == nullptr) return std::nullopt;
  return parse_translation_status(*value);
}

}  // namespace unit_tree

// The ancestors' share of a complex XLIFF unit: the comments and extensions their `group`, `file`
// and XLIFF 2 `unit` elements give (attributes, notes, modules, original data), the original data
// by id, and the expanded-data budget left after them. Each unit's conversion starts from it.
struct AncestorConversion {
  Data prefix;  // extensions and comments only
  unit_tree::DataRefs data_refs;
  // Reading the ancestors' notes draws on this amount. Every unit then starts from a copy of the
  // remainder, so one unit's spending does not reduce what its siblings get.
  std::uint64_t budget = kExpandedDataBudget;
  std::uint64_t bytes = 0;      // estimated memory
  std::uint64_t inherited = 0;  // what each unit receives (ancestor_conversion_inherited_bytes)
};

namespace {

// Adds no separator, so a prefix that needs a dot must bring it: "xliff." and "file" give
// "xliff.file".
std::string slot(std::string_view prefix, std::string_view value) {
  std::string key(prefix);
  key += value;
  return key;
}

// A word that does not parse gives Unknown instead of an error.
TranslationStatus status_of_word(std::string_view word) {
  return parse_translation_status(word).value_or(TranslationStatus::Unknown);
}

// Two locales are equal when they have the same length and agree byte by byte with "_" read as "-"
// and ASCII letters lowercased.
bool same_locale(std::string_view a, std::string_view b) noexcept {
  // Equal lengths also make it valid to index b with a's positions below. "en_US" equals "EN-us",
  // but "en" does not equal "en-US": there is no fallback to the bare language.
  if (a.size() != b.size()) return false;
  auto fold = [](char c) {
    if (c == '_') return '-';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// What a unit seeded from `prefix` (seed_from_ancestors) receives, by the records' estimated sizes:
// per extension kPairCharge and its texts, per comment kCommentCharge and its texts and
// extensions; the texts it shares count as nothing.
std::uint64_t inherited_size(const Data& prefix) noexcept {
  auto pairs = [](const ExtensionMap& map) {
    std::uint64_t size = 0;
    for (const auto& [key, value] : map.entries)
      size = sat_add(size, sat_add(kPairCharge, sat_add(key.size(), value.size())));
    return size;
  };
  auto optional = [](const OptString& text) -> std::uint64_t { return text ? text->size() : 0; };
  std::uint64_t size = 0;
  for (const auto& [key, value] : prefix.extensions.entries) {
    // This condition must stay the same as the one in seed_from_ancestors. If they differ, a
    // copied text goes uncounted or a shared one is counted. The key is copied either way and so
    // counts in full.
    const bool shared = value.size() > kSharedTextMinBytes && key.starts_with("xliff.");
    size = sat_add(size, sat_add(kPairCharge, sat_add(key.size(), shared ? 0 : value.size())));
  }
  for (const Comment& comment : prefix.comments) {
    size = sat_add(size, kCommentCharge);
    // A longer context is shared rather than copied, by the same limit that seed_from_ancestors
    // applies to comments.
    if (comment.context.size() <= kSharedTextMinBytes) size = sat_add(size, comment.context.size());
    size = sat_add(size, sat_add(optional(comment.timestamp), optional(comment.context_key)));
    size = sat_add(size, pairs(comment.extensions));
    if (comment.origin) {
      size = sat_add(size,
                     sat_add(optional(comment.origin->system), optional(comment.origin->project)));
      size = sat_add(
          size, sat_add(optional(comment.origin->creator_id), pairs(comment.origin->extensions)));
    }
  }
  return size;
}

// ---- XLIFF

Status<InterchangeError> convert_xliff_ancestors(std::span<const RetainedElement> ancestors,
                                                 AncestorConversion& out) {
  Data& unit = out.prefix;
  ExtensionWriter extensions(unit.extensions);
  DataRefs& data_refs = out.data_refs;
  std::uint64_t& budget = out.budget;
  std::uint32_t group_ordinal = 0;

  // Ancestors are taken in the order given, so where two of them write the same key, the later
  // one's value stays.
  for (const RetainedElement& ancestor : ancestors) {
    std::string_view local = local_name_of(ancestor);
    if (local != "group" && local != "file" && local != "unit") continue;
    // Groups can nest, so each also gets a numbered key. Two groups with an id give
    // "xliff.group.0.id" and "xliff.group.1.id", while the plain "xliff.group.id" written below
    // keeps only the last one's.
    if (local == "group") {
      attributes_into(ancestor, slot("xliff.group.", std::to_string(group_ordinal)), extensions);
      ++group_ordinal;
    }
    attributes_into(ancestor, slot("xliff.", local), extensions);
    for (const auto& node : ancestor.children) {
      const RetainedElement* child = retained_child_element(node);
      if (child == nullptr) continue;
      if (local_name_of(*child) != "originalData") {
        // Each child element other than originalData goes through the notes reader, which works
        // against the ancestors' budget. A failure here ends the whole conversion.
        ZORVA_TRY(read_xliff_notes_into(*child, unit, extensions, budget));
        continue;
      }
      // The returns inside this lambda skip a single data element, not the rest of the list. An
      // element without an id is passed over, since nothing could refer to it.
      for_each_child_element(*child, [&](const RetainedElement& data) {
        if (local_name_of(data) != "data") return;
        const std::string* id = attribute(data, "id");
        if (id == nullptr) return;
        std::string text = xml_element_text(data);
        // The text is stored twice: as an extension that the unit carries, and in the table by id
        // that is handed to the inline conversion. A repeated id replaces the text in both.
        extensions.upsert(slot("xliff.originalData.", *id), text);
        data_refs.upsert(*id, text);
      });
    }
  }
  return {};
}

// Expects a unit whose extensions and comments are still empty, because position i in the prefix
// is recorded as the position in the unit. The records hold plain pointers into `converted`, which
// must outlive them or be kept alive by the owner in `shared`.
void seed_from_ancestors(const AncestorConversion& converted, Data& unit, SharedTexts& shared) {
  // Only values under "xliff." keys are shared: the conversion after this point, the reader's own
  // extensions and projection write and read other keys (the PO keys, "flags", "unit_id", ...),
  // and no later key under "xliff." can equal one of the ancestors'.
  const auto& entries = converted.prefix.extensions.entries;
  unit.extensions.entries.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, value] = entries[i];
    if (value.size() > kSharedTextMinBytes && key.starts_with("xliff.")) {
      // The empty value holds the place of the shared text, so that the entries after it keep the
      // same positions as in the prefix.
      unit.extensions.entries.emplace_back(key, std::string());
      shared.fields.push_back(SharedText{SharedText::Place::ExtensionValue,
                                         static_cast<std::uint32_t>(i), &value, nullptr});
    } else {
      unit.extensions.entries.emplace_back(key, value);
    }
  }
  const std::vector<Comment>& comments = converted.prefix.comments;
  unit.comments.reserve(comments.size());
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const Comment& from = comments[i];
    Comment& comment = unit.comments.emplace_back();
    // The fields are copied one by one, since copying the whole comment would also copy a long
    // context that is meant to be shared.
    comment.timestamp = from.timestamp;
    comment.origin = from.origin;
    comment.context_key = from.context_key;
    comment.extensions = from.extensions;
    if (from.context.size() > kSharedTextMinBytes)
      shared.fields.push_back(SharedText{SharedText::Place::CommentContext,
                                         static_cast<std::uint32_t>(i), &from.context, nullptr});
    else
      comment.context = from.context;
  }
}

Result<Data, InterchangeError> convert_xliff_unit(const AncestorConversion& converted,
                                                  const RetainedElement& unit_element,
                                                  const Scope& scope,
                                                  const std::optional<std::string>& target_language,
                                                  std::uint64_t& budget, SharedTexts& shared) {
  Data unit;
  // Seeding comes before anything else is written to the unit, because the recorded positions
  // count from the start of its lists. Later writes append new keys behind them.
  seed_from_ancestors(converted, unit, shared);
  ExtensionWriter extensions(unit.extensions);
  const DataRefs& data_refs = converted.data_refs;
  // Replaces whatever the caller passed in with the amount the ancestors left over.
  budget = converted.budget;

  std::string_view unit_local = local_name_of(unit_element);
  attributes_into(unit_element, slot("xliff.", unit_local), extensions);
  if (const std::string* restype = attribute(unit_element, "restype"))
    extensions.upsert("xliff_restype", *restype);

  const RetainedElement* source = nullptr;
  const RetainedElement* target = nullptr;
  for (const auto& node : unit_element.children) {
    const RetainedElement* child = retained_child_element(node);
    if (child == nullptr) continue;
    std::string_view local = local_name_of(*child);
    if (local == "source") {
      // Only the first source and the first target are used. Further ones are dropped here and do
      // not reach the notes reader either.
      if (source == nullptr) source = child;
    } else if (local == "target") {
      if (target == nullptr) target = child;
    } else {
      ZORVA_TRY(read_xliff_notes_into(*child, unit, extensions, budget));
    }
  }

  // Source and target draw on one budget, source first, so what the source uses up is no longer
  // there for the target.
  SegmentContent source_content =
      ZORVA_TRY(segment_parts_from_xml(source, InlineMode::Xliff, scope, data_refs, budget));
  SegmentContent target_content =
      ZORVA_TRY(segment_parts_from_xml(target, InlineMode::Xliff, scope, data_refs, budget));
  if (source != nullptr) attributes_into(*source, "xliff.source", extensions);
  if (target != nullptr) attributes_into(*target, "xliff.target", extensions);
  unit.source = std::move(source_content.text);

  std::string_view word;
  // In the first case the state sits on the unit element and defaults to "initial". Otherwise it
  // sits on the target, where a missing state is passed on as an empty word. A unit of the second
  // kind without a target is "unknown".
  if (unit_local == "segment" || unit_local == "ignorable") {
    const std::string* state = attribute(unit_element, "state");
    word = status_from_xliff2_state(state != nullptr ? std::string_view(*state) : "initial");
  } else if (target != nullptr) {
    const std::string* state = attribute(*target, "state");
    word = status_from_xliff12_state(state != nullptr ? std::string_view(*state) : "");
  } else {
    word = "unknown";
  }
  unit.status = status_of_word(word);
  if (unit_local == "ignorable") extensions.upsert("xliff.ignorable", "true");

  if (target != nullptr) {
    // A readable provenance status replaces the one derived from the state attribute. It has to be
    // settled before the entry below copies unit.status.
    if (auto status = xliff_provenance_status(*target, unit_element, scope)) unit.status = *status;
    // With a known target language the text goes into a `targets` entry under the normalized tag
    // and unit.target stays unset. Without one, unit.target is the only place for it.
    if (target_language) {
      TargetData entry;
      entry.text = std::move(target_content.text);
      entry.status = unit.status;
      entry.tags = target_tags_from_segment(target_content);
      unit.targets.emplace_back(normalize_locale_tag(*target_language), std::move(entry));
    } else {
      unit.target = std::move(target_content.text);
    }
  }
  unit.tags = tags_from_segments(source_content, target_content);
  // Runs after the extensions and comments are complete, since it derives its results from them.
  finalize_po_unit(unit);
  return unit;
}

// ---- TMX

Result<Data, InterchangeError> convert_tmx_unit(const RetainedElement& tu, const Scope& scope,
                                                std::string_view source_language,
                                                const std::optional<std::string>& target_language,
                                                ReadMode mode, std::uint64_t& budget) {
  Data unit;
  ExtensionWriter extensions(unit.extensions);
  // The fields of the tu come first, because a translation without a status of its own falls back
  // to unit.status further down.
  read_tmx_fields_into(tu, unit, extensions, mode);
  // An empty table, passed because the segment conversion shared with XLIFF takes one.
  const DataRefs no_data_refs;
  SegmentContent source_content;
  SegmentContent target_content;

  // The first tuv in the source language gives the source; a later one in that language is a
  // translation. A tuv without a language gives no text.
  bool source_taken = false;
  for (const auto& node : tu.children) {
    const RetainedElement* tuv = retained_child_element(node);
    if (tuv == nullptr || local_name_of(*tuv) != "tuv") continue;
    const std::string* lang = attribute(*tuv, "xml:lang");
    // "xml:lang" takes precedence, and "lang" is read only when it is absent.
    if (lang == nullptr) lang = attribute(*tuv, "lang");
    std::string language = normalize_locale_tag(lang != nullptr ? std::string_view(*lang) : "");
    if (language.empty()) continue;

    // With "en" as both source and target language, the first "en" tuv becomes the source and the
    // second one is selected as the target.
    const bool is_source = !source_taken && same_locale(language, source_language);
    if (is_source) source_taken = true;
    const bool selected = !is_source && target_language && same_locale(language, *target_language);
    // Leaves before any conversion, so tuvs in languages that were not asked for cost no budget
    // and cannot fail the unit.
    if (!is_source && target_language && !selected) continue;

    // The tuv's own scope is built only for a `seg`, whose charge covers copying it.
    const RetainedElement* seg = first_child_named(*tuv, "seg");
    std::optional<Scope> own;
    if (seg != nullptr && declares_namespaces(*tuv)) {
      own.emplace(&scope);
      own->collect(*tuv);
    }
    SegmentContent content = ZORVA_TRY(
        segment_parts_from_xml(seg, InlineMode::Tmx, own ? *own : scope, no_data_refs, budget));
    // The tuv's own fields are read into a separate record, so that its notes and status end up on
    // its target entry and not on the unit. For the source tuv this record is dropped.
    Data scratch;
    {
      // The writer points into scratch.extensions. The block ends its life before that map is
      // moved into the entry.
      ExtensionWriter scratch_extensions(scratch.extensions);
      read_tmx_fields_into(*tuv, scratch, scratch_extensions, mode);
    }

    if (is_source) {
      source_content = std::move(content);
      // Attributes and metadata of the source tuv are kept only in a full read, under keys that
      // start with "tmx.source.".
      if (mode != kReadFull) continue;
      for (const auto& [name, value] : attributes_of(*tuv))
        if (name != "lang" && name != "xml:lang")
          extensions.upsert(slot("tmx.source.", name), value);
      // Counts only the prop and note children, so the keys run "tmx.source.metadata.0",
      // "tmx.source.metadata.1" and so on without gaps.
      std::size_t n = 0;
      for (const auto& child_node : tuv->children) {
        const RetainedElement* child = retained_child_element(child_node);
        if (child == nullptr) continue;
        std::string_view local = local_name_of(*child);
        if (local != "prop" && local != "note") continue;
        std::string xml = ZORVA_TRY(serialize_within_budget(*child, budget));
        extensions.upsert(slot("tmx.source.metadata.", std::to_string(n++)), xml);
      }
      continue;
    }

    TargetData entry;
    // A seg that holds only inline codes is not empty: its text is "", so the codes keep a text
    // to stand in.
    if (!content.text.empty() || !content.tag_map.empty()) entry.text = content.text;
    // Unknown here means that the tuv gave no usable status, so the unit's status applies.
    entry.status = scratch.status == TranslationStatus::Unknown ? unit.status : scratch.status;
    entry.tags = target_tags_from_segment(content);
    entry.meta = std::move(scratch.meta);
    entry.comments = std::move(scratch.comments);
    entry.extensions = std::move(scratch.extensions);
    // Without a target language each remaining tuv gives its own entry, in document order. Two
    // "de" tuvs give two entries, as nothing merges them.
    if (!target_language) {
      unit.targets.emplace_back(std::move(language), std::move(entry));
      continue;
    }
    // If several tuvs match the target language, the last one supplies unit.target and the content
    // used for the unit's tags.
    unit.target = entry.text;
    target_content = std::move(content);
    // unit.target already holds the text. An entry is added only when it carries something more:
    // meta, comments, extensions or a status that differs from the unit's.
    if (entry.meta.is_default() && entry.comments.empty() && entry.extensions.empty() &&
        entry.status == unit.status)
      continue;
    unit.targets.emplace_back(std::move(language), std::move(entry));
  }
  unit.source = std::move(source_content.text);
  unit.tags = tags_from_segments(source_content, target_content);
  finalize_po_unit(unit);
  return unit;
}

}  // namespace

// For TMX the ancestors contribute nothing: the result has an empty prefix and the full budget,
// and only the size figures are filled in.
Result<std::shared_ptr<const AncestorConversion>, InterchangeError> convert_unit_ancestors(
    std::span<const RetainedElement> ancestors, bool is_xliff) {
  auto converted = std::make_shared<AncestorConversion>();
  if (is_xliff) ZORVA_TRY(convert_xliff_ancestors(ancestors, *converted));
  std::uint64_t bytes = sat_add(kUnitRecordCharge, estimate_unit_heap_bytes(converted->prefix));
  // The id table is not part of the prefix, so its strings are added separately by their capacity,
  // with a fixed 48 for each entry. The sums saturate instead of wrapping.
  for (const auto& [id, text] : converted->data_refs.entries())
    bytes = sat_add(bytes, sat_add(48, sat_add(id.capacity(), text.capacity())));
  converted->bytes = bytes;
  converted->inherited = inherited_size(converted->prefix);
  // The result is const from here on, so that units can point into its texts without seeing them
  // move or change.
  return std::shared_ptr<const AncestorConversion>(std::move(converted));
}

std::uint64_t ancestor_conversion_inherited_bytes(const AncestorConversion& converted) noexcept {
  return converted.inherited;
}

// The declarations are also kept as ready attribute text. For xmlns="u1" and xmlns:p="u2" it reads
// ` xmlns="u1" xmlns:p="u2"`, with a leading space so that it can directly follow an element name.
// A name redeclared by a later ancestor appears once, with the later URI.
std::shared_ptr<const AncestorScope> collect_ancestor_scope(
    std::span<const RetainedElement> ancestors) {
  auto collected = std::make_shared<AncestorScope>();
  for (const RetainedElement& ancestor : ancestors) collected->scope.collect(ancestor);
  std::string& declarations = collected->fragment_declarations;
  collected->scope.for_each([&](const std::string& name, const std::string& uri) {
    declarations += ' ';
    declarations += name;
    declarations += "=\"";
    // Escaping keeps a quote or ampersand in the URI from breaking the attribute it is written
    // into.
    escape_xml_attribute_append(uri, declarations);
    declarations += '"';
  });
  return collected;
}

const std::string& ancestor_fragment_declarations(const AncestorScope& scope) noexcept {
  return scope.fragment_declarations;
}

Result<Data, InterchangeError> convert_captured_unit(
    const std::shared_ptr<const AncestorConversion>& converted_ancestors,
    std::span<const RetainedElement> ancestors, const RetainedElement& unit_element, bool is_xliff,
    std::string_view source_language, const std::optional<std::string>& target_language,
    ReadMode mode, SharedTexts& shared) {
  // Built anew on each call, so callers with many units under the same ancestors do better to keep
  // a scope and use the overload below. The local pointer keeps it alive while the unit's scope
  // refers to it.
  const std::shared_ptr<const AncestorScope> ancestor_scope = collect_ancestor_scope(ancestors);
  return convert_captured_unit(converted_ancestors, *ancestor_scope, unit_element, is_xliff,
                               source_language, target_language, mode, shared);
}

Result<Data, InterchangeError> convert_captured_unit(
    const std::shared_ptr<const AncestorConversion>& converted_ancestors,
    const AncestorScope& ancestor_scope, const RetainedElement& unit_element, bool is_xliff,
    std::string_view source_language, const std::optional<std::string>& target_language,
    ReadMode mode, SharedTexts& shared) {
  // Holds only the unit element's own declarations and looks the rest up in the ancestors' scope,
  // which must not change during the call.
  Scope scope(&ancestor_scope.scope);
  scope.collect(unit_element);
  std::uint64_t budget = kExpandedDataBudget;
  // Drops records left from an earlier unit, whose positions and pointers do not belong to this
  // one. For TMX `shared` then stays empty.
  shared = SharedTexts();
  if (!is_xliff)
    return convert_tmx_unit(unit_element, scope, source_language, target_language, mode, budget);
  // Without converted ancestors the unit starts from an empty conversion. That has no texts to
  // share, so no record can point into this local once the function returns.
  std::optional<AncestorConversion> nothing;
  const AncestorConversion& converted =
      converted_ancestors ? *converted_ancestors : nothing.emplace();
  Data unit = ZORVA_TRY(
      convert_xliff_unit(converted, unit_element, scope, target_language, budget, shared));
  if (!shared.empty()) {
    // The records are plain pointers into the ancestors' conversion. Holding it as owner keeps
    // them valid for as long as `shared` exists.
    shared.owner = converted_ancestors;
    shared.owner_bytes = converted.bytes;
  }
  return unit;
}

Result<Data, InterchangeError> convert_captured_unit(
    std::span<const RetainedElement> ancestors, const RetainedElement& unit_element, bool is_xliff,
    std::string_view source_language, const std::optional<std::string>& target_language,
    ReadMode mode) {
  std::shared_ptr<const AncestorConversion> converted;
  if (is_xliff) converted = ZORVA_TRY(convert_unit_ancestors(ancestors, is_xliff));
  SharedTexts shared;
  Data unit = ZORVA_TRY(convert_captured_unit(converted, ancestors, unit_element, is_xliff,
                                              source_language, target_language, mode, shared));
  // Copies the shared texts into the unit, which makes the result independent of the conversion
  // that is released on return.
  fill_shared_texts(unit, shared);
  return unit;
}

// Uses the positions recorded during seeding, so entries and comments must not have been removed
// or reordered since. Appending is harmless. If a list has become too short, `at` throws.
void fill_shared_texts(Data& unit, const SharedTexts& shared) {
  for (const SharedText& field : shared.fields) {
    if (field.place == SharedText::Place::ExtensionValue)
      unit.extensions.entries.at(field.index).second = *field.text;
    else
      unit.comments.at(field.index).context = *field.text;
  }
}

// Gives the true value of a key before fill_shared_texts has run, when a shared entry still holds
// an empty string. The pointer refers either to the unit or to the owner of the shared texts, and
// ends with whichever it is.
const std::string* extension_value(const Data& unit, const SharedTexts& shared,
                                   std::string_view key) noexcept {
  const auto& entries = unit.extensions.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != key) continue;
    for (const SharedText& field : shared.fields)
      if (field.place == SharedText::Place::ExtensionValue && field.index == i) return field.text;
    return &entries[i].second;
  }
  return nullptr;
}

void finalize_po_unit(Data& unit) {
  unit.plural = plural_family_key(unit.extensions);
  if (const std::string* flags = unit.extensions.find("flags")) {
    std::string_view rest = *flags;
    for (;;) {
      // For "c-format, fuzzy" the first piece is "c-format" and the second is " fuzzy", which
      // matches once trimmed. Whole pieces are compared, so "not-fuzzy" does not count. Without a
      // further comma the piece is all that remains.
      std::size_t comma = rest.find(',');
      if (trim_white_space(rest.substr(0, comma)) == "fuzzy") {
        // Overrides whatever status the unit had before.
        unit.status = TranslationStatus::Draft;
        break;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const std::string* msgctxt = unit.extensions.find("po_msgctxt");
  if (msgctxt == nullptr) return;
  for (Comment& comment : unit.comments) {
    const std::string* kind = comment.extensions.find("po_comment_kind");
    // Only comments marked "extracted" receive the message context as their key. The others keep
    // the one they have.
    if (kind != nullptr && *kind == "extracted") comment.context_key = *msgctxt;
  }
}

}  // namespace zorva
