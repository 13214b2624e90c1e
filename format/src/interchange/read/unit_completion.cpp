// Unit completion: the last full-fidelity decisions over the unit's retained ancestors, the
// zorva-fragment of a complex unit, its conversion into a complete Data, and the choice between
// target and variants.
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "handler_util.hpp"
#include "interchange/read/unit_conversion_tree.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/retained_subtree.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/model/vocab.hpp"
#include "zorva/xml/escape.hpp"

namespace zorva {

struct DeferredConversion {
  std::shared_ptr<const AncestorConversion> ancestors;
  std::shared_ptr<const AncestorScope> scope;
  RetainedElement unit_element;
  bool is_xliff = false;
  std::string source_language;
  std::optional<std::string> target_language;
  ReadMode mode = ReadMode::Full;
};

bool container_has_extra_attributes(const RetainedElement& element) noexcept;  // structure.cpp

using namespace capture_detail;

namespace {

constexpr std::uint64_t kFragmentByteLimit = 67108864;
constexpr std::string_view kFragmentOpen = "<zorva-fragment";
constexpr std::string_view kFragmentClose = "</zorva-fragment>";

// An ancestor `group`, `file` or XLIFF 2 `unit` with more than the basic attributes, or with
// retained content (an ended child element, or text that is not blank), needs full fidelity. The
// attribute test was made once when the ancestor opened (its mark), so a unit costs no more than
// its number of ancestors however many attributes they have.
bool unit_is_complex(const InterchangeReader& reader, const UnitCapture& capture,
                     std::span<const RetainedElement> ancestors,
                     const RetainedElement& unit_element) noexcept {
  if (capture.complex) return true;
  auto mark = reader.container_marks.begin();
  const auto marks_end = reader.container_marks.end();
  for (std::size_t i = 0; i < ancestors.size(); ++i) {
    const std::string_view local = ancestors[i].local_name();
    if (local != "group" && local != "file" && local != "unit") continue;
    if (ancestors[i].has_children()) return true;
    while (mark != marks_end && mark->index < i) ++mark;
    const bool extra = mark != marks_end && mark->index == i
                           ? mark->extra_attributes
                           : container_has_extra_attributes(ancestors[i]);
    if (extra) return true;
  }
  return unit_element.local_name() == "ignorable";
}

// The ancestors' share of a complex XLIFF unit's conversion: the one made for the unit before when
// the ancestors are still the same, so that units under a large file header, group note or XLIFF 2
// `originalData` cost their own content only. The ancestors stay the same exactly while the
// innermost marked container is the same element with the same charge: outer ancestors cannot
// change while they have an open child, and everything the innermost one retains adds to its
// charge.
Result<std::shared_ptr<const AncestorConversion>, InterchangeError> converted_ancestors(
    InterchangeReader& reader, std::span<const RetainedElement> ancestors) {
  if (!reader.is_xliff) return std::shared_ptr<const AncestorConversion>();
  std::uint64_t serial = 0;
  std::uint64_t charge = 0;
  bool keyed = true;
  if (!reader.container_marks.empty()) {
    const ContainerMark& mark = reader.container_marks.back();
    keyed = mark.index < ancestors.size();
    if (keyed) {
      serial = mark.serial;
      charge = ancestors[mark.index].charged;
    }
  }
  if (keyed && reader.converted_ancestors && reader.converted_ancestors_serial == serial &&
      reader.converted_ancestors_charge == charge)
    return reader.converted_ancestors;
  reader.converted_ancestors.reset();
  std::shared_ptr<const AncestorConversion> converted =
      ZORVA_TRY(convert_unit_ancestors(ancestors, true));
  if (keyed) {
    reader.converted_ancestors = converted;
    reader.converted_ancestors_serial = serial;
    reader.converted_ancestors_charge = charge;
  }
  return converted;
}

// The namespace scope of the unit's ancestors: the one collected for the unit before while the
// innermost ancestor is the same element (the outer ones cannot change while it is open).
const AncestorScope& ancestor_scope(InterchangeReader& reader,
                                    std::span<const RetainedElement> ancestors) {
  const std::uint64_t serial = ancestors.empty() ? 0 : ancestors.back().serial;
  if (!reader.ancestor_scope || reader.ancestor_scope_serial != serial) {
    reader.ancestor_scope = collect_ancestor_scope(ancestors);
    reader.ancestor_scope_serial = serial;
  }
  return *reader.ancestor_scope;
}

// The status a `status` attribute in the provenance namespace gives an XLIFF unit whose own target
// (its first `target` child) or, failing that, the unit element carries one, as the unit's
// conversion reads it: the XLIFF writer keeps "draft" and "rejected", which share their `state`,
// apart this way, so the light record must not turn them into "new". Null when there is none or
// its value is not a status word.
std::optional<std::string_view> provenance_status_word(InterchangeReader& reader,
                                                       std::span<const RetainedElement> ancestors,
                                                       const RetainedElement& unit_element) {
  const RetainedElement* target = nullptr;
  for (const RetainedNode& node : unit_element.children)
    if (!node.is_text() && node.element->local_name() == "target") {
      target = node.element.get();
      break;
    }
  if (target == nullptr) return std::nullopt;
  auto has_prefixed_status = [](const RetainedElement& element) {
    for (const auto& [name, value] : element.attributes) {
      const std::size_t colon = name.find(':');
      if (colon != std::string::npos && std::string_view(name).substr(colon + 1) == "status")
        return true;
    }
    return false;
  };
  // The namespace scope is built only for a unit that has such an attribute at all.
  if (!has_prefixed_status(*target) && !has_prefixed_status(unit_element)) return std::nullopt;
  unit_tree::Scope scope(&ancestor_scope(reader, ancestors).scope);
  scope.collect(unit_element);
  const std::optional<TranslationStatus> status =
      unit_tree::xliff_provenance_status(*target, unit_element, scope);
  if (!status) return std::nullopt;
  return translation_status_name(*status);
}

}  // namespace

Status<InterchangeError> charge_inherited_bytes(InterchangeReader& reader, std::uint64_t bytes) {
  const std::uint64_t total = saturating_add(reader.inherited_bytes, bytes);
  if (total > reader.inherited_byte_limit)
    return fail(InterchangeError::message("XML ancestor content expands to more than " +
                                          std::to_string(reader.inherited_byte_limit) +
                                          " bytes of unit data"));
  reader.inherited_bytes = total;
  return {};
}

Result<std::string, InterchangeError> write_zorva_fragment(
    std::span<const RetainedElement> ancestors, const RetainedElement& unit_element) {
  return write_zorva_fragment(ancestor_fragment_declarations(*collect_ancestor_scope(ancestors)),
                              unit_element);
}

Result<std::string, InterchangeError> write_zorva_fragment(std::string_view declarations,
                                                           const RetainedElement& unit_element) {
  std::uint64_t size = saturating_add(xml_element_serialized_size(unit_element),
                                      kFragmentOpen.size() + 1 + kFragmentClose.size());
  size = saturating_add(size, declarations.size());
  if (size > kFragmentByteLimit)
    return fail(InterchangeError::message(std::string(kExpandedDataMessage)));
  std::string fragment;
  fragment.reserve(std::size_t(size));
  fragment += kFragmentOpen;
  fragment += declarations;
  fragment += '>';
  serialize_xml_element(unit_element, fragment);
  fragment += kFragmentClose;
  return fragment;
}

Status<InterchangeError> complete_deferred_conversion(CapturedUnit& unit) {
  if (!unit.deferred) return {};
  const DeferredConversion& deferred = *unit.deferred;
  SharedTexts shared;
  Data data = ZORVA_TRY(convert_captured_unit(
      deferred.ancestors, *deferred.scope, deferred.unit_element, deferred.is_xliff,
      deferred.source_language, deferred.target_language, deferred.mode, shared));
  unit.unit = std::move(data);
  unit.shared = std::move(shared);
  unit.deferred.reset();
  return {};
}

std::uint64_t deferred_conversion_retained_size(const DeferredConversion& deferred) noexcept {
  return saturating_add(kUnitRecordCharge, deferred.unit_element.charged);
}

Status<InterchangeError> finish_captured_unit(InterchangeReader& reader, CapturedUnit& unit) {
  UnitCapture capture = std::move(*reader.capture);
  reader.capture.reset();
  RetainedElement unit_element = take_retained_element(reader.retained);
  const std::span<const RetainedElement> ancestors(reader.retained.stack);

  unit.complex = unit_is_complex(reader, capture, ancestors, unit_element);
  if (reader.is_xliff && reader.mode != ReadMode::Text)
    if (std::optional<std::string_view> word =
            provenance_status_word(reader, ancestors, unit_element))
      capture.status.assign(*word);

  // What the unit receives from its ancestors is counted before any of it is built.
  const bool fragment = unit.complex && reader.keep_fragments;
  const bool convert = unit.complex && reader.convert_units;
  std::uint64_t inherited = 0;
  if (!capture.unit_notes.empty()) {
    const std::size_t stem = xliff_unit_note_key(0).size() - 1;  // the key without its number
    for (std::size_t n = 0; n < capture.unit_notes.size(); ++n)
      inherited = saturating_add(inherited, kPairCharge + stem + std::to_string(n).size());
  }
  const AncestorScope* scope = nullptr;
  if (fragment || convert) {
    scope = &ancestor_scope(reader, ancestors);
    if (fragment)
      inherited = saturating_add(inherited, ancestor_fragment_declarations(*scope).size());
  }
  std::shared_ptr<const AncestorConversion> converted;
  if (convert) {
    converted = ZORVA_TRY(converted_ancestors(reader, ancestors));
    if (converted)
      inherited = saturating_add(inherited, ancestor_conversion_inherited_bytes(*converted));
  }
  ZORVA_TRY(charge_inherited_bytes(reader, inherited));

  if (fragment)
    unit.fragment =
        ZORVA_TRY(write_zorva_fragment(ancestor_fragment_declarations(*scope), unit_element));
  if (convert) {
    std::string_view source_language;
    if (reader.requested_source_locale)
      source_language = *reader.requested_source_locale;
    else if (reader.header.source_locale)
      source_language = *reader.header.source_locale;
    std::optional<std::string> target_language;
    if (!reader.is_xliff)
      target_language = reader.requested_target_locale;
    else if (reader.xliff_file)
      target_language = reader.xliff_file->target_language;
    if (reader.records_wanted) {
      unit.unit = ZORVA_TRY(convert_captured_unit(converted, *scope, unit_element, reader.is_xliff,
                                                  source_language, target_language, reader.mode,
                                                  unit.shared));
    } else {
      unit.deferred = std::make_shared<const DeferredConversion>(DeferredConversion{
          std::move(converted), reader.ancestor_scope, std::move(unit_element), reader.is_xliff,
          std::string(source_language), std::move(target_language), reader.mode});
    }
  }

  if (!reader.is_xliff) {
    if (!reader.requested_target_locale)
      unit.variants = std::move(capture.variants);
    else if (capture.target_seen)
      unit.target = std::move(capture.target);
  } else if (capture.target_seen) {
    if (reader.xliff_file && reader.xliff_file->target_language)
      unit.variants.emplace_back(*reader.xliff_file->target_language, std::move(capture.target));
    else
      unit.target = std::move(capture.target);
  }
  unit.unit_id = std::move(capture.unit_id);
  unit.source = std::move(capture.source);
  unit.status = std::move(capture.status);
  unit.extensions = std::move(capture.extensions);
  unit.unit_notes = std::move(capture.unit_notes);
  unit.shared_extensions = std::move(capture.shared_extensions);
  return {};
}

}  // namespace zorva
