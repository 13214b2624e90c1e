// The three routes of convert_interchange: PO entries into the PO-entry
// writers, the streaming reader into the PO converter, and the streaming reader
// into the XLIFF/TMX writer (or a byte copy of a file that already has the
// requested languages).
#include <sys/stat.h>

#include <utility>

#include "zorva/convert/convert.hpp"
#include "zorva/convert/interchange_to_po.hpp"
#include "zorva/convert/po_props.hpp"
#include "zorva/convert/po_to_interchange.hpp"
#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/interchange/write/writer.hpp"
#include "zorva/po/reader.hpp"

namespace zorva {
namespace {

using Count = std::optional<std::uint64_t>;

constexpr std::size_t kConvertBatch = 256;

// Whether a kept entry of the PO file at `path` has a translation that TMX output would carry. The
// file is read through once more, entry by entry; only a regular file can be read twice.
Result<bool, InterchangeError> po_file_has_target(std::string_view path, PoImportMode mode) {
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  auto input = BufferedReader::open(path);
  if (!input.ok()) return fail(InterchangeError::io(std::move(input).error()));
  PoLexer lexer(std::string(path), std::move(input).value());
  while (true) {
    const std::optional<PoEntry> entry = ZORVA_TRY(lexer.next_entry());
    if (!entry) return false;
    if (is_po_message(*entry) && po_entry_has_target(*entry, mode)) return true;
  }
}

// PO to XLIFF 1.2 or TMX 1.4: entries are read one by one and written at once.
Result<Count, InterchangeError> po_to_interchange(const ConvertPlan& plan, const ConvertJob& job) {
  PoFileReader po = ZORVA_TRY(open_po_file(job.source_path, job.source_language,
                                           job.target_language, plan.po_mode, job.temp_dir));
  // The source path is the XLIFF `original`.
  ZORVA_TRY(check_po_header_xml(
      po.header, po.document.source_locale, po.document.target_locale,
      plan.output_xliff ? std::optional<std::string_view>(job.source_path) : std::nullopt));

  // TMX without a target locale cannot hold translations: a catalog that has some is refused
  // before the target is created (the writer refuses them too, for input that cannot be read
  // twice).
  if (!plan.output_xliff && !has_target_locale(po.document.target_locale) &&
      ZORVA_TRY(po_file_has_target(job.source_path, po.mode)))
    return fail(tmx_target_locale_missing());

  ZORVA_TRY(check_output_is_not_input(job.source_path, job.target_path));
  auto created = BufferedWriter::create(job.target_path);
  if (!created.ok()) return fail(InterchangeError::io(std::move(created).error()));
  XmlOutput xml(std::move(created).value());
  const InterchangeKind kind =
      plan.output_xliff ? InterchangeKind::Xliff12 : InterchangeKind::Tmx14;
  xml.declaration();
  if (plan.output_xliff)
    ZORVA_TRY(write_po_xliff_header(xml, job.source_path, po.header, po.document));
  else
    ZORVA_TRY(write_po_tmx_header(xml, po.header, po.document));

  std::uint64_t count = 0;
  std::optional<PoEntry> entry = std::move(po.pending);
  po.pending.reset();
  if (!entry) entry = ZORVA_TRY(po.lexer.next_entry());
  while (entry) {
    if (is_po_message(*entry)) {
      const std::uint64_t index = po.kept_entries++;
      ZORVA_TRY(check_po_file_entry_xml(*entry, job.source_path));
      const std::uint64_t written =
          plan.output_xliff
              ? ZORVA_TRY(write_po_xliff_unit(xml, *entry, index, po.mode))
              : ZORVA_TRY(write_po_tmx_unit(xml, *entry, index, po.document, po.mode));
      count += written;
    }
    entry = ZORVA_TRY(po.lexer.next_entry());
  }
  ZORVA_TRY(write_po_interchange_end(xml, kind));
  ZORVA_TRY(xml.finish());
  return Count(count);
}

// The tests that make a conversion decline: no source locale, two or more
// target locales, or no target locale while the formats differ.
bool declines(const InterchangeHeader& header, const ConvertPlan& plan) {
  return !header.source_locale || header.target_locales.size() >= 2 ||
         (!header.target_locale && plan.input_xliff != plan.output_xliff);
}

// Reads the source through with every check of strict markup, counting its
// units. Then the languages of its header decide whether a byte copy answers
// the job.
Result<Count, InterchangeError> copy_when_unchanged(const ConvertPlan& plan,
                                                    const ConvertJob& job) {
  InterchangeReader reader =
      ZORVA_TRY(open_interchange_reader(job.source_path, plan.input_xliff, std::nullopt,
                                        std::nullopt, ReadMode::Full, true, job.temp_dir));
  reader.convert_units = false;  // only counted
  std::uint64_t count = 0;
  while (true) {
    UnitBatch batch = next_unit_batch(reader, kConvertBatch);
    if (batch.error) return fail(std::move(*batch.error));
    if (batch.units.empty()) break;
    count += batch.units.size();
  }
  if (!languages_agree(reader.header.source_locale, reader.header.target_locales,
                       job.source_language, job.target_language))
    return Count();
  auto copied = copy_file_contents(job.source_path, job.target_path);
  if (!copied.ok()) return fail(InterchangeError::io(std::move(copied).error()));
  return Count(count);
}

// The data type of the XLIFF `file` written: that of the first unit of an XLIFF
// input when it names one, else "plaintext"; TMX output has none.
std::string output_data_type(const InterchangeReader& reader, const ConvertPlan& plan) {
  if (!plan.output_xliff) return std::string();
  if (plan.input_xliff) {
    const CapturedExtensions* first = nullptr;
    const std::vector<SharedExtension>* shared = nullptr;
    if (!reader.queue.empty()) {
      first = &reader.queue.front().extensions;
      shared = &reader.queue.front().shared_extensions;
    } else if (reader.capture) {
      first = &reader.capture->extensions;
      shared = &reader.capture->shared_extensions;
    }
    if (first != nullptr) {
      const auto found = first->find("data_type");
      if (found != first->end()) return found->second;
      for (const SharedExtension& extension : *shared)
        if (extension.key == "data_type") return *extension.text;
    }
  }
  return "plaintext";
}

// XLIFF or TMX to XLIFF 1.2 or TMX 1.4.
Result<Count, InterchangeError> interchange_to_interchange(const ConvertPlan& plan,
                                                           const ConvertJob& job) {
  const ReadMode mode = static_cast<ReadMode>(plan.read_mode);
  if (job.copy_if_same && plan.input_xliff == plan.output_xliff && mode == ReadMode::Full) {
    Count copied = ZORVA_TRY(copy_when_unchanged(plan, job));
    if (copied) return copied;
  }
  InterchangeReader reader =
      ZORVA_TRY(open_interchange_reader(job.source_path, plan.input_xliff, job.source_language,
                                        job.target_language, mode, false, job.temp_dir));
  reader.convert_units = false;  // a complex unit declines the conversion
  const DocumentHeader header = to_document_header(reader.header);
  if (declines(reader.header, plan)) return Count();
  const std::string data_type = output_data_type(reader, plan);

  ZORVA_TRY(check_output_is_not_input(job.source_path, job.target_path));
  auto created = BufferedWriter::create(job.target_path);
  if (!created.ok()) return fail(InterchangeError::io(std::move(created).error()));
  InterchangeWriter writer = ZORVA_TRY(write_interchange_header(
      std::move(created).value(),
      plan.output_xliff ? InterchangeKind::Xliff12 : InterchangeKind::Tmx14, header, data_type));
  std::uint64_t count = 0;
  while (true) {
    UnitBatch batch = next_unit_batch(reader, kConvertBatch);
    if (batch.error) return fail(std::move(*batch.error));
    if (batch.units.empty()) break;
    if (declines(reader.header, plan)) return Count();
    for (const CapturedUnit& unit : batch.units) {
      if (unit.complex) return Count();
      ZORVA_TRY(write_interchange_unit(writer, unit, plan.input_xliff, header));
      ++count;
    }
  }
  ZORVA_TRY(finish_interchange_output(std::move(writer)));
  return Count(count);
}

}  // namespace

Result<std::optional<std::uint64_t>, InterchangeError> convert_interchange_files(
    const ConvertPlan& plan, const ConvertJob& job) {
  switch (plan.route) {
    case ConvertRoute::Decline:
      return Count();
    case ConvertRoute::PoToInterchange:
      return po_to_interchange(plan, job);
    case ConvertRoute::InterchangeToPo: {
      const std::uint64_t count = ZORVA_TRY(convert_interchange_to_po(
          job.source_path, job.target_path, plan.input_xliff, job.source_language,
          job.target_language, static_cast<ReadMode>(plan.read_mode), job.temp_dir));
      return Count(count);
    }
    case ConvertRoute::InterchangeToInterchange:
      return interchange_to_interchange(plan, job);
  }
  return Count();
}

}  // namespace zorva
