// What the reader takes from elements outside translation units: the TMX header with its
// properties, the XLIFF file context and header, XLIFF 2 unit-level notes, and gettext plural
// families, which hold their units back until their group ends and then give each member the PO
// keys of its plural entry.
#include <memory>
#include <string>
#include <utility>

#include "handler_util.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/model/vocab.hpp"

namespace zorva {

// Handles start and end events that do not belong to an open unit capture, updating the one reader
// object that later steps consult. Start tags go through on_structure_element, which records a
// container mark and then branches by format; end tags go through on_end_element, which undoes the
// mark and commits whatever the matching start opened. Element text arrives between the two, so a
// header property or note waits in the reader until its end tag. A plural group likewise stays
// open while finished units gather in it, and its closing tag moves them to the queue. The start
// must therefore run before the end, with the element still retained.
void on_unit_child_end(InterchangeReader& reader, std::string_view local_name);  // capture.cpp

using namespace capture_detail;

namespace {

constexpr std::uint64_t kFamilyByteLimit = 67108864;
constexpr std::string_view kPluralGroupRestype = "x-gettext-plurals";

// The fallback stands in for a missing attribute only; one that is present but empty returns the
// empty string.
std::string attribute_or(const RetainedElement& element, std::string_view local,
                         std::string_view fallback) {
  const std::string* value = attribute_by_local_name(element, local);
  return value ? *value : std::string(fallback);
}

// A repeated key overwrites the earlier value, so the last one in the document wins.
void set_header_extension(InterchangeReader& reader, std::string key, std::string value) {
  reader.header.extensions.insert_or_assign(std::move(key), std::move(value));
}

void on_tmx_header(InterchangeReader& reader, const RetainedElement& element) {
  reader.inside_tmx_header = true;
  if (!reader.requested_source_locale)
    if (const std::string* srclang = attribute_by_local_name(element, "srclang"))
      set_header_source_language(reader.header, *srclang);
  // The guard matters more here than for the source: adding a second, different target would make
  // add_header_target_language clear the single target the caller asked for.
  if (!reader.requested_target_locale)
    if (const std::string* tgtlang = attribute_by_local_name(element, "tgtlang"))
      add_header_target_language(reader.header, *tgtlang);
  const std::string tool = attribute_or(element, "creationtool", "unknown_origin");
  const std::string version = attribute_or(element, "creationtoolversion", "");
  // With no version the joined text ends in a space, which the trim removes: tool "Foo" and
  // version "2.1" give "Foo 2.1", and an empty version gives "Foo".
  reader.header.export_origin = std::string(trim_white_space(tool + " " + version));
  reader.header.export_timestamp = attribute_or(element, "creationdate", "");
  static constexpr std::pair<std::string_view, std::string_view> kCopied[] = {
      {"adminlang", "admin_locale"},
      {"datatype", "data_type"},
      {"segtype", "segmentation"},
      {"o-tmf", "translation_memory_format"},
  };
  for (const auto& [attribute, key] : kCopied)
    if (const std::string* value = attribute_by_local_name(element, attribute))
      set_header_extension(reader, std::string(key), *value);
  set_header_extension(reader, "tool_name", tool);
  if (!version.empty()) set_header_extension(reader, "tool_version", version);
}

void on_tmx_structure(InterchangeReader& reader, const RetainedElement& element,
                      std::string_view local_name) {
  if (local_name == "header") {
    on_tmx_header(reader, element);
    return;
  }
  // One header child is collected at a time. Elements nested inside it open nothing of their own,
  // and their text joins that of the open child.
  if (!reader.inside_tmx_header || reader.tmx_header_child) return;
  TmxHeaderChild child;
  child.name = std::string(local_name);
  if (local_name == "prop") {
    // The PO conversion finds a header property of type x-po-metadata-json under
    // "property.x_po_metadata_json".
    child.key = "property." + normalize_status_token(attribute_or(element, "type", "unknown"));
    // Remembered for the end tag, where a prop is stored even when its text is empty while other
    // children need some text.
    child.is_prop = true;
  } else {
    std::string name = ascii_lower(local_name);
    for (char& c : name)
      if (c == ' ') c = '-';
    child.key = "property." + name;
  }
  reader.tmx_header_child = std::move(child);
}

void on_xliff_file(InterchangeReader& reader, const RetainedElement& element) {
  XliffFileContext file;
  file.resource_ordinal = reader.file_counter++;
  std::string source;
  if (const std::string* value = attribute_by_local_name(element, "source-language"))
    source = *value;
  else if (reader.header.source_locale)
    source = *reader.header.source_locale;
  // The header keeps the first source language it is given, so a later file with another one
  // leaves it unchanged.
  set_header_source_language(reader.header, std::move(source));
  // An empty target-language names no language; the others are keyed in their normalised
  // spelling, as the header and the converted units have them.
  const std::string* target = attribute_by_local_name(element, "target-language");
  // The file's own attribute comes first, then the language the caller requested, then the
  // header's single target, which is unset once the header lists several targets.
  if (target && !target->empty())
    file.target_language = normalize_locale_tag(std::string_view(*target));
  else if (reader.requested_target_locale)
    file.target_language = reader.requested_target_locale;
  else if (reader.header.target_locale)
    file.target_language = reader.header.target_locale;
  if (file.target_language) add_header_target_language(reader.header, *file.target_language);
  if (const std::string* original = attribute_by_local_name(element, "original"))
    file.resource = *original;
  else if (const std::string* id = attribute_by_local_name(element, "id"))
    file.resource = *id;
  file.data_type = attribute_or(element, "datatype", "");
  // The shared copy exists only for text longer than the threshold; for shorter text the pointer
  // stays null and the plain string is what there is to use.
  if (file.resource.size() > kSharedTextMinBytes)
    file.shared_resource = std::make_shared<const std::string>(file.resource);
  if (file.data_type.size() > kSharedTextMinBytes)
    file.shared_data_type = std::make_shared<const std::string>(file.data_type);
  reader.xliff_file = std::move(file);
}

void on_xliff_structure(InterchangeReader& reader, const RetainedElement& element,
                        std::string_view local_name) {
  // Setting the note to an empty string is what directs the following text into it, since
  // append_unit_text tests for a note before anything else.
  if (reader.xliff2 && reader.xliff2_unit_open && local_name == "note") {
    reader.xliff2_note = std::string();
  } else if (local_name == "group") {
    if (reader.plural_family) return;  // families do not nest
    const std::string* restype = attribute_by_local_name(element, "restype");
    if (!restype || *restype != kPluralGroupRestype) return;
    PluralFamily family;
    family.group_id = attribute_or(element, "id", "");
    // The depth is taken before the group's own start tag is counted. The end tag lowers the depth
    // before it is handled, so the two values match for this group and differ for groups nested in
    // it.
    family.depth = reader.depth;
    reader.plural_family = std::move(family);
  } else if (local_name == "file") {
    on_xliff_file(reader, element);
  }
}

}  // namespace

// True when the element carries anything beyond namespace declarations and the handful of names
// listed here. A file with id and original gives false; adding a tool-id attribute gives true.
bool container_has_extra_attributes(const RetainedElement& element) noexcept {
  for (const auto& [name, value] : element.attributes) {
    if (name.starts_with("xmlns:")) continue;
    if (name == "id" || name == "xmlns" || name == "original" || name == "datatype" ||
        name == "source-language" || name == "target-language")
      continue;
    return true;
  }
  return false;
}

void mark_container(InterchangeReader& reader, const RetainedElement& element) {
  const std::string_view local = element.local_name();
  // The empty check also protects the subtraction below, which would wrap around at depth zero.
  if (reader.retained.empty() || (local != "file" && local != "group" && local != "unit")) return;
  // The index is the element's position in the retained stack, where it is already the innermost
  // entry. The serial keeps counting up, so two siblings at the same depth still get different
  // marks.
  reader.container_marks.push_back(ContainerMark{reader.retained.depth() - 1,
                                                 container_has_extra_attributes(element),
                                                 ++reader.container_serial});
}

// Pops the mark only if it belongs to the innermost retained element, so an end tag of an unmarked
// element leaves the enclosing container's mark alone. This has to run before that element is
// popped from the retained stack.
void unmark_container(InterchangeReader& reader) noexcept {
  if (!reader.retained.empty() && !reader.container_marks.empty() &&
      reader.container_marks.back().index == reader.retained.depth() - 1)
    reader.container_marks.pop_back();
}

Status<InterchangeError> on_structure_element(InterchangeReader& reader,
                                              const RetainedElement& element,
                                              std::string_view local_name) {
  mark_container(reader, element);
  if (reader.is_xliff)
    on_xliff_structure(reader, element, local_name);
  else
    on_tmx_structure(reader, element, local_name);
  return {};
}

Status<InterchangeError> on_end_element(InterchangeReader& reader, std::string_view local_name) {
  // While a unit is open, end tags belong to its content, and the container marks and header state
  // below must not be touched.
  if (reader.capture) {
    on_unit_child_end(reader, local_name);
    return {};
  }
  unmark_container(reader);
  if (!reader.is_xliff) {
    // The name check keeps the end tag of a differently named nested element from closing the
    // child early.
    if (reader.inside_tmx_header && reader.tmx_header_child &&
        reader.tmx_header_child->name == local_name) {
      TmxHeaderChild child = std::move(*reader.tmx_header_child);
      reader.tmx_header_child.reset();
      if (child.is_prop || !child.text.empty())
        set_header_extension(reader, std::move(child.key), std::move(child.text));
    }
    if (local_name == "header") reader.inside_tmx_header = false;
    return {};
  }
  if (local_name == "group") {
    // For a family opened at depth 3, a group nested directly inside it ends at depth 4 and is
    // passed over; the end at depth 3 finalises the family.
    if (reader.plural_family && reader.depth == reader.plural_family->depth)
      ZORVA_TRY(finalize_plural_family(reader));
  } else if (local_name == "header") {
    // The header is still the innermost retained element at its end tag, with its subtree
    // complete, so its properties can be read in one walk.
    if (!reader.retained.empty())
      read_po_header_props(reader.retained.innermost(), reader.header.extensions);
  } else if (local_name == "note") {
    if (reader.xliff2 && reader.xliff2_unit_open && reader.xliff2_note) {
      std::string note = std::move(*reader.xliff2_note);
      reader.xliff2_note.reset();
      if (!note.empty())
        reader.xliff2_unit_notes.push_back(
            std::make_shared<const std::string>(trim_white_space(note)));
    }
  } else if (local_name == "file") {
    // Drops the context so that nothing after this file inherits its resource name or languages.
    reader.xliff_file.reset();
  } else if (local_name == "unit" && reader.xliff2) {
    end_xliff2_unit(reader);
  }
  return {};
}

// Returns the digits between the first '[' and a closing ']' at the very end, taking the unit_id
// extension over the unit's own id. "msg[2]" gives "2"; "msg", "msg[]" and "msg[a]" all give "0",
// so an id without a usable index counts as the singular form.
std::string plural_index_of_unit_id(const CapturedUnit& unit) {
  const std::string* found = captured_extension(unit, "unit_id");
  const std::string_view text = found != nullptr ? std::string_view(*found) : unit.unit_id;
  const std::size_t open = text.find('[');
  if (open == std::string_view::npos || text.size() < 2 || text.back() != ']') return "0";
  if (open + 1 >= text.size() - 1) return "0";
  const std::string_view digits = text.substr(open + 1, text.size() - 2 - open);
  for (char c : digits)
    if (c < '0' || c > '9') return "0";
  return std::string(digits);
}

Status<InterchangeError> charge_family_unit(PluralFamily& family, const CapturedUnit& unit) {
  // Saturating sums stick at the maximum instead of wrapping, so an oversized family cannot slip
  // under the limit as a small number.
  family.retained_size = saturating_add(family.retained_size, captured_unit_retained_size(unit));
  family.retained_size = saturating_add(family.retained_size, family.shared.add(unit));
  if (family.retained_size > kFamilyByteLimit)
    return fail(
        InterchangeError::message("XLIFF plural family exceeds the 64 MiB retained-data limit"));
  return {};
}

Status<InterchangeError> finalize_plural_family(InterchangeReader& reader) {
  // The family is detached from the reader first, so units finished after this go to the queue
  // even if finalising fails.
  PluralFamily family = std::move(*reader.plural_family);
  reader.plural_family.reset();
  std::vector<CapturedUnit>& units = family.units;
  std::string msgid = units.empty() ? std::string() : units.front().source;
  std::string msgid_plural;
  // The plural text is the source of the first later unit whose index is not "0". With msg[0],
  // msg[1] and msg[2] it comes from msg[1]; a family with no such unit gets an empty plural.
  for (std::size_t i = 1; i < units.size(); ++i)
    if (plural_index_of_unit_id(units[i]) != "0") {
      msgid_plural = units[i].source;
      break;
    }
  std::string entry_id = family.group_id;
  if (entry_id.empty() && !units.empty()) {
    const std::string& first = units.front().unit_id;
    // "msg[0]" yields "msg"; an id without a bracket is used whole.
    entry_id = first.substr(0, first.find('['));
  }
  std::uint64_t total = 0;
  SharedRetainedSize shared;
  for (const CapturedUnit& unit : units) {
    total = saturating_add(total, captured_unit_retained_size(unit));
    total = saturating_add(total, shared.add(unit));
  }
  // Each unit is about to receive its own copy of these three strings, plus a flat 512 bytes for
  // the rest. Strings of 10, 12 and 3 bytes cost 537 per unit, or 1611 for three units. The check
  // comes before the copies are made, so a long msgid is refused before it is multiplied.
  const std::uint64_t per_unit = saturating_add(
      saturating_add(saturating_add(msgid.size(), msgid_plural.size()), entry_id.size()), 512);
  total = saturating_add(total, saturating_mul(units.size(), per_unit));
  if (total > kFamilyByteLimit)
    return fail(
        InterchangeError::message("finalized XLIFF plural family exceeds its retained-data limit"));
  for (CapturedUnit& unit : units) {
    unit.extensions.insert_or_assign("gettext_index", plural_index_of_unit_id(unit));
    unit.extensions.insert_or_assign("po_msgid", msgid);
    unit.extensions.insert_or_assign("po_msgid_plural", msgid_plural);
    unit.extensions.insert_or_assign("po_entry_index", entry_id);
  }
  // Moved in document order, after every member has its keys.
  for (CapturedUnit& unit : units) reader.queue.push_back(std::move(unit));
  return {};
}

void read_po_header_props(const RetainedElement& header,
                          std::unordered_map<std::string, std::string>& extensions) {
  static constexpr std::pair<std::string_view, std::string_view> kProps[] = {
      {"x-po-header-flags", "po_header_flags"},
      {"x-po-metadata-json", "po_metadata_json"},
      {"x-po-header-previous", "po_header_previous"},
      {"x-po-header-extracted-comments", "po_header_extracted_comments"},
      {"x-po-header-translator-comments", "po_header_translator_comments"},
  };
  // Depth first in document order, without recursion: the header may nest up to the depth limit.
  std::vector<const RetainedElement*> pending{&header};
  while (!pending.empty()) {
    const RetainedElement* element = pending.back();
    pending.pop_back();
    if (element->local_name() == "prop")
      if (const std::string* type = element->attribute("prop-type"))
        for (const auto& [value, key] : kProps)
          if (*type == value) {
            extensions.insert_or_assign(std::string(key), xml_element_text(*element));
            break;
          }
    // Children are pushed in reverse so that the first child is on top of the stack and is visited
    // next. If a property type occurs twice, the later one in the document therefore wins.
    for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
      if (!child->is_text()) pending.push_back(child->element.get());
  }
}

}  // namespace zorva
