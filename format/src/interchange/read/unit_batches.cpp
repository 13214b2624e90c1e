// Batches of captured units, their retained-size estimate, and closing the reader.
#include "zorva/interchange/read/unit_batches.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "zorva/interchange/read/reader.hpp"
#include "zorva/model/estimate.hpp"

namespace zorva {

namespace {

constexpr std::uint64_t kCapturedRecordCharge = 208;
constexpr std::uint64_t kListSlotCharge = 48;
constexpr std::size_t kInitialBatchRoom = 256;

std::uint64_t add(std::uint64_t total, std::uint64_t more) noexcept {
  return saturating_add(total, more);
}

// Reads events until the queue holds a unit (a plural family that ends fills it at once); false
// at the end of input.
Result<bool, InterchangeError> fill_queue(InterchangeReader& reader) {
  while (reader.queue.empty()) {
    if (reader.end_of_input) return false;
    ZORVA_TRY(step_xml_event(reader));
  }
  return true;
}

}  // namespace

void InterchangeReaderDeleter::operator()(InterchangeReader* reader) const noexcept {
  std::default_delete<InterchangeReader>{}(reader);
}

InterchangeReaderPtr hold_interchange_reader(InterchangeReader reader) {
  return InterchangeReaderPtr(std::make_unique<InterchangeReader>(std::move(reader)).release());
}

std::uint64_t captured_unit_retained_size(const CapturedUnit& unit) noexcept {
  std::uint64_t size = kCapturedRecordCharge;
  size = add(size, unit.unit_id.capacity());
  size = add(size, unit.source.capacity());
  size = add(size, unit.status.capacity());
  if (unit.target) size = add(size, unit.target->capacity());
  if (unit.fragment) size = add(size, unit.fragment->capacity());
  size = add(size, saturating_mul(kListSlotCharge, unit.variants.capacity()));
  for (const auto& [locale, text] : unit.variants)
    size = add(add(size, locale.capacity()), text.capacity());
  // The map's slots: its entries and the free room of its bucket array.
  const std::uint64_t slots =
      std::max<std::uint64_t>(unit.extensions.size(), unit.extensions.bucket_count());
  size = add(size, saturating_mul(kListSlotCharge, slots));
  for (const auto& [key, value] : unit.extensions)
    size = add(add(size, key.capacity()), value.capacity());
  if (unit.unit) size = add(add(size, kUnitRecordCharge), estimate_unit_heap_bytes(*unit.unit));
  if (unit.deferred) size = add(size, deferred_conversion_retained_size(*unit.deferred));
  // What the unit shares with its neighbours is counted once per batch (SharedRetainedSize); its
  // own references to it are counted here.
  size = add(size, saturating_mul(kListSlotCharge, unit.unit_notes.capacity()));
  size = add(size, saturating_mul(kListSlotCharge, unit.shared.fields.capacity()));
  size = add(size, saturating_mul(kListSlotCharge, unit.shared_extensions.capacity()));
  return size;
}

std::uint64_t SharedRetainedSize::add(const CapturedUnit& unit) {
  std::uint64_t size = 0;
  const void* owner = unit.shared.owner.get();
  if (owner != nullptr && owner != owner_) size = saturating_add(size, unit.shared.owner_bytes);
  owner_ = owner;
  // The long texts of a file, a document or an XLIFF 2 unit stay the same from unit to unit.
  const std::size_t extensions = unit.shared_extensions.size();
  for (std::size_t i = 0; i < extensions; ++i) {
    const std::string* text = unit.shared_extensions[i].text.get();
    if (std::find(extensions_.begin(), extensions_.end(), text) != extensions_.end()) continue;
    size = saturating_add(size, saturating_add(kListSlotCharge, text->capacity()));
  }
  extensions_.resize(extensions);
  for (std::size_t i = 0; i < extensions; ++i)
    extensions_[i] = unit.shared_extensions[i].text.get();
  // The notes of one XLIFF 2 `unit` only grow from segment to segment.
  const std::size_t known = notes_.size();
  for (std::size_t i = 0; i < unit.unit_notes.size(); ++i) {
    const std::string* note = unit.unit_notes[i].get();
    if (i < known && notes_[i] == note) continue;
    size = saturating_add(size, saturating_add(kListSlotCharge, note->capacity()));
  }
  notes_.resize(unit.unit_notes.size());
  for (std::size_t i = 0; i < unit.unit_notes.size(); ++i) notes_[i] = unit.unit_notes[i].get();
  return size;
}

UnitBatch next_unit_batch(InterchangeReader& reader, std::size_t n, UnitBatchPlan plan) {
  reader.records_wanted = plan.records;
  UnitBatch batch;
  batch.units.reserve(std::min(n, kInitialBatchRoom));
  std::uint64_t estimate = 0;
  SharedRetainedSize shared;
  while (batch.units.size() < n) {
    auto filled = fill_queue(reader);
    if (!filled.ok()) {
      batch.error = std::move(filled).error();
      break;
    }
    if (!filled.value()) break;
    CapturedUnit& unit = reader.queue.front();
    // A unit read for a call without records is converted now when this call hands out Data.
    if (unit.deferred && reader.records_wanted) {
      auto converted = complete_deferred_conversion(unit);
      if (!converted.ok()) {
        reader.queue.pop_front();
        batch.error = std::move(converted).error();
        break;
      }
    }
    // Units finished while the reader was opened were read before the caller said it keeps no
    // fragments.
    if (!reader.keep_fragments) unit.fragment.reset();
    estimate = add(estimate, captured_unit_retained_size(unit));
    estimate = add(estimate, shared.add(unit));
    // It opens the next batch, where its estimate counts afresh.
    if (!batch.units.empty() && estimate > kUnitBatchByteBound) break;
    batch.units.push_back(std::move(unit));
    reader.queue.pop_front();
    if (estimate >= kUnitBatchByteBound) break;
  }
  trim_event_buffer(reader);
  batch.end = interchange_reader_drained(reader);
  return batch;
}

bool interchange_reader_drained(const InterchangeReader& reader) noexcept {
  return reader.end_of_input && reader.queue.empty();
}

void close_interchange_reader(InterchangeReaderPtr& reader, InterchangeHeader& header_copy) {
  if (!reader) return;
  InterchangeReaderPtr closing = std::move(reader);
  header_copy = std::move(closing->header);
  // Dropping `closing` releases the parser with its file, the retained context, the capture, the
  // plural family and the queue, and the unit-id registry with its temporary files.
}

}  // namespace zorva
