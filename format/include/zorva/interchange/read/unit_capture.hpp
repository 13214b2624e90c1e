// Unit capture of the streaming XLIFF 1.2 / XLIFF 2 / TMX 1.4 reader: the light record of one
// translation unit (CapturedUnit), the unit being read (UnitCapture), the open XLIFF `file` and
// gettext plural family, and the element, text and end handlers that the reader's event loop calls.
//
// The capture state (the UnitCapture, the plural family, the queue, the XLIFF file context, the
// collectors) is held in the InterchangeReader (reader.hpp) next to the parser, the retained
// element context, the header and the flags. Every handler runs on the reading thread with the
// interpreter lock released and touches nothing but the reader it is given.
//
// The handlers take the element as the retained context holds it: the loop pushes every start tag
// and empty element onto the retained context first (which decodes, unescapes and checks every
// attribute), then calls the handler with that innermost RetainedElement. Attributes are therefore
// looked up by local name (the part after the first ":") among already checked values.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/read/shared_text.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

struct InterchangeReader;   // zorva/interchange/read/reader.hpp
struct RetainedElement;     // zorva/interchange/read/retained_context.hpp
struct DeferredConversion;  // unit_completion.cpp: a complex unit's conversion left for later

// Extensions of a captured unit: keys unique, a second insertion replaces the value; no order.
using CapturedExtensions = std::unordered_map<std::string, std::string>;

// An extension of a captured unit whose text comes from an ancestor and is longer than
// kSharedTextMinBytes: the file's "resource" and "data_type", the document's "xliff_version", an
// XLIFF 2 segment's "unit_id" (its `unit`'s id). The text is held once and shared by the units
// instead of copied into each one's `extensions`.
struct SharedExtension {
  std::string_view key;  // one of the four names above (static storage)
  std::shared_ptr<const std::string> text;
};

// One finished translation unit as the streaming reader yields it.
struct CapturedUnit {
  std::string unit_id;  // unique within the document
  std::string source;
  // TMX target variants, or the one XLIFF target under its file's target language.
  std::vector<std::pair<std::string, std::string>> variants;
  std::string status = "unknown";  // canonical status word
  OptString target;
  // The unit as a zorva-fragment (UTF-8 XML), for a complex unit while the reader keeps fragments.
  std::optional<std::string> fragment;
  CapturedExtensions extensions;
  // The unit-level notes of the enclosing XLIFF 2 `unit` read before this segment, in order: the
  // extensions "__zorva_native_xliff_unit_note.{n}" of the unit, kept apart from `extensions` so
  // that the segments of one `unit` share each note's text instead of copying it.
  std::vector<std::shared_ptr<const std::string>> unit_notes;
  // Extensions held in shared storage, none of them also in `extensions`.
  std::vector<SharedExtension> shared_extensions;
  // The fully converted unit, present for complex units unless `deferred` is. Long texts of its
  // ancestors are not in it but in `shared` (fill_shared_texts puts them in).
  std::optional<Data> unit;
  SharedTexts shared;
  // A complex unit read for a call that hands out no Data (read_batch) is not converted when it
  // ends: its subtree and what its ancestors give it wait here, and complete_deferred_conversion
  // converts it when a call that hands out Data takes it after all.
  std::shared_ptr<const DeferredConversion> deferred;
  // The unit needs full-fidelity handling (inline markup, notes, properties, extra attributes...).
  bool complex = false;
};

// Key of the n-th unit-level note among a captured unit's extensions.
std::string xliff_unit_note_key(std::size_t n);

// The value of an extension of a captured unit, unit-level notes included; null when absent.
const std::string* captured_extension(const CapturedUnit& unit, std::string_view key);

// Memory that consecutive units share (their ancestors' converted texts, the XLIFF 2 unit-level
// notes), counted for the first unit of a batch or plural family that holds it. Units share
// storage only with their neighbours in document order, so remembering the last unit's suffices.
class SharedRetainedSize {
 public:
  // The shared memory `unit` holds that the units added before it did not.
  std::uint64_t add(const CapturedUnit& unit);

 private:
  const void* owner_ = nullptr;
  std::vector<const std::string*> extensions_;
  std::vector<const std::string*> notes_;
};

// Which text the capture is collecting.
enum class CaptureTarget : std::uint8_t { None = 0, Source = 1, Target = 2 };

// The unit being captured, from its start tag to its end.
struct UnitCapture {
  std::string unit_id;
  std::string source;
  std::string target;
  std::vector<std::pair<std::string, std::string>> variants;
  std::vector<std::shared_ptr<const std::string>> unit_notes;  // XLIFF 2 unit-level notes so far
  std::vector<SharedExtension> shared_extensions;              // long texts of the ancestors
  std::string status = "unknown";
  std::string property_text;              // text of a TMX status property being read
  std::optional<std::string> tuv_locale;  // normalised language of the TMX tuv being read
  // Where the segments of the TMX tuv being read go (nothing for a tuv without a language), and
  // whether the tuv ends as a variant of its own.
  CaptureTarget tuv_text = CaptureTarget::None;
  bool tuv_variant = false;
  bool source_taken = false;  // a TMX tuv in the source language has given the source
  CapturedExtensions extensions;
  bool complex = false;
  bool status_property_open = false;
  bool source_seen = false;
  bool target_seen = false;
  CaptureTarget collecting = CaptureTarget::None;
  // Open elements of the retained context with the unit element innermost: an XLIFF `source` or
  // `target` one level deeper is the unit's own; deeper ones (inside `alt-trans`, say) are not.
  std::size_t element_depth = 0;
};

// The open XLIFF `file`.
struct XliffFileContext {
  std::string resource;   // `original`, else `id`, else ""
  std::string data_type;  // `datatype` or ""
  std::optional<std::string> target_language;
  std::uint64_t resource_ordinal = 0;  // count of `file` start tags before this one
  // The resource and the data type once more, shared by the file's units, when longer than
  // kSharedTextMinBytes.
  std::shared_ptr<const std::string> shared_resource;
  std::shared_ptr<const std::string> shared_data_type;
};

// An open XLIFF gettext plural family: a `group` with restype "x-gettext-plurals" holds its units
// back until it ends.
struct PluralFamily {
  std::string group_id;     // "" when the group has no id
  std::uint64_t depth = 0;  // open elements before the group's start tag
  std::vector<CapturedUnit> units;
  std::uint64_t retained_size = 0;  // saturating sum of captured_unit_retained_size
  SharedRetainedSize shared;        // and of the memory the units share, counted once
};

// An open `file`, `group` or XLIFF 2 `unit` element outside units: its index on the retained
// stack and whether it has an attribute beyond id, original, datatype, source-language,
// target-language and namespace declarations (which makes every unit inside it complex).
struct ContainerMark {
  std::size_t index = 0;
  bool extra_attributes = false;
  // Unique within the reader: the element and its retained charge (which grows with everything it
  // retains) tell whether the units' ancestors are still the ones converted before.
  std::uint64_t serial = 0;
};

// One batch of captured units (next_unit_batch, zorva/interchange/read/unit_batches.hpp).
struct UnitBatch {
  std::vector<CapturedUnit> units;        // in document order
  std::optional<InterchangeError> error;  // what stopped the batch; the units before it are valid
  bool end = false;  // input exhausted: nothing held back, end of input reached, queue empty
};

// ---- Handlers called by the event loop (reader.cpp)

// Start tag or empty element of a unit element (XLIFF 1.2 `trans-unit`, XLIFF 2 `segment` or
// `ignorable`, TMX `tu`) while no capture is open: decides the unit id and opens the capture.
// `element` is the unit element as just pushed onto the retained context.
Status<InterchangeError> begin_translation_unit(InterchangeReader& reader,
                                                const RetainedElement& element);

// Start tag (or empty element) of an XLIFF 2 `unit` while no capture is open.
Status<InterchangeError> begin_xliff2_unit(InterchangeReader& reader,
                                           const RetainedElement& element);

// The end of an XLIFF 2 `unit` (also right after an empty `unit` element): forgets its id and
// unit-level notes. on_end_element does this for a `unit` end tag.
void end_xliff2_unit(InterchangeReader& reader) noexcept;

// Every start tag and empty element while a capture is open. `local_name`: after the first ":".
Status<InterchangeError> on_unit_child_element(InterchangeReader& reader,
                                               const RetainedElement& element,
                                               std::string_view local_name);

// Start tag or empty element outside units that is not the root, not an XLIFF 2 `unit` and not a
// unit element: TMX header, XLIFF `file`, gettext plural `group`, XLIFF 2 unit-level `note`.
Status<InterchangeError> on_structure_element(InterchangeReader& reader,
                                              const RetainedElement& element,
                                              std::string_view local_name);

// Every element end that does not end an open unit (for an empty element right after its start
// handling), with the depth already lowered for an end tag and before the element leaves the
// retained context. While a capture is open only the unit-child end rules apply.
Status<InterchangeError> on_end_element(InterchangeReader& reader, std::string_view local_name);

// The end of an open unit element (for an empty unit element, right after begin_translation_unit):
// takes the unit element off the retained context, makes the last full-fidelity decisions, writes
// the zorva-fragment while fragments are kept, converts a complex unit into its Data (or defers
// that, see InterchangeReader::records_wanted), and fills `unit`, a fresh record in the place the
// unit goes to. The capture is gone afterwards, whatever the outcome; on failure the caller drops
// `unit`.
Status<InterchangeError> finish_captured_unit(InterchangeReader& reader, CapturedUnit& unit);

// Counts a unit just added to the open gettext plural family against the family's bound: "XLIFF
// plural family exceeds the 64 MiB retained-data limit" when the family would retain more than
// 64 MiB; the caller drops the unit then.
Status<InterchangeError> charge_family_unit(PluralFamily& family, const CapturedUnit& unit);

// Converts a unit whose conversion was deferred (nothing happens for any other unit): `unit` and
// `shared` are set and `deferred` is cleared; "XML expanded semantic data exceeds 64 MiB" when the
// conversion does not fit the unit's budget, the unit then unchanged.
Status<InterchangeError> complete_deferred_conversion(CapturedUnit& unit);

// Estimated memory of a deferred conversion: kUnitRecordCharge and the retained charge of the
// unit's subtree.
std::uint64_t deferred_conversion_retained_size(const DeferredConversion& deferred) noexcept;

// The zorva-fragment of a unit: "<zorva-fragment", the namespace declarations of the ancestors
// (outermost first; a name declared again keeps its place and takes the later value), ">", the
// unit element serialised, "</zorva-fragment>". Fails with "XML expanded semantic data exceeds 64
// MiB" when it would be larger; its size is computed before anything is written.
Result<std::string, InterchangeError> write_zorva_fragment(
    std::span<const RetainedElement> ancestors, const RetainedElement& unit_element);
// The same with the ancestors' declarations given as the attributes they open the fragment with
// (ancestor_fragment_declarations, zorva/interchange/read/unit_conversion.hpp).
Result<std::string, InterchangeError> write_zorva_fragment(std::string_view declarations,
                                                           const RetainedElement& unit_element);

// ---- Structure helpers (structure.cpp)

// The plural form index of a unit: the digits between the first "[" and a final "]" of its
// "unit_id" extension (else its unit id), or "0".
std::string plural_index_of_unit_id(const CapturedUnit& unit);

// Ends the open plural family: gives every member its PO keys and moves the members to the queue.
// Fails with "finalized XLIFF plural family exceeds its retained-data limit".
Status<InterchangeError> finalize_plural_family(InterchangeReader& reader);

// PO header properties (`prop` with a known `prop-type`) anywhere inside a retained XLIFF `header`.
void read_po_header_props(const RetainedElement& header,
                          std::unordered_map<std::string, std::string>& extensions);

}  // namespace zorva
