// The registry: the memory phase until an entry would pass its limits, then, once and for good, the
// disk table. The pieces live beside this file: memory_map (the memory phase), disk_table (the disk
// phase), slot_caches and slot_summary (what the disk table keeps in memory), positional_io (the
// file operations through the RegistryIo seam).
#include "zorva/registry/unit_id_registry.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "disk_table.hpp"
#include "memory_map.hpp"
#include "zorva/common/tempfile.hpp"

namespace zorva {

using registry_detail::create_slot_file;
using registry_detail::DiskTable;
using registry_detail::load_capacity;
using registry_detail::MemoryMap;
using registry_detail::size_overflow;
using registry_detail::Slot;

namespace {

// An entry at or above this value hands out no further suffix. The increment therefore runs only
// on smaller values and can reach this limit but not pass it.
constexpr std::uint64_t kMaxSuffix = 9223372036854775807ull;  // 2^63 - 1
// Start of the doubling in spill, so the slot counts chosen there are powers of two: 1024, 2048,
// 4096 and so on.
constexpr std::uint64_t kMinSlots = 1024;

IoError registry_unavailable() {
  return IoError::with_message(IoErrorKind::Other,
                               "unit ID registry is unavailable after an I/O failure");
}
IoError disk_table_unavailable() {
  return IoError::with_message(IoErrorKind::Other,
                               "unit ID registry disk table is unavailable after an I/O failure");
}
IoError not_registered() {
  return IoError::with_message(IoErrorKind::NotFound, "unit ID is not registered");
}
IoError suffix_overflow() {
  return registry_detail::invalid_data("unit ID suffix counter overflow");
}

}  // namespace

// A null disk means the entries live in memory. Once disk is set, memory has been emptied and
// lookups and inserts go to the table. There is no way back to the memory phase.
struct UnitIdRegistry::Impl {
  Impl(std::string dir, UnitIdRegistryLimits limits, RegistryIo& io)
      : temp_dir(std::move(dir)),
        io(io),
        memory(limits.entry_limit, limits.byte_budget),
        dirty_slot_limit(limits.dirty_slot_limit),
        summary_slot_limit(limits.summary_slot_limit) {}

  std::string temp_dir;
  // Held by reference and passed on to the disk table, so a RegistryIo given by the caller must
  // outlive the registry.
  RegistryIo& io;
  MemoryMap memory;
  std::size_t dirty_slot_limit;
  std::size_t summary_slot_limit;
  std::unique_ptr<DiskTable> disk;
  // Set only when the spill fails. Failures after that are recorded in the disk table's own flag,
  // so guard and poisoned() have to look at both.
  bool poisoned = false;

  // Runs first in the operations that read or change entries, so after an I/O failure they report
  // an error instead of an answer from incomplete data.
  Status<IoError> guard() const {
    if (poisoned) return fail(registry_unavailable());
    if (disk && disk->poisoned()) return fail(disk_table_unavailable());
    return {};
  }

  // The move from memory to disk, sized for the entries in memory plus the one being added.
  Status<IoError> spill() {
    std::uint64_t target = static_cast<std::uint64_t>(memory.size()) + 1;
    // Below 4096 the table is sized for just these entries; from there on it gets room for eight
    // times as many, so 5000 becomes 40000. The division test keeps the multiplication from
    // wrapping.
    if (target >= 4096) {
      if (target > std::numeric_limits<std::uint64_t>::max() / 8) return fail(size_overflow());
      target *= 8;
    }
    // Doubles until the load capacity covers the target. The test before each doubling stops at
    // 2^63, because one more doubling would wrap to 0.
    std::uint64_t slots = kMinSlots;
    while (load_capacity(slots) < target) {
      if (slots >= (std::uint64_t{1} << 63)) return fail(size_overflow());
      slots *= 2;
    }
    TempFile slot_file = ZORVA_TRY(create_slot_file(io, temp_dir, slots));
    TempFile key_file = ZORVA_TRY(create_anonymous_temp_file(temp_dir));
    // The table is filled as a local first. If a step fails, disk is still null and the caller
    // decides what happens to the entries in memory.
    auto table =
        std::make_unique<DiskTable>(io, temp_dir, std::move(key_file), std::move(slot_file), slots,
                                    random_hash_key(), dirty_slot_limit, summary_slot_limit);
    for (const MemoryMap::Entry& e : memory.entries())
      ZORVA_TRY(table->insert_new(memory.key_of(e), e.value));
    // Reached only when every entry has been copied. Setting disk is what switches later calls to
    // the table.
    memory.clear();
    disk = std::move(table);
    return {};
  }

  // register_unit_id, or register_or_next_suffix when `take_suffix`.
  Result<RegisterOutcome, IoError> add(std::string_view key, std::uint64_t value,
                                       bool take_suffix) {
    ZORVA_TRY(guard());
    if (!disk) {
      // find fills h for this key and insert uses it below, so no other look-up may come between
      // the two.
      std::uint64_t h = 0;
      if (MemoryMap::Entry* e = memory.find(key, h)) {
        if (!take_suffix) return RegisterOutcome{false, e->value};
        if (e->value >= kMaxSuffix) return fail(suffix_overflow());
        // Hands out the stored number and advances it: with 2 stored, the caller gets 2 and the
        // entry then holds 3.
        return RegisterOutcome{false, e->value++};
      }
      if (memory.fits(key.size())) {
        memory.insert(key, value, h);
        return RegisterOutcome{true, value};
      }
      // A failed spill ends the registry for good: the entries are dropped, the key being added is
      // not registered, and guard refuses what follows.
      if (auto spilled = spill(); !spilled.ok()) {
        poisoned = true;
        memory.clear();
        return fail(std::move(spilled).error());
      }
    }
    // Also reached right after a successful spill, so the key that did not fit in memory goes
    // straight into the table. The third argument separates the two calls: kMaxSuffix for the
    // suffix form, 0 for plain registration.
    auto outcome = disk->insert(key, value, take_suffix ? kMaxSuffix : 0);
    if (!outcome.ok()) {
      disk->poison();
      return outcome;
    }
    // An exhausted counter concerns one key only, so this error does not poison the table and
    // other keys can still be used.
    if (take_suffix && outcome->present() && outcome->value >= kMaxSuffix)
      return fail(suffix_overflow());
    return outcome;
  }
};

UnitIdRegistry::UnitIdRegistry(std::string temp_dir) : UnitIdRegistry(std::move(temp_dir), {}) {}

// A null io selects the system implementation.
UnitIdRegistry::UnitIdRegistry(std::string temp_dir, UnitIdRegistryLimits limits, RegistryIo* io)
    : impl_(std::make_unique<Impl>(std::move(temp_dir), limits,
                                   io != nullptr ? *io : system_registry_io())) {}

// The destructor and moves are defaulted here because Impl is complete only in this file. A
// moved-from registry has a null impl_ and may only be destroyed or assigned to.
UnitIdRegistry::~UnitIdRegistry() = default;
UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;

Result<RegisterOutcome, IoError> UnitIdRegistry::register_unit_id(std::string_view key,
                                                                  std::uint64_t value) {
  return impl_->add(key, value, false);
}

Result<RegisterOutcome, IoError> UnitIdRegistry::register_or_next_suffix(std::string_view key,
                                                                         std::uint64_t value) {
  return impl_->add(key, value, true);
}

Result<std::optional<std::uint64_t>, IoError> UnitIdRegistry::lookup_unit_id(std::string_view key) {
  Impl& r = *impl_;
  ZORVA_TRY(r.guard());
  if (!r.disk) {
    if (const MemoryMap::Entry* e = r.memory.find(key))
      return std::optional<std::uint64_t>(e->value);
    return std::optional<std::uint64_t>();
  }
  // Even a look-up can fail once the entries are on disk, and that failure poisons the table as a
  // failed write does.
  auto probe = r.disk->find(key, r.disk->hash(key));
  if (!probe.ok()) {
    r.disk->poison();
    return fail(std::move(probe).error());
  }
  if (!probe->found) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(probe->slot.value);
}

// Returns the stored number and leaves the next one behind, like the suffix form of add, but an
// unknown key is an error here and is not registered.
Result<std::uint64_t, IoError> UnitIdRegistry::next_unit_id_suffix(std::string_view key) {
  Impl& r = *impl_;
  ZORVA_TRY(r.guard());
  if (!r.disk) {
    MemoryMap::Entry* e = r.memory.find(key);
    if (e == nullptr) return fail(not_registered());
    if (e->value >= kMaxSuffix) return fail(suffix_overflow());
    return e->value++;
  }
  auto probe = r.disk->find(key, r.disk->hash(key));
  if (!probe.ok()) {
    r.disk->poison();
    return fail(std::move(probe).error());
  }
  if (!probe->found) return fail(not_registered());
  Slot slot = probe->slot;
  const std::uint64_t v = slot.value;
  // Tested before the write, so an exhausted counter changes nothing and leaves the registry
  // usable.
  if (v >= kMaxSuffix) return fail(suffix_overflow());
  slot.value = v + 1;
  // Rewrites the slot the probe found, with only its value changed. The number is returned only
  // after the write succeeded; otherwise the same number could be handed out twice.
  if (auto written = r.disk->write_slot(probe->index, slot); !written.ok()) {
    r.disk->poison();
    return fail(std::move(written).error());
  }
  return v;
}

bool UnitIdRegistry::on_disk() const noexcept {
  return impl_->disk != nullptr;
}

// After a failed spill memory has been cleared, so the count no longer tells how many ids were
// registered.
std::uint64_t UnitIdRegistry::size() const noexcept {
  return impl_->disk ? impl_->disk->count() : impl_->memory.size();
}

std::uint64_t UnitIdRegistry::slot_count() const noexcept {
  return impl_->disk ? impl_->disk->slots() : 0;
}

bool UnitIdRegistry::poisoned() const noexcept {
  return impl_->poisoned || (impl_->disk && impl_->disk->poisoned());
}

}  // namespace zorva
