// Units back into PO entries: the inverse of reading entries into units. The units of one entry
// (one per plural form, or several sharing a "po_entry_index") merge into one PoEntry; its msgid,
// msgctxt, msgid_plural, flags, references and previous lines come back from the extensions the
// reader left (or from the unit id, the source text and the comments for units that never came
// from PO); targets land in msgstr or msgstr[N]; a draft unit flags its entry "fuzzy"; and the
// unit-id marker comment is added wherever the entry does not give the unit id back by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/large_array.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/po/entry.hpp"

namespace zorva {

// The entries of a whole document, held in one array that may take many MiB.
using PoEntryList = LargeVector<PoEntry>;

// The entries of `units` (document order; consumed, each unit released once merged), one per entry
// key, in the order each key first occurs among the kept units. `target_locale` chooses among a
// unit's targets; only mode TargetAsSource changes anything (the unit id becomes the msgid); with
// `nplurals`, plural forms at or beyond it are dropped. The entry keys live in a UnitIdRegistry
// whose disk phase uses `temp_dir`; its I/O failure is the only error. With `entry_unit_ids`, the
// id of the first unit of each entry is appended to it, in entry order.
Result<PoEntryList, InterchangeError> build_po_entries(
    std::vector<UnitEntry> units, const std::optional<std::string>& target_locale,
    PoImportMode mode, std::optional<std::uint32_t> nplurals, std::string temp_dir,
    std::vector<std::string>* entry_unit_ids = nullptr);

// build_po_entries fed one unit at a time, so that a caller converting a document need not hold
// all of its units at once: `add` merges each unit (in document order) into its entry and
// releases it, `finish` hands the entries over. The same arguments mean the same as there.
class PoEntryBuilder {
 public:
  PoEntryBuilder(std::optional<std::string> target_locale, PoImportMode mode,
                 std::optional<std::uint32_t> nplurals, std::string temp_dir,
                 std::vector<std::string>* entry_unit_ids = nullptr);
  PoEntryBuilder(PoEntryBuilder&&) noexcept;
  PoEntryBuilder& operator=(PoEntryBuilder&&) noexcept;
  ~PoEntryBuilder();

  // Room for the entries of `units` units (at most one each), made once instead of growing.
  void reserve(std::size_t units);
  // Fails only when the entry registry fails; the builder is not used after that.
  Status<InterchangeError> add(UnitEntry unit);
  // The entries, one per entry key, in the order each key first occurred among the kept units.
  Result<PoEntryList, InterchangeError> finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// N when `id` ends with "[N]": the suffix starts at the last '[', which is not the first character;
// N is one or more ASCII digits after an optional single '+', within 32 bits.
std::optional<std::uint32_t> plural_index_suffix(std::string_view id) noexcept;

// An unsigned 32-bit decimal: one or more ASCII digits after an optional single '+'.
std::optional<std::uint32_t> parse_po_u32(std::string_view text) noexcept;

// The comma-separated pieces of a flags text, each trimmed of White_Space, without empty pieces and
// pieces equal to "fuzzy", in order.
std::vector<std::string> flags_without_fuzzy(std::string_view text);

// An entry that holds plural forms but no msgid_plural (a lone first form) is written in the
// singular layout, so its form 0 becomes its msgstr: the translation stays with it.
void settle_lone_plural_form(PoEntry& entry);

// Appends `text` unless `list` already holds a byte-equal text.
void push_unique_text(std::vector<std::string>& list, std::string_view text);

}  // namespace zorva
