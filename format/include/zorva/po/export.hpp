// Writing a document as a gettext PO file: the header entry built from the document extensions,
// then one entry per merged group of units, through one 64 KiB buffered output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/po/entry.hpp"
#include "zorva/po/export_entries.hpp"

namespace zorva {

// Everything the export needs, as native copies taken from the Python document.
struct ExportPoJob {
  std::string target_path;
  std::string source_locale;     // required of the document, not otherwise used
  std::vector<UnitEntry> units;  // document order, domain-header units left out
  std::optional<std::string> target_locale;
  ExtensionMap extensions;                 // with every domain-header unit folded in
  PoImportMode mode = PoImportMode::Auto;  // as given; only TargetAsSource changes anything
  std::string temp_dir;                    // for the entry registry's disk phase
};

// Builds the header and the entries, then creates or truncates the target and writes them. Returns
// the number of entries written after the header entry. A failure while building leaves the file
// system untouched; a failure after the target was created leaves the partial file in place.
Result<std::uint64_t, InterchangeError> write_po_file(ExportPoJob job);

// write_po_file fed one unit at a time, so that the caller need not hold every unit of the
// document at once: `start` builds the header from the job (whose `units` it ignores), `add` takes
// the units in document order (domain-header units left out) and merges each into its entry,
// `finish` creates the target and writes. Each step fails as the same step of write_po_file.
class PoFileExport {
 public:
  static Result<PoFileExport, InterchangeError> start(ExportPoJob job);
  // Room for the entries of `units` units; see PoEntryBuilder::reserve.
  void reserve(std::size_t units) { builder_.reserve(units); }
  Status<InterchangeError> add(UnitEntry unit) { return builder_.add(std::move(unit)); }
  Result<std::uint64_t, InterchangeError> finish() &&;

 private:
  PoFileExport(std::string target_path, PoHeader header, PoEntryBuilder builder) noexcept
      : target_path_(std::move(target_path)),
        header_(std::move(header)),
        builder_(std::move(builder)) {}

  std::string target_path_;
  PoHeader header_;
  PoEntryBuilder builder_;
};

}  // namespace zorva
