// XLIFF and TMX to PO: the streaming reader drained batch by batch into the
// entry assembly.
#include <utility>

#include "zorva/convert/convert.hpp"
#include "zorva/convert/interchange_to_po.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/model/locale.hpp"

namespace zorva {

// Picks the translation for one unit: its own target first, then the variant whose normalized tag
// equals the header's target locale. An empty result means there is no translation, which is not
// an error.
Result<std::optional<std::string>, InterchangeError> select_po_target(
    const CapturedUnit& unit, const InterchangeHeader& header) {
  if (unit.target) return std::optional<std::string>(*unit.target);
  if (header.target_locale) {
    const std::string wanted = normalize_locale_tag(std::string_view(*header.target_locale));
    for (const auto& [locale, text] : unit.variants)
      if (normalize_locale_tag(std::string_view(locale)) == wanted)
        return std::optional<std::string>(text);
    // With a target locale set, no other variant is used in its place, even if it is the only one.
    return std::optional<std::string>();
  }
  if (unit.variants.empty()) return std::optional<std::string>();
  if (unit.variants.size() == 1) return std::optional<std::string>(unit.variants.front().second);
  // Without a target locale a single variant is unambiguous, but several would force a guess, so
  // the conversion fails.
  return fail(InterchangeError::message("translation unit " + unit.unit_id +
                                        " has multiple targets; select a target locale for PO "
                                        "export"));
}

// Streams the source through the reader into the assembler and returns the number of entries
// written, the header entry not counted.
Result<std::uint64_t, InterchangeError> convert_interchange_to_po(
    std::string_view source_path, std::string_view target_path, bool is_xliff,
    std::optional<std::string> source_language, std::optional<std::string> target_language,
    ReadMode mode, std::string temp_dir) {
  InterchangeReader reader =
      ZORVA_TRY(open_interchange_reader(source_path, is_xliff, std::move(source_language),
                                        std::move(target_language), mode, false, temp_dir));
  // The PO fields of a complex unit come from its fragment.
  reader.convert_units = false;
  std::optional<XliffPoHeaderProperties> properties;
  if (is_xliff) properties = ZORVA_TRY(read_xliff_po_header(source_path));
  // Returns a pointer into the reader's own map, or null for a missing key, so the result is good
  // only while that map is unchanged.
  const HeaderExtensionLookup reader_extension = [&](std::string_view key) -> const std::string* {
    const auto found = reader.header.extensions.find(std::string(key));
    return found == reader.header.extensions.end() ? nullptr : &found->second;
  };
  PoHeader header = ZORVA_TRY(
      initial_conversion_po_header(reader_extension, properties ? &*properties : nullptr));
  properties.reset();

  // Has to come before the output is created, because the reader is still drawing on the source
  // file.
  ZORVA_TRY(check_output_is_not_input(source_path, target_path));
  auto created = BufferedWriter::create(target_path);
  if (!created.ok()) return fail(InterchangeError::io(std::move(created).error()));
  // An early return drops the output, which leaves the target as it was.
  BufferedWriter output = std::move(created).value();
  PoEntryAssembler assembler(std::move(header), output, std::move(temp_dir));

  while (true) {
    UnitBatch batch = next_unit_batch(reader, 256);
    // The error is looked at before the units, so units delivered along with an error are not
    // converted. An empty batch without an error is the end of the input.
    if (batch.error) return fail(std::move(*batch.error));
    if (batch.units.empty()) break;
    for (CapturedUnit& unit : batch.units) {
      PoUnitFields fields;
      if (unit.fragment) fields = ZORVA_TRY(read_po_unit_fields(*unit.fragment));
      // Header units feed the header and produce no entry; their pairs come from the target text,
      // or from the source when there is no target.
      if (fields.domain_header) {
        std::optional<std::string> target = ZORVA_TRY(select_po_target(unit, reader.header));
        ZORVA_TRY(assembler.header_unit(std::move(fields), target ? *target : unit.source));
        continue;
      }
      // The first ordinary unit fixes the header in the output; for the units after it this call
      // does nothing.
      ZORVA_TRY(assembler.ensure_header(reader.header.target_locale));
      std::optional<std::string> target = ZORVA_TRY(select_po_target(unit, reader.header));
      PoUnitText text{unit.unit_id, unit.source, unit.status, captured_extension(unit, "unit_id"),
                      std::move(target)};
      ZORVA_TRY(assembler.unit(std::move(fields), std::move(text)));
    }
  }
  // Writes the entry still open, so it must run before the output is closed.
  ZORVA_TRY(assembler.finish(reader.header.target_locale));
  // Closing can fail as well, so success is returned only after its result is checked.
  auto closed = output.close();
  if (!closed.ok()) return fail(InterchangeError::io(std::move(closed).error()));
  return assembler.entries_written();
}

}  // namespace zorva
