// The registry's disk phase: an open-addressing table of 32-byte slots in an anonymous slot file,
// key bytes appended to an anonymous key file through a 64 KiB write buffer. Written slots wait in
// the write-back cache and go to the file in slot order; the slot summary answers most probes
// without a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "slot.hpp"
#include "slot_caches.hpp"
#include "slot_summary.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/keyed_hash.hpp"
#include "zorva/common/result.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva::registry_detail {

// A new anonymous slot file of `slots` vacant slots in `dir`.
Result<TempFile, IoError> create_slot_file(RegistryIo& io, const std::string& dir,
                                           std::uint64_t slots);

class DiskTable {
 public:
  struct Probe {
    bool found = false;
    std::uint64_t index = 0;
    Slot slot;
  };

  // A table of `slots` vacant slots (a power of two) in `slot_file`, keys appended to `key_file`.
  // `dir` (the directory of the slot files of later growths) must outlive the table.
  DiskTable(RegistryIo& io, const std::string& dir, TempFile key_file, TempFile slot_file,
            std::uint64_t slots, HashKey key, std::size_t dirty_slot_limit,
            std::size_t summary_slot_limit);

  // Nothing is flushed on destruction: both files have no name and vanish when closed.

  std::uint64_t slots() const noexcept { return slots_; }
  std::uint64_t count() const noexcept { return count_; }
  bool poisoned() const noexcept { return poisoned_; }
  void poison() noexcept { poisoned_ = true; }
  std::uint64_t hash(std::string_view key) { return io_.hash(hash_key_, key); }

  // Probes for `key`: Found with its slot, or the vacant slot where it would go.
  Result<Probe, IoError> find(std::string_view key, std::uint64_t h);

  // First vacant slot from the key's home position, without comparing keys.
  Result<std::uint64_t, IoError> vacant_slot(std::uint64_t h);

  // Inserts a key that is absent from the table, growing the table first when it would pass 70%.
  // Used by the move to disk, where the keys are known to be distinct.
  Status<IoError> insert_new(std::string_view key, std::uint64_t value);

  // The disk phase of register_unit_id. A present key whose value is below `bump_below` has its
  // value raised by one (the outcome still gives the value found).
  Result<RegisterOutcome, IoError> insert(std::string_view key, std::uint64_t value,
                                          std::uint64_t bump_below = 0);

  // Writes one slot. It goes to the write-back cache; when the cache is full, every slot held there
  // is written to the slot file first, and a failure of that flush is this write's failure.
  Status<IoError> write_slot(std::uint64_t index, const Slot& slot);

 private:
  class SlotReader;

  // Allocates what the next slot write may need (room in the cache, the flush buffer), so that an
  // allocation failure is met before the table changes.
  void reserve_write();
  bool needs_growth() const noexcept;
  Status<IoError> read_slots(int fd, std::uint64_t index, Slot* out, std::uint64_t n);
  // Writes every slot of the write-back cache to the slot file, in slot order.
  Status<IoError> flush_slots();
  // Compares the stored key at `offset` with `key`.
  Result<bool, IoError> stored_key_equals(std::uint64_t offset, std::string_view key);
  // Writes the key write buffer to the key file.
  Status<IoError> flush();
  Status<IoError> append(std::uint64_t index, std::uint64_t h, std::string_view key,
                         std::uint64_t value);
  // Doubles the slot count into a new slot file.
  Status<IoError> grow();

  RegistryIo& io_;
  const std::string& dir_;
  TempFile key_file_;
  TempFile slot_file_;
  std::vector<unsigned char> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t flushed_ = 0;          // key bytes on file
  std::uint64_t key_bytes_ = 0;        // key bytes appended, flushed or not
  std::vector<unsigned char> window_;  // key file bytes from window_at_, read for comparisons
  std::uint64_t window_at_ = 0;
  HashKey hash_key_;
  std::uint64_t slots_;
  std::uint64_t count_ = 0;
  bool poisoned_ = false;
  DirtySlots dirty_;        // written slots not yet on file
  std::vector<Slot> span_;  // flush buffer of kSpanSlots slots, allocated with the first write
  SlotSummary summary_;     // vacancy and hash fingerprints of the first slots
};

}  // namespace zorva::registry_detail
