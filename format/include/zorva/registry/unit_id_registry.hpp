// UnitIdRegistry: a set of byte-string keys (unit ids and other names that must be unique within
// one scope), each with a 64-bit value. One call both tests a key and records it.
//
// The registry keeps its entries in memory up to 16384 entries and 2 MiB of key bytes, then moves
// them once and for good into an on-disk open-addressing hash table held in two anonymous temporary
// files (a key file of appended key bytes and a slot file of 32-byte slots). From then on the keys,
// their values and the slots live in the files; memory holds a bounded write-back cache of written
// slots (at most kUnitIdDirtySlotLimit, 3 MiB, reserved whole on the first write), a few fixed
// buffers (the 64 KiB key write buffer, a 256 KiB flush buffer, 320 KiB while the table grows), and
// a summary of the table that grows with it: a byte per slot (vacant, or a fingerprint of the
// stored hash), so that registering a new key reads no slot except where a fingerprint matches by
// chance (about one probed slot in 255). The first table has eight times the slots of the keys
// moved (256 KiB of summary after a full memory phase); past that the table doubles at 70% full, so
// the summary takes 1.5 to 2.9 bytes per key (2 MiB for a million keys), and a growth frees the old
// summary before it builds the new. Written slots leave the cache in slot order, in stretches of up
// to 256 KiB.
//
// After any failed disk operation the registry refuses all further work; "unit ID is not
// registered" and "unit ID suffix counter overflow" leave it usable.
//
// The registry never reads the environment: its owner passes the temporary directory, read with the
// interpreter lock held (see zorva::system_temp_dir in zorva/common/tempfile.hpp). It takes no lock
// and is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/keyed_hash.hpp"
#include "zorva/common/result.hpp"

namespace zorva {

// Every registry in the system is created with these limits.
inline constexpr std::size_t kUnitIdEntryLimit = 16384;
inline constexpr std::uint64_t kUnitIdByteBudget = 2097152;
// Slots of the disk table held in memory as written but not yet on file (the write-back cache in
// front of the slot file). 65536 of them take about 3.1 MiB.
inline constexpr std::size_t kUnitIdDirtySlotLimit = 65536;
// Slots of the disk table summarised in memory, a byte each: all of them.
inline constexpr std::size_t kUnitIdSummarySlotLimit = std::numeric_limits<std::size_t>::max();

// Outcome of register_unit_id: the key was new and is now stored with the given value (inserted),
// or it was already present and `value` is the value stored when it was first registered.
struct RegisterOutcome {
  bool inserted = false;
  std::uint64_t value = 0;

  bool present() const noexcept { return !inserted; }
};

// The file operations of the disk phase, as a seam for tests (failure injection, forced hash
// collisions). Each returns what the system call returns (-1 with errno set on failure). The
// default (`system_registry_io()`) calls the system directly. An implementation must outlive every
// registry that uses it.
class RegistryIo {
 public:
  virtual ~RegistryIo() = default;
  virtual ssize_t pread(int fd, void* buf, std::size_t count, off_t offset);
  virtual ssize_t pwrite(int fd, const void* buf, std::size_t count, off_t offset);
  virtual int ftruncate(int fd, off_t length);
  // Hash of a key in the disk table; the default is keyed_hash.
  virtual std::uint64_t hash(const HashKey& key, std::string_view bytes);
};

// The stateless system implementation.
RegistryIo& system_registry_io() noexcept;

struct UnitIdRegistryLimits {
  std::size_t entry_limit = kUnitIdEntryLimit;
  std::uint64_t byte_budget = kUnitIdByteBudget;
  // Largest number of written slots kept in memory before they are written to the slot file
  // (at least 1). Only tests change it, to reach the write-back paths with few keys.
  std::size_t dirty_slot_limit = kUnitIdDirtySlotLimit;
  // Largest number of slots summarised in memory (0: none, every probe reads the slot file). Only
  // tests change it, to reach the reads of slots past the summary with few keys.
  std::size_t summary_slot_limit = kUnitIdSummarySlotLimit;
};

// Movable; a moved-from registry may only be destroyed or assigned to.
class UnitIdRegistry {
 public:
  // An empty registry in its memory phase. `temp_dir` is the directory of the temporary files of
  // the disk phase (the owner reads TMPDIR with the interpreter lock held and passes it here). `io`
  // defaults to the system implementation.
  explicit UnitIdRegistry(std::string temp_dir);
  UnitIdRegistry(std::string temp_dir, UnitIdRegistryLimits limits, RegistryIo* io = nullptr);
  ~UnitIdRegistry();
  UnitIdRegistry(UnitIdRegistry&&) noexcept;
  UnitIdRegistry& operator=(UnitIdRegistry&&) noexcept;
  UnitIdRegistry(const UnitIdRegistry&) = delete;
  UnitIdRegistry& operator=(const UnitIdRegistry&) = delete;

  // Stores a new key with `value` (inserted), or reports the value stored for a present key, which
  // is left unchanged.
  Result<RegisterOutcome, IoError> register_unit_id(std::string_view key, std::uint64_t value);

  // The stored value, or nullopt when the key is absent.
  Result<std::optional<std::uint64_t>, IoError> lookup_unit_id(std::string_view key);

  // Gives the value v stored for a present key and stores v + 1. Fails with "unit ID is not
  // registered" (not found) for an absent key and "unit ID suffix counter overflow" (invalid data)
  // when v >= 2^63 - 1; neither failure poisons the registry.
  Result<std::uint64_t, IoError> next_unit_id_suffix(std::string_view key);

  // register_unit_id and, for a present key, next_unit_id_suffix in one look-up: a new key is
  // stored with `value` (inserted); for a present key `value` is what next_unit_id_suffix gives
  // (and it fails as that does), the stored value then being one more.
  Result<RegisterOutcome, IoError> register_or_next_suffix(std::string_view key,
                                                           std::uint64_t value);

  // Introspection (tests, benchmarks).
  bool on_disk() const noexcept;
  std::uint64_t size() const noexcept;        // number of keys registered
  std::uint64_t slot_count() const noexcept;  // slots of the disk table; 0 in the memory phase
  bool poisoned() const noexcept;             // registry or disk table refuses all work

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva
