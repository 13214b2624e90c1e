// InterchangeReader: the streaming reader of XLIFF 1.2, XLIFF 2.x and TMX 1.4 documents. Opening
// reads the document from its start up to the beginning of the first translation unit (or to the
// end of input), so that the XML declaration, the root, a TMX header with its properties and the
// first XLIFF file with its languages are in the header when opening returns. step_xml_event then
// advances the reader by one XML event at a time: it enforces the per-event and per-unit 64 MiB
// budget, the document-level well-formedness rules (one root; only white space, comments and
// processing instructions outside it; the declaration first; the doctype before the root; no
// references outside the root; only the five predefined entities), keeps the retained element
// context in step and hands each element to the unit capture and outer-element handlers
// (interchange/read/unit_capture.hpp). Batches and closing are in
// interchange/read/unit_batches.hpp.
//
// The reader never touches Python objects; it is used by one thread at a time, with the
// interpreter lock released.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/read/retained_context.hpp"
#include "zorva/interchange/read/unit_capture.hpp"
#include "zorva/interchange/read/unit_conversion.hpp"
#include "zorva/model/records.hpp"
#include "zorva/registry/unit_id_registry.hpp"
#include "zorva/text/unit_decoder.hpp"
#include "zorva/xml/byte_source.hpp"
#include "zorva/xml/tokenizer.hpp"

namespace zorva {

enum class ReadMode : std::uint8_t { Full = 0, Text = 1, TextStatus = 2 };

// "full", "text" or "text_status".
std::optional<ReadMode> parse_read_mode(std::string_view text) noexcept;
std::string_view read_mode_name(ReadMode mode) noexcept;

// What the units of one document may receive from their ancestors together: the extensions and
// comments a complex unit's conversion takes from its enclosing `file`, `group` and XLIFF 2 `unit`,
// the namespace declarations its zorva-fragment repeats, the XLIFF 2 unit-level notes each
// segment lists and the `unit` id each segment's id begins with, counted by the estimated sizes of
// the records and their texts (a text held once and shared counts as nothing; see
// ancestor_conversion_inherited_bytes). The unit that would take the document past it is refused
// with "XML ancestor content expands to more than 268435456 bytes of unit data" and reading stops
// there; the units before it stay delivered.
inline constexpr std::uint64_t kInheritedByteLimit = 268435456;

// The event buffer starts at 64 KiB and is cut back to it once an event made it grow past 1 MiB.
inline constexpr std::size_t kEventBufferSize = 65536;
inline constexpr std::size_t kEventBufferTrimAbove = 1048576;

// Finds a locale among a header's target locales: a short list is scanned; past a handful of
// entries a set hashed under a random key answers, so a document that names many languages costs
// one lookup per language. The set only mirrors the list: copies start without it (it is rebuilt
// when it does not match the list) and headers compare equal whatever it holds.
class TargetLocaleIndex {
 public:
  TargetLocaleIndex() = default;
  TargetLocaleIndex(const TargetLocaleIndex&) noexcept {}
  TargetLocaleIndex(TargetLocaleIndex&&) noexcept = default;
  TargetLocaleIndex& operator=(const TargetLocaleIndex&) noexcept {
    set_.reset();
    return *this;
  }
  TargetLocaleIndex& operator=(TargetLocaleIndex&&) noexcept = default;
  bool operator==(const TargetLocaleIndex&) const noexcept { return true; }

  bool contains(const std::vector<std::string>& locales, const std::string& locale);
  // Records a locale just appended to `locales`.
  void appended(const std::vector<std::string>& locales);

 private:
  std::unique_ptr<std::unordered_set<std::string, LabelHash>> set_;
};

// The document header as the streaming reader builds it: the source locale is optional (absent
// when the document names none and none was requested) and the extensions are a hash map without
// order. It keeps growing while units are read (later XLIFF files may add target languages).
struct InterchangeHeader {
  OptString source_locale;
  OptString target_locale;  // present exactly while target_locales holds one locale
  std::vector<std::string> target_locales;
  TargetLocaleIndex target_locale_index;  // of target_locales
  std::string format_version;             // set by the root element
  std::string export_origin;
  std::string export_timestamp;
  OptString source_language;
  OptString target_language;
  std::vector<std::string> target_languages;  // not deduplicated: de-DE and de-AT give de twice
  std::unordered_map<std::string, std::string> extensions;

  bool operator==(const InterchangeHeader&) const = default;
};

// The header as a DocumentHeader record: an absent source locale becomes "", the extensions are
// listed in ascending byte order of their keys.
DocumentHeader to_document_header(const InterchangeHeader& header);

// The TMX header child (prop, note, ude, ...) being read: its local name, its extension key,
// whether it is a prop, and its text.
struct TmxHeaderChild {
  std::string name;
  std::string key;
  bool is_prop = false;
  std::string text;
};

struct InterchangeReader {
  InterchangeReader(BudgetedByteSource source, std::string temp_dir);
  InterchangeReader(InterchangeReader&&) noexcept = default;
  InterchangeReader& operator=(InterchangeReader&&) noexcept = default;

  XmlTokenizer parser;                        // the pull parser over the budgeted input
  RetainedContext retained;                   // open elements with what they retain
  std::string event_buffer;                   // bytes of the event being read
  InterchangeHeader header;                   // the document header being built
  std::optional<PluralFamily> plural_family;  // open XLIFF gettext plural family
  // Finished units waiting to be returned, each finished in its place here; a unit a batch did not
  // take stays first.
  std::deque<CapturedUnit> queue;

  // Collectors of the capture and header handlers.
  std::optional<TmxHeaderChild> tmx_header_child;
  // Unit-level notes of the open XLIFF 2 unit, each shared by the unit's later segments.
  std::vector<std::shared_ptr<const std::string>> xliff2_unit_notes;
  std::optional<std::string> xliff2_note;     // the unit-level note being read
  std::optional<std::string> xliff2_unit_id;  // id of the enclosing XLIFF 2 unit
  // The same id, and the document's XLIFF version, held once when longer than kSharedTextMinBytes.
  std::shared_ptr<const std::string> xliff2_shared_unit_id;
  std::shared_ptr<const std::string> shared_xliff_version;
  std::uint64_t tmx_auto_id = 0;  // TMX automatic-id counter

  OptString requested_source_locale;           // normalised
  OptString requested_target_locale;           // normalised
  std::optional<XliffFileContext> xliff_file;  // the XLIFF file being read
  std::uint64_t file_counter = 0;              // XLIFF file start tags seen
  UnitIdRegistry registry;                     // keeps unit ids unique across the document
  std::optional<UnitCapture> capture;          // the unit being captured

  std::uint64_t unit_start = 0;   // input position where the current unit's start tag began
  std::uint64_t event_start = 0;  // input position where the current event began
  std::uint64_t depth = 0;        // open elements

  bool keep_fragments = true;
  bool is_xliff = false;
  bool inside_tmx_header = false;
  bool xliff2 = false;
  bool xliff2_unit_open = false;
  bool at_document_start = true;
  bool declaration_seen = false;
  bool doctype_seen = false;
  bool root_seen = false;
  bool root_closed = false;
  bool strict = false;
  bool end_of_input = false;
  ReadMode mode = ReadMode::Full;

  // Open file, group and XLIFF 2 unit elements: their place on the retained stack and whether their
  // attributes alone make the units inside them complex (decided once per element, not per unit).
  std::vector<ContainerMark> container_marks;
  std::uint64_t container_serial = 0;  // the last serial given to a mark

  // The ancestors' share of the last complex XLIFF unit's conversion, kept for the next units
  // under the same ancestors: the serial of their innermost marked container and its charge then.
  std::shared_ptr<const AncestorConversion> converted_ancestors;
  std::uint64_t converted_ancestors_serial = 0;
  std::uint64_t converted_ancestors_charge = 0;
  // The namespace scope of the last complex unit's ancestors, with the serial of the innermost one
  // (the ancestors' declarations cannot change while it stays open).
  std::shared_ptr<const AncestorScope> ancestor_scope;
  std::uint64_t ancestor_scope_serial = 0;

  // Complex units are converted into Data (the conversions to PO and to XLIFF/TMX read only the
  // light record and the fragment, and turn this off).
  bool convert_units = true;
  // The call being served hands out Data: complex units are converted as they end. Off (the plan
  // of a read_batch call), their conversion is deferred to the unit (CapturedUnit::deferred); what
  // the conversion is charged against the document's bounds is charged all the same.
  bool records_wanted = true;
  // Ancestor content delivered in units so far, and its bound (kInheritedByteLimit; tests may
  // lower it).
  std::uint64_t inherited_bytes = 0;
  std::uint64_t inherited_byte_limit = kInheritedByteLimit;
};

// Opens `path` read-only (a NUL byte gives "file name contained an unexpected NUL byte" before any
// file is touched) and starts the reader over it with a 64 KiB buffer and a 64 MiB budget.
// `temp_dir` is where the unit-id registry spills to disk.
Result<InterchangeReader, InterchangeError> open_interchange_reader(
    std::string_view path, bool is_xliff, OptString source_language, OptString target_language,
    ReadMode mode, bool strict, std::string temp_dir);

// The same over a built source (materialize_interchange_bytes: bytes held in memory). Reads up to
// the first unit; fails with "expected {} XML root, found {}", "XML document does not contain the
// expected root element" or any error of the event loop.
Result<InterchangeReader, InterchangeError> start_interchange_reader(
    BudgetedByteSource source, bool is_xliff, OptString source_language, OptString target_language,
    ReadMode mode, bool strict, std::string temp_dir);

// One XML event: a unit it finishes goes to the end of the queue (or into the open plural family,
// whose end moves its units there); the error ends reading. Never called once end_of_input is set.
Status<InterchangeError> step_xml_event(InterchangeReader& reader);

// Counts `bytes` of ancestor content delivered in a unit against the document's bound
// (inherited_byte_limit): "XML ancestor content expands to more than {limit} bytes of unit data"
// when it would pass it, and nothing is counted then.
Status<InterchangeError> charge_inherited_bytes(InterchangeReader& reader, std::uint64_t bytes);

// Clears the event buffer and gives back its memory when an event made it grow past 1 MiB.
void trim_event_buffer(InterchangeReader& reader);

// The first element of the document: its local name must be "xliff" or "tmx"; sets the format
// version, the "xliff_version" extension and the XLIFF 2 switch, and takes srcLang and trgLang of
// an XLIFF 2 root.
Status<InterchangeError> check_root_element(InterchangeReader& reader, const StartTag& tag,
                                            std::string_view local_name);

// Records the document's source language: ignored when empty, "*all*", or when a source locale is
// already set (the first accepted value wins).
void set_header_source_language(InterchangeHeader& header, std::string language);
// Adds a target language: ignored when empty or already listed (after normalisation); target_locale
// and target_language are present exactly while one target locale is known.
void add_header_target_language(InterchangeHeader& header, std::string language);

// Strict markup: the element name and every attribute name and value decoded and checked against
// XML 1.0.
Status<InterchangeError> decode_start_tag(const StartTag& tag, const XmlDecoder& decoder);
// Hands decoded text to the one collector that takes it (XLIFF 2 unit-level note, TMX header
// child, the capture's source, target or status-property text), or drops it.
void append_unit_text(InterchangeReader& reader, std::string_view text);

}  // namespace zorva
