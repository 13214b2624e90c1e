// Fuzzes the streaming XLIFF/TMX reader over whole documents: the first byte chooses the document
// kind, the read mode, a requested target language, whether fragments are kept, the batch size and
// whether every other batch is read without records (as read_batch reads); the rest is the
// document. Every batch holds at most the units asked for, unit ids are unique, statuses are
// canonical words, exactly the complex units carry a converted unit (or, in a batch without
// records, one deferred, which converts later), fragments come only with complex units while they
// are kept and parse as a zorva-fragment element, and a drained reader keeps answering with empty
// final batches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "zorva/interchange/read/reader.hpp"
#include "zorva/interchange/read/unit_batches.hpp"
#include "zorva/xml/byte_source.hpp"

namespace {

using namespace zorva;

void check(bool condition) {
  if (!condition) std::abort();
}

bool canonical_status(std::string_view status) {
  for (std::string_view word :
       {"new", "draft", "translated", "reviewed", "approved", "rejected", "unknown"})
    if (status == word) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool xliff = flags & 1;
  const ReadMode mode = ReadMode((flags >> 1) % 3);
  const bool keep_fragments = flags & 8;
  OptString target;
  if (flags & 16) target = "de";
  const std::size_t n = (flags & 32) ? 1 : 64;
  const bool alternate_plans = flags & 64;

  auto opened = start_interchange_reader(BudgetedByteSource::over_bytes(doc), xliff, std::nullopt,
                                         target, mode, false, "/tmp");
  if (!opened.ok()) return 0;
  InterchangeReaderPtr reader = hold_interchange_reader(std::move(opened).value());
  reader->keep_fragments = keep_fragments;
  std::set<std::string> ids;
  for (std::size_t round = 0;; ++round) {
    const UnitBatchPlan plan{.records = !(alternate_plans && round % 2 == 0)};
    UnitBatch batch = next_unit_batch(*reader, n, plan);
    check(batch.units.size() <= n);
    for (const CapturedUnit& unit : batch.units) {
      check(ids.insert(unit.unit_id).second);
      check(canonical_status(unit.status));
      check(!(unit.unit.has_value() && unit.deferred));
      check(!unit.deferred || !plan.records);
      check(unit.complex == (unit.unit.has_value() || unit.deferred != nullptr));
      if (unit.deferred) {
        CapturedUnit converted = unit;
        if (complete_deferred_conversion(converted).ok())
          check(converted.unit.has_value() && !converted.deferred);
        else
          check(!converted.unit.has_value() && converted.deferred);
      }
      // Shared ancestor texts have their places in the unit, which nothing wrote to since.
      for (const SharedText& field : unit.shared.fields) {
        check(unit.unit.has_value() && unit.shared.owner != nullptr && field.text != nullptr);
        if (field.place == SharedText::Place::ExtensionValue)
          check(field.index < unit.unit->extensions.entries.size() &&
                unit.unit->extensions.entries[field.index].first.starts_with("xliff.") &&
                unit.unit->extensions.entries[field.index].second.empty());
        else
          check(field.index < unit.unit->comments.size() &&
                unit.unit->comments[field.index].context.empty());
      }
      check(!unit.fragment || (unit.complex && keep_fragments));
      if (unit.complex && keep_fragments) {
        check(unit.fragment.has_value());
        check(unit.fragment->starts_with("<zorva-fragment"));
        check(unit.fragment->ends_with("</zorva-fragment>"));
      }
      if (!xliff && !target) check(!unit.target);
    }
    if (batch.error) {
      check(!batch.end);
      break;
    }
    if (batch.end) {
      UnitBatch after = next_unit_batch(*reader, n);
      check(after.units.empty() && after.end && !after.error);
      break;
    }
    check(!batch.units.empty());
  }
  InterchangeHeader header;
  close_interchange_reader(reader, header);
  check(!reader);
  return 0;
}
