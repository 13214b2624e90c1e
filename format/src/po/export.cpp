// Writing a document as a gettext PO file.
#include "zorva/po/export.hpp"

#include <utility>

#include "zorva/common/file.hpp"
#include "zorva/po/export_entries.hpp"
#include "zorva/po/export_header.hpp"
#include "zorva/po/writer.hpp"

namespace zorva {
namespace {

// Writes the header entry and every entry, then completes the output. After a failure the output
// is discarded (a regular-file target stays as it was) and the first error is the one reported.
Status<InterchangeError> write_po_text(BufferedWriter& output, const PoHeader& header,
                                       const PoEntryList& entries) {
  PoTextWriter writer(output);
  Status<InterchangeError> status = writer.write_header_entry(header);
  for (std::size_t i = 0; status.ok() && i < entries.size(); ++i)
    status = writer.write_entry(entries[i]);
  if (!status.ok()) {
    (void)output.discard();
    return status;
  }
  auto closed = output.close();
  if (!closed) return fail(InterchangeError::io(std::move(closed).error()));
  return {};
}

}  // namespace

Result<PoFileExport, InterchangeError> PoFileExport::start(ExportPoJob job) {
  PoHeader header = ZORVA_TRY(build_po_header(job.extensions, job.target_locale));
  const std::optional<std::uint32_t> nplurals = po_nplurals(header.fields);
  PoEntryBuilder builder(std::move(job.target_locale), job.mode, nplurals, std::move(job.temp_dir));
  return PoFileExport(std::move(job.target_path), std::move(header), std::move(builder));
}

Result<std::uint64_t, InterchangeError> PoFileExport::finish() && {
  const PoEntryList entries = ZORVA_TRY(std::move(builder_).finish());
  auto created = BufferedWriter::create(target_path_);
  if (!created) return fail(InterchangeError::io(std::move(created).error()));
  ZORVA_TRY(write_po_text(created.value(), header_, entries));
  return std::uint64_t(entries.size());
}

Result<std::uint64_t, InterchangeError> write_po_file(ExportPoJob job) {
  std::vector<UnitEntry> units = std::move(job.units);
  PoFileExport exporter = ZORVA_TRY(PoFileExport::start(std::move(job)));
  exporter.reserve(units.size());
  for (UnitEntry& unit : units) ZORVA_TRY(exporter.add(std::exchange(unit, UnitEntry{})));
  return std::move(exporter).finish();
}

}  // namespace zorva
