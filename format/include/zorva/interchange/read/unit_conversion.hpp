// Full-fidelity conversion of a complex XLIFF 1.2 / XLIFF 2 / TMX 1.4 unit into a complete
// interchange unit. When a complex unit ends, unit completion hands its retained subtree and its
// retained ancestors here; the result fills every field of Data the three formats can carry:
// source, target and targets per locale, inline markup as tag maps and parts, status, usage data,
// comments, neighbouring-unit contexts, the gettext plural and extensions that keep every
// attribute, note, property and module the model has no field for.
//
// Everything here runs on the reading thread with the interpreter lock released, reads only its
// arguments and allocates; it never touches the input. The only failure is the unit's 64 MiB
// expanded-data budget ("XML expanded semantic data exceeds 64 MiB"), which is charged before the
// data it stands for is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/interchange/read/shared_text.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

struct RetainedElement;              // zorva/interchange/read/retained_context.hpp
enum class ReadMode : std::uint8_t;  // zorva/interchange/read/reader.hpp: full 0, text 1,
                                     // text_status 2

// The unit's expanded-data budget (kExpandedDataBudget,
// zorva/interchange/read/retained_subtree.hpp) is charged for serialised notes, modules, contexts,
// TMX source metadata and inline markup.

// Converts a complex unit.
//   ancestors        the retained elements enclosing the unit, outermost first, with the children
//                    that have ended inside them (file headers, notes, originalData, ...)
//   unit_element     the unit with its whole subtree: XLIFF 1.2 `trans-unit`, XLIFF 2 `segment`
//                    or `ignorable`, TMX `tu`
//   is_xliff         XLIFF (1.2 or 2) rather than TMX
//   source_language  TMX only: the requested source locale, else the header's, else ""
//   target_language  TMX: the requested target locale; XLIFF: the open file's target language;
//                    absent when there is none
//   mode             TMX only: full, text or text_status
Result<Data, InterchangeError> convert_captured_unit(
    std::span<const RetainedElement> ancestors, const RetainedElement& unit_element, bool is_xliff,
    std::string_view source_language, const std::optional<std::string>& target_language,
    ReadMode mode);

// What the ancestors of a complex XLIFF unit give its conversion (their attributes, notes, modules,
// original data, and the expanded-data budget these take), converted once and shared by every unit
// under the same ancestors.
struct AncestorConversion;

// Converts the ancestors' share. Fails only when it does not fit the expanded-data budget. TMX
// units take nothing from their ancestors but namespace declarations: the result is then empty.
Result<std::shared_ptr<const AncestorConversion>, InterchangeError> convert_unit_ancestors(
    std::span<const RetainedElement> ancestors, bool is_xliff);

// What each unit converted over the ancestors' share receives from them, by the estimated sizes
// of the records (zorva/model/estimate.hpp): per extension kPairCharge and its texts, per comment
// kCommentCharge, its texts and its extensions; a text held once in shared storage counts as
// nothing.
std::uint64_t ancestor_conversion_inherited_bytes(const AncestorConversion& converted) noexcept;

// The namespace declarations of a unit's ancestors (a name declared again keeps its place and takes
// the later URI), collected once and shared by every unit under the same ancestors, and the same
// declarations as the attributes that open a zorva-fragment.
struct AncestorScope;

std::shared_ptr<const AncestorScope> collect_ancestor_scope(
    std::span<const RetainedElement> ancestors);

// ` name="escaped URI"` for each declaration, in order.
const std::string& ancestor_fragment_declarations(const AncestorScope& scope) noexcept;

// convert_captured_unit over ancestors converted before (null: ancestors that give nothing). The
// ancestors' texts longer than kSharedTextMinBytes stay in `converted_ancestors`: their places in
// the result hold empty strings and are listed in `shared`, which keeps the storage alive.
// fill_shared_texts turns the result into exactly what convert_captured_unit gives.
Result<Data, InterchangeError> convert_captured_unit(
    const std::shared_ptr<const AncestorConversion>& converted_ancestors,
    std::span<const RetainedElement> ancestors, const RetainedElement& unit_element, bool is_xliff,
    std::string_view source_language, const std::optional<std::string>& target_language,
    ReadMode mode, SharedTexts& shared);

// The same over the ancestors' namespace scope collected before (collect_ancestor_scope of the
// same ancestors), so that a unit costs its own declarations only.
Result<Data, InterchangeError> convert_captured_unit(
    const std::shared_ptr<const AncestorConversion>& converted_ancestors,
    const AncestorScope& ancestor_scope, const RetainedElement& unit_element, bool is_xliff,
    std::string_view source_language, const std::optional<std::string>& target_language,
    ReadMode mode, SharedTexts& shared);

// ---- The pieces of the conversion, for its tests and for other readers of retained XML.

// The last step of both branches: the gettext Plural from "po_msgid_plural" and "gettext_index";
// a "flags" extension listing fuzzy makes the unit draft; extracted comments take the unit's
// "po_msgctxt" as their context key.
void finalize_po_unit(Data& unit);

// TMX: the attributes (usage data, creationid), `prop` and `note` children of a `tu` or `tuv`
// element into `unit` (status, meta, comments with origin and context key, adjacent contexts,
// extensions). Never fails.
void read_tmx_unit_fields(const RetainedElement& element, Data& unit, ReadMode mode);

// XLIFF: one retained element that is neither segment content nor `originalData` (a note, a
// notes / prop-group / context-group container, a context, or any module element such as a file
// `header` or `alt-trans`) into comments and extensions of `unit`. Serialised elements are charged
// to `budget`; fails only when one does not fit.
Status<InterchangeError> read_xliff_notes(const RetainedElement& element, Data& unit,
                                          std::uint64_t& budget);

// The extension key of an "x-po-" TMX prop type or XLIFF context-type (exact, lowercase): po_msgid,
// po_msgid_plural, po_msgctxt, flags, references, po_previous, po_entry_index, gettext_index.
std::optional<std::string_view> po_property_key(std::string_view type) noexcept;

// Rank of a status word: new 1, rejected 2, draft 3, translated 4, reviewed 5, approved 6, else 0.
unsigned status_rank(std::string_view word) noexcept;

// False only for a comment whose context is in `contexts` and that has no "po_comment_kind"
// extension.
bool comment_survives_dedupe(const std::unordered_set<std::string_view>& contexts,
                             const Comment& comment);

}  // namespace zorva
