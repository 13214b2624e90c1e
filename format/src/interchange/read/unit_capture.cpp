// Unit capture: the start of a translation unit (its id, its first extensions, the start-tag test
// for full fidelity), the start of an XLIFF 2 `unit`, and the elements inside a unit with their
// ends.
#include "zorva/interchange/read/unit_capture.hpp"

#include <string>
#include <utility>

#include "handler_util.hpp"
#include "zorva/common/unicode.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/model/locale.hpp"
#include "zorva/model/vocab.hpp"
#include "zorva/registry/unit_id_rules.hpp"

namespace zorva {

void mark_container(InterchangeReader& reader, const RetainedElement& element);  // structure.cpp
void unmark_container(InterchangeReader& reader) noexcept;                       // structure.cpp

using namespace capture_detail;

namespace {

// The language a TMX `tuv` must have to give the source text: the requested source locale, else
// the header's, else "".
std::string_view document_source_language(const InterchangeReader& reader) noexcept {
  if (reader.requested_source_locale) return *reader.requested_source_locale;
  if (reader.header.source_locale) return *reader.header.source_locale;
  return {};
}

// Locales equal for the TMX rules: same length, equal after "_" reads as "-" and ASCII case folds.
bool same_locale(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '_' ? '-' : a[i];
    char y = b[i] == '_' ? '-' : b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string attribute_or_empty(const RetainedElement& element, std::string_view local) {
  const std::string* value = attribute_by_local_name(element, local);
  return value ? *value : std::string();
}

Status<InterchangeError> begin_tmx_unit(InterchangeReader& reader, const RetainedElement& element,
                                        UnitCapture& capture, bool& start_tag_test) {
  const std::string* raw = attribute_by_local_name(element, "tuid");
  auto id = resolve_tmx_id(reader.registry, reader.tmx_auto_id,
                           raw ? std::string_view(*raw) : std::string_view());
  if (!id.ok()) return fail(InterchangeError::io(std::move(id).error()));
  capture.unit_id = std::move(id).value();
  capture.extensions.insert_or_assign("unit_id", raw ? *raw : std::string());
  start_tag_test = has_unlisted_attribute(element, {"tuid"});
  return {};
}

Status<InterchangeError> begin_xliff_unit(InterchangeReader& reader, const RetainedElement& element,
                                          UnitCapture& capture, bool& start_tag_test) {
  std::string_view data_type;
  std::uint64_t ordinal = 0;
  if (reader.xliff_file) {
    data_type = reader.xliff_file->data_type;
    ordinal = reader.xliff_file->resource_ordinal;
  }
  const std::string raw = attribute_or_empty(element, "id");
  const std::string_view parent = reader.xliff2 && reader.xliff2_unit_id
                                      ? std::string_view(*reader.xliff2_unit_id)
                                      : std::string_view();
  // A segment's id begins with its unit's: that much of the id comes from the ancestor.
  ZORVA_TRY(charge_inherited_bytes(reader, parent.size()));
  const std::string key = xliff_unit_key(raw, parent, ordinal, reader.xliff2);
  auto id = resolve_scoped_id(reader.registry, key, ordinal);
  if (!id.ok()) return fail(InterchangeError::io(std::move(id).error()));
  capture.unit_id = std::move(id).value();

  CapturedExtensions& ext = capture.extensions;
  // A long text of the file, the document or the XLIFF 2 unit is their one text, not a copy per
  // unit.
  auto put = [&](std::string_view key, std::string_view text,
                 const std::shared_ptr<const std::string>& shared) {
    if (shared)
      capture.shared_extensions.push_back(SharedExtension{key, shared});
    else
      ext.insert_or_assign(std::string(key), std::string(text));
  };
  const XliffFileContext* file = reader.xliff_file ? &*reader.xliff_file : nullptr;
  put("resource", file ? std::string_view(file->resource) : "",
      file ? file->shared_resource : nullptr);
  ext.insert_or_assign("resource_index", std::to_string(ordinal));
  if (reader.xliff2)
    put("unit_id", parent, reader.xliff2_shared_unit_id);
  else
    ext.insert_or_assign("unit_id", raw);
  if (reader.xliff2) {
    if (!raw.empty()) ext.insert_or_assign("segment_id", raw);
    put("xliff_version", reader.header.format_version, reader.shared_xliff_version);
    capture.unit_notes = reader.xliff2_unit_notes;
  }
  if (!data_type.empty()) put("data_type", data_type, file ? file->shared_data_type : nullptr);
  if (const std::string* space = attribute_by_local_name(element, "space"))
    ext.insert_or_assign("space", *space);

  start_tag_test =
      reader.xliff2
          ? has_unlisted_attribute(element, {"id", "space", "state", "subState", "canResegment"})
          : has_unlisted_attribute(element, {"id", "space"});
  return {};
}

// A `tuv` start inside a TMX unit: where its text goes. Each tuv's text is its own: the first tuv
// in the source language gives the source, a later one in that language is a translation like any
// other (the target when that language was requested, else a variant), and a tuv without a
// language gives no text at all.
void on_tuv(InterchangeReader& reader, const RetainedElement& element, UnitCapture& capture) {
  std::optional<std::string> language;
  if (const std::string* lang = attribute_by_local_name(element, "lang"))
    if (!lang->empty()) language = normalize_locale_tag(std::string_view(*lang));
  // Without srclang and without a requested source, the first tuv fixes the source.
  if (!reader.header.source_locale && language)
    set_header_source_language(reader.header, *language);
  capture.tuv_locale = language;
  capture.tuv_text = CaptureTarget::None;
  capture.tuv_variant = false;
  if (!language) {
    capture.complex = true;
    return;
  }
  if (reader.mode == ReadMode::Full && has_unlisted_attribute(element, {"lang"}))
    capture.complex = true;
  if (!capture.source_taken && same_locale(*language, document_source_language(reader))) {
    capture.source_taken = true;
    capture.tuv_text = CaptureTarget::Source;
  } else if (reader.requested_target_locale) {
    if (same_locale(*language, *reader.requested_target_locale)) {
      capture.tuv_text = CaptureTarget::Target;
      capture.target.clear();
    }
  } else {
    capture.tuv_text = CaptureTarget::Target;
    capture.tuv_variant = true;
    add_header_target_language(reader.header, *language);
  }
}

// A `seg` start inside a TMX unit: it gives the text of its tuv.
void on_seg(UnitCapture& capture) {
  capture.collecting = capture.tuv_text;
  if (capture.tuv_text == CaptureTarget::Source) capture.source_seen = true;
  if (capture.tuv_text == CaptureTarget::Target) capture.target_seen = true;
}

bool collecting_text(const UnitCapture& capture) noexcept {
  return capture.collecting != CaptureTarget::None;
}

}  // namespace

std::string xliff_unit_note_key(std::size_t n) {
  return "__zorva_native_xliff_unit_note." + std::to_string(n);
}

const std::string* captured_extension(const CapturedUnit& unit, std::string_view key) {
  if (auto found = unit.extensions.find(std::string(key)); found != unit.extensions.end())
    return &found->second;
  for (const SharedExtension& shared : unit.shared_extensions)
    if (shared.key == key) return shared.text.get();
  constexpr std::string_view kNotePrefix = "__zorva_native_xliff_unit_note.";
  if (!key.starts_with(kNotePrefix)) return nullptr;
  const std::string_view digits = key.substr(kNotePrefix.size());
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || digits.size() > 9)
    return nullptr;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    n = n * 10 + std::size_t(c - '0');
  }
  return n < unit.unit_notes.size() ? unit.unit_notes[n].get() : nullptr;
}

Status<InterchangeError> begin_translation_unit(InterchangeReader& reader,
                                                const RetainedElement& element) {
  UnitCapture capture;
  bool start_tag_test = false;
  if (reader.is_xliff) {
    ZORVA_TRY(begin_xliff_unit(reader, element, capture, start_tag_test));
  } else {
    ZORVA_TRY(begin_tmx_unit(reader, element, capture, start_tag_test));
  }
  capture.element_depth = reader.retained.depth();
  if (reader.is_xliff && reader.xliff2 && reader.mode != ReadMode::Text) {
    const std::string* state = attribute_by_local_name(element, "state");
    capture.status = std::string(status_from_xliff2_state(state ? *state : "initial"));
  }
  if (reader.mode == ReadMode::Full &&
      (start_tag_test || (reader.is_xliff && reader.xliff2 && !reader.xliff2_unit_notes.empty())))
    capture.complex = true;
  reader.capture = std::move(capture);
  return {};
}

Status<InterchangeError> begin_xliff2_unit(InterchangeReader& reader,
                                           const RetainedElement& element) {
  mark_container(reader, element);
  reader.xliff2_unit_open = true;
  const std::string* id = attribute_by_local_name(element, "id");
  reader.xliff2_unit_id = id ? std::optional<std::string>(*id) : std::nullopt;
  reader.xliff2_shared_unit_id.reset();
  if (id != nullptr && id->size() > kSharedTextMinBytes)
    reader.xliff2_shared_unit_id = std::make_shared<const std::string>(*id);
  reader.xliff2_unit_notes.clear();
  reader.xliff2_note.reset();
  return {};
}

void end_xliff2_unit(InterchangeReader& reader) noexcept {
  unmark_container(reader);
  reader.xliff2_unit_open = false;
  reader.xliff2_unit_id.reset();
  reader.xliff2_shared_unit_id.reset();
  reader.xliff2_unit_notes.clear();
  reader.xliff2_note.reset();
}

Status<InterchangeError> on_unit_child_element(InterchangeReader& reader,
                                               const RetainedElement& element,
                                               std::string_view local_name) {
  UnitCapture& capture = *reader.capture;
  const bool full = reader.mode == ReadMode::Full;
  if (reader.is_xliff) {
    // Only the unit's own source and target give its texts: those of an `alt-trans` or any other
    // nested element would run into them.
    const bool own_child = reader.retained.depth() == capture.element_depth + 1;
    if (local_name == "source" && own_child) {
      capture.collecting = CaptureTarget::Source;
      capture.source_seen = true;
      if (full && has_unlisted_attribute(element, {})) capture.complex = true;
    } else if (local_name == "target" && own_child) {
      capture.collecting = CaptureTarget::Target;
      capture.target_seen = true;
      if (full && has_unlisted_attribute(element, {"state"})) capture.complex = true;
      if (!reader.xliff2 && reader.mode != ReadMode::Text) {
        const std::string* state = attribute_by_local_name(element, "state");
        capture.status =
            std::string(status_from_xliff12_state(state ? std::string_view(*state) : ""));
      }
    } else if (local_name == "note") {
      if (full) capture.complex = true;
    } else if (collecting_text(capture) || full) {
      capture.complex = true;
    }
    return {};
  }
  if (local_name == "note") {
    if (full) capture.complex = true;
  } else if (local_name == "prop") {
    if (full) capture.complex = true;
    const std::string type = ascii_lower(attribute_or_empty(element, "type"));
    capture.status_property_open = is_tmx_status_prop(type);
    capture.property_text.clear();
  } else if (local_name == "tuv") {
    on_tuv(reader, element, capture);
  } else if (local_name == "seg") {
    on_seg(capture);
  } else if (collecting_text(capture) || full) {
    capture.complex = true;
  }
  return {};
}

// The end of an element inside an open unit (called by on_end_element).
void on_unit_child_end(InterchangeReader& reader, std::string_view local_name) {
  UnitCapture& capture = *reader.capture;
  if (reader.is_xliff) {
    // The depth test matches the start: the unit's own source or target ends one level below it.
    if ((local_name == "source" || local_name == "target") &&
        reader.retained.depth() == capture.element_depth + 1)
      capture.collecting = CaptureTarget::None;
    return;
  }
  if (local_name == "tuv") {
    capture.collecting = CaptureTarget::None;
    if (capture.tuv_variant && capture.tuv_locale) {
      capture.variants.emplace_back(*capture.tuv_locale, std::move(capture.target));
      capture.target = std::string();
    }
    capture.tuv_locale.reset();
    capture.tuv_text = CaptureTarget::None;
    capture.tuv_variant = false;
  } else if (local_name == "seg") {
    capture.collecting = CaptureTarget::None;
  } else if (local_name == "prop") {
    if (reader.mode != ReadMode::Text && capture.status_property_open)
      capture.status = std::string(status_from_word(trim_white_space(capture.property_text)));
    capture.status_property_open = false;
    capture.property_text.clear();
  }
}

}  // namespace zorva
