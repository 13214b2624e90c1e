#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorva/common/tempfile.hpp"
#include "zorva/registry/unit_id_registry.hpp"
#include "zorva/registry/unit_id_rules.hpp"

namespace zorva {
namespace {

// A private temporary directory, removed (with anything left in it) at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/zorva-registry-XXXXXX";
    char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/tmp";
  }
  ~ScratchDir() {
    for (const std::string& name : entries()) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

enum class Op { Pread, Pwrite, Ftruncate };

// File operations with injected faults: the call after `after` successful calls of `op` fails.
class FaultIo : public RegistryIo {
 public:
  Op op = Op::Pread;
  long after = -1;  // -1: no failure
  int error = EIO;  // errno of the failure; 0 makes a read or write transfer nothing
  bool interrupt_every_other_call = false;
  std::size_t max_transfer = 0;  // > 0: reads and writes move at most this many bytes per call
  bool constant_hash = false;
  std::uint64_t (*hash_of)(std::string_view) = nullptr;  // replaces the keyed hash when set

  ssize_t pread(int fd, void* buf, std::size_t n, off_t off) override {
    if (ssize_t r; intercept(Op::Pread, r)) return r;
    return RegistryIo::pread(fd, buf, clamp(n), off);
  }
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
    if (ssize_t r; intercept(Op::Pwrite, r)) return r;
    return RegistryIo::pwrite(fd, buf, clamp(n), off);
  }
  int ftruncate(int fd, off_t len) override {
    if (ssize_t r; intercept(Op::Ftruncate, r)) return static_cast<int>(r);
    return RegistryIo::ftruncate(fd, len);
  }
  std::uint64_t hash(const HashKey& key, std::string_view bytes) override {
    if (hash_of != nullptr) return hash_of(bytes);
    return constant_hash ? 0x5a5a5a5a5a5a5a5aull : RegistryIo::hash(key, bytes);
  }

 private:
  bool intercept(Op which, ssize_t& result) {
    if (interrupt_every_other_call && (flip_ = !flip_)) {
      errno = EINTR;
      result = -1;
      return true;
    }
    if (which != op || after < 0) return false;
    if (after-- > 0) return false;
    if (error == 0) {
      result = 0;
    } else {
      errno = error;
      result = -1;
    }
    return true;
  }
  std::size_t clamp(std::size_t n) const {
    return max_transfer > 0 && n > max_transfer ? max_transfer : n;
  }
  bool flip_ = false;
};

std::string key_of(std::uint64_t i) {
  return "unit-" + std::to_string(i);
}

void fill(UnitIdRegistry& r, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i) {
    auto out = r.register_unit_id(key_of(i), i);
    ASSERT_TRUE(out.ok()) << out.error().display();
    ASSERT_TRUE(out->inserted) << key_of(i);
  }
}

// "unit-N" hashes to 2N: its slot is 2N (mod the slot count), with a vacant slot between
// neighbours.
std::uint64_t numbered_hash(std::string_view key) {
  return 2 * std::stoull(std::string(key.substr(5)));
}

void expect_all_present(UnitIdRegistry& r, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    auto out = r.lookup_unit_id(key_of(i));
    ASSERT_TRUE(out.ok()) << out.error().display();
    ASSERT_EQ(out.value(), std::optional<std::uint64_t>(i)) << key_of(i);
  }
}

TEST(UnitIdRegistryTest, SpillSizesTheTableForEntriesInMemory) {
  struct Case {
    std::size_t in_memory;
    std::uint64_t slots;
  };
  const Case cases[] = {{0, 1024}, {715, 1024}, {716, 2048}, {4094, 8192}, {4095, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_memory);
    ScratchDir dir;
    UnitIdRegistry r(dir.path(), {c.in_memory, kUnitIdByteBudget});
    fill(r, 0, c.in_memory);
    EXPECT_FALSE(r.on_disk());
    fill(r, c.in_memory, c.in_memory + 1);
    EXPECT_TRUE(r.on_disk());
    EXPECT_EQ(r.slot_count(), c.slots);
    expect_all_present(r, c.in_memory + 1);
    EXPECT_EQ(r.size(), c.in_memory + 1);
    // The files have no name: the directory stays empty.
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(UnitIdRegistryTest, DefaultLimitsSpillAfter16384Entries) {
  ScratchDir dir;
  UnitIdRegistry r(dir.path());
  fill(r, 0, 16384);
  for (std::uint64_t i = 0; i < 16384; i += 1000) {
    auto again = r.register_unit_id(key_of(i), 99);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->present());
    EXPECT_EQ(again->value, i);
  }
  EXPECT_FALSE(r.on_disk());
  fill(r, 16384, 16385);
  EXPECT_TRUE(r.on_disk());
  EXPECT_EQ(r.slot_count(), 262144u);
  expect_all_present(r, 16385);
  auto absent = r.lookup_unit_id("never registered");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(UnitIdRegistryTest, ByteBudgetSpillsAndLargeKeysRoundTrip) {
  ScratchDir dir;
  UnitIdRegistry r(dir.path());
  // One key longer than the whole budget spills even an empty registry.
  const std::string huge(kUnitIdByteBudget + 1, 'h');
  auto first = r.register_unit_id(huge, 7);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_TRUE(first->inserted);
  EXPECT_TRUE(r.on_disk());
  EXPECT_EQ(r.slot_count(), 1024u);
  // Keys that are read back from the file and from the write buffer.
  std::string other = huge;
  other.back() = 'i';
  ASSERT_TRUE(r.register_unit_id(other, 8)->inserted);
  ASSERT_TRUE(r.register_unit_id("small", 9)->inserted);
  EXPECT_EQ(r.register_unit_id(huge, 1)->value, 7u);
  EXPECT_EQ(r.register_unit_id(other, 1)->value, 8u);
  EXPECT_EQ(r.register_unit_id("small", 1)->value, 9u);
}

TEST(UnitIdRegistryTest, DiskTableDoublesPastSeventyPercent) {
  // Written slots wait in memory up to the dirty-slot limit: the answers and growth points are the
  // same whether the slots are still held, partly flushed or flushed after every write.
  for (std::size_t dirty :
       {kUnitIdDirtySlotLimit, std::size_t{64}, std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(dirty);
    ScratchDir dir;
    UnitIdRegistry r(dir.path(), {0, kUnitIdByteBudget, dirty});
    fill(r, 0, 716);
    EXPECT_EQ(r.slot_count(), 1024u);
    fill(r, 716, 717);
    EXPECT_EQ(r.slot_count(), 2048u);
    fill(r, 717, 3000);
    EXPECT_EQ(r.slot_count(), 8192u);
    expect_all_present(r, 3000);
    // Counters written back after growth and across flushes.
    for (std::uint64_t i = 0; i < 3000; i += 7) {
      ASSERT_EQ(r.next_unit_id_suffix(key_of(i)).value(), i);
      ASSERT_EQ(r.next_unit_id_suffix(key_of(i)).value(), i + 1);
    }
    fill(r, 3000, 6000);
    EXPECT_EQ(r.slot_count(), 16384u);
    for (std::uint64_t i = 0; i < 6000; ++i) {
      auto again = r.register_unit_id(key_of(i), 1);
      ASSERT_TRUE(again.ok()) << again.error().display();
      ASSERT_TRUE(again->present());
      ASSERT_EQ(again->value, i < 3000 && i % 7 == 0 ? i + 2 : i) << key_of(i);
    }
    EXPECT_EQ(r.size(), 6000u);
    EXPECT_FALSE(r.poisoned());
  }
}

TEST(UnitIdRegistryTest, CollidingHashesAreToldApartByTheKeyBytes) {
  for (std::size_t dirty : {kUnitIdDirtySlotLimit, std::size_t{5}}) {
    SCOPED_TRACE(dirty);
    ScratchDir dir;
    FaultIo io;
    io.constant_hash = true;
    UnitIdRegistry r(dir.path(), {0, kUnitIdByteBudget, dirty}, &io);
    // Equal length and equal hash, different bytes; enough keys to grow the table and to push early
    // keys out of the write buffer onto the file.
    const std::string pad(200, 'p');
    for (std::uint64_t i = 0; i < 800; ++i) {
      auto out = r.register_unit_id(pad + key_of(1000 + i), i);
      ASSERT_TRUE(out.ok()) << out.error().display();
      ASSERT_TRUE(out->inserted);
    }
    EXPECT_EQ(r.slot_count(), 2048u);
    for (std::uint64_t i = 0; i < 800; ++i) {
      auto again = r.register_unit_id(pad + key_of(1000 + i), 5000);
      ASSERT_TRUE(again.ok());
      ASSERT_TRUE(again->present());
      ASSERT_EQ(again->value, i);
    }
  }
}

TEST(UnitIdRegistryTest, EmptyKeyAndSuffixCountersInBothPhases) {
  for (bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "disk" : "memory");
    ScratchDir dir;
    UnitIdRegistry r(dir.path(), {disk ? 0u : kUnitIdEntryLimit, kUnitIdByteBudget});
    EXPECT_TRUE(r.register_unit_id("", 4)->inserted);
    EXPECT_EQ(r.on_disk(), disk);
    EXPECT_TRUE(r.register_unit_id("", 6)->present());
    EXPECT_EQ(r.lookup_unit_id("")->value_or(0), 4u);

    ASSERT_TRUE(r.register_unit_id("id", 2)->inserted);
    EXPECT_EQ(r.register_unit_id("id", 40)->value, 2u);  // the first value stays
    EXPECT_EQ(r.next_unit_id_suffix("id").value(), 2u);
    EXPECT_EQ(r.next_unit_id_suffix("id").value(), 3u);
    EXPECT_EQ(r.next_unit_id_suffix("id").value(), 4u);
    EXPECT_EQ(r.lookup_unit_id("id")->value_or(0), 5u);

    // Neither of these failures poisons the registry.
    auto missing = r.next_unit_id_suffix("missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "unit ID is not registered");
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
    const std::uint64_t top = 9223372036854775807ull;
    ASSERT_TRUE(r.register_unit_id("top", top - 1)->inserted);
    EXPECT_EQ(r.next_unit_id_suffix("top").value(), top - 1);
    auto overflow = r.next_unit_id_suffix("top");
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().display(), "unit ID suffix counter overflow");
    EXPECT_EQ(overflow.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(r.lookup_unit_id("top")->value_or(0), top);
    auto claimed = r.register_or_next_suffix("top", 2);
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error().display(), "unit ID suffix counter overflow");

    // A new key is stored with the value given; a present one gives its next suffix.
    const RegisterOutcome fresh = r.register_or_next_suffix("fresh", 2).value();
    EXPECT_TRUE(fresh.inserted);
    EXPECT_EQ(fresh.value, 2u);
    EXPECT_EQ(r.register_or_next_suffix("fresh", 9)->value, 2u);
    EXPECT_EQ(r.register_or_next_suffix("fresh", 9)->value, 3u);
    EXPECT_EQ(r.next_unit_id_suffix("fresh").value(), 4u);
    EXPECT_EQ(r.lookup_unit_id("fresh")->value_or(0), 5u);
    EXPECT_FALSE(r.poisoned());
    EXPECT_TRUE(r.register_unit_id("after", 1)->inserted);
  }
}

template <class T>
std::optional<IoError> error_of(const Result<T, IoError>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

struct FaultCase {
  const char* name;
  Op op;
  long after;  // successful calls of the operation before it fails
  int error;
  const char* first_message;
  const char* later_message;
  std::size_t dirty = kUnitIdDirtySlotLimit;  // written slots held before they go to the file
  // Slots summarised in memory; with none, every probe reads the slot file.
  std::size_t summary = kUnitIdSummarySlotLimit;
};

// Each case: a registry with an entry limit of 3 gets 3 keys, then runs a fixed sequence (spill,
// inserts, look-ups, suffix write-backs, growth) until the injected fault ends it.
TEST(UnitIdRegistryTest, AFailedOperationPoisonsTheRegistry) {
  const char* disk_gone = "unit ID registry disk table is unavailable after an I/O failure";
  const char* registry_gone = "unit ID registry is unavailable after an I/O failure";
  const FaultCase cases[] = {
      {"set length at the spill", Op::Ftruncate, 0, EIO, "Input/output error (os error 5)",
       registry_gone},
      {"slot probe at the spill", Op::Pread, 0, EIO, "Input/output error (os error 5)",
       registry_gone, kUnitIdDirtySlotLimit, 0},
      // With one slot held, the spill's second slot write flushes the first.
      {"slot write at the spill", Op::Pwrite, 0, ENOSPC, "No space left on device (os error 28)",
       registry_gone, 1},
      {"slot probe on disk", Op::Pread, 5, EIO, "Input/output error (os error 5)", disk_gone,
       kUnitIdDirtySlotLimit, 0},
      // New keys read nothing; the look-up of a present key reads its slot (matching fingerprint),
      // which with one slot held is already on file.
      {"slot read for a matching fingerprint", Op::Pread, 0, EIO, "Input/output error (os error 5)",
       disk_gone, 1},
      {"slot write on disk", Op::Pwrite, 5, EIO, "Input/output error (os error 5)", disk_gone, 2},
      {"short read", Op::Pread, 5, 0, "failed to fill whole buffer", disk_gone,
       kUnitIdDirtySlotLimit, 0},
      {"short read of a matching slot", Op::Pread, 0, 0, "failed to fill whole buffer", disk_gone,
       1},
      // With every slot held and summarised, the first read is the growth's read of the old table.
      {"slot read while growing", Op::Pread, 0, EIO, "Input/output error (os error 5)", disk_gone},
      {"zero write", Op::Pwrite, 5, 0, "failed to write whole buffer", disk_gone, 2},
      {"slot write while growing", Op::Pwrite, 0, EIO, "Input/output error (os error 5)",
       disk_gone},
      {"set length while growing", Op::Ftruncate, 1, EIO, "Input/output error (os error 5)",
       disk_gone},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FaultIo io;
    UnitIdRegistry r(dir.path(), {3, kUnitIdByteBudget, c.dirty, c.summary}, &io);
    fill(r, 0, 3);
    io.op = c.op;
    io.after = c.after;
    io.error = c.error;
    std::optional<IoError> failure;
    for (std::uint64_t i = 3; i < 2000 && !failure; ++i) {
      failure = error_of(r.register_unit_id(key_of(i), 2));
      if (!failure) failure = error_of(r.lookup_unit_id(key_of(i - 1)));
      if (!failure) failure = error_of(r.next_unit_id_suffix(key_of(i)));
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->display(), c.first_message);
    EXPECT_TRUE(r.poisoned());
    io.after = -1;
    const std::optional<IoError> refusals[] = {error_of(r.register_unit_id("fresh", 1)),
                                               error_of(r.lookup_unit_id(key_of(0))),
                                               error_of(r.next_unit_id_suffix(key_of(0)))};
    for (const std::optional<IoError>& refused : refusals) {
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->display(), c.later_message);
      EXPECT_EQ(refused->kind(), IoErrorKind::Other);
    }
  }
}

TEST(UnitIdRegistryTest, AFailedGrowthPoisonsTheDiskTable) {
  // The key that passes 70% finds its vacant slot, then grows the table. With the whole table
  // summarised that takes no read, so the first read is the growth's read of the old table; without
  // a summary the key reads its home slot first. The first write is the growth's: the only page of
  // a 2048-slot table at its end, or the first page pushed out of the four-page cache while a
  // 16384-slot table is filled. No slot has been written to the file before: all are still held.
  struct GrowthCase {
    std::uint64_t keys;  // keys before the one that grows the table
    std::uint64_t slots;
    Op op;
    std::size_t summary;
    long after;  // successful calls of the operation before it fails
  };
  const std::size_t all = kUnitIdSummarySlotLimit;
  for (const GrowthCase& c :
       {GrowthCase{716, 1024, Op::Pread, all, 0}, GrowthCase{716, 1024, Op::Pwrite, all, 0},
        GrowthCase{716, 1024, Op::Pread, 0, 1}, GrowthCase{5734, 8192, Op::Pread, all, 0},
        GrowthCase{5734, 8192, Op::Pwrite, all, 0}, GrowthCase{5734, 8192, Op::Pread, 0, 1}}) {
    SCOPED_TRACE(c.keys);
    SCOPED_TRACE(c.op == Op::Pread ? "read" : "write");
    SCOPED_TRACE(c.summary);
    ScratchDir dir;
    FaultIo io;
    UnitIdRegistry r(dir.path(), {0, kUnitIdByteBudget, kUnitIdDirtySlotLimit, c.summary}, &io);
    fill(r, 0, c.keys);
    io.op = c.op;
    io.after = c.after;
    auto failed = r.register_unit_id(key_of(c.keys), c.keys);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().raw_errno(), EIO);
    EXPECT_EQ(r.slot_count(), c.slots);
    io.after = -1;
    auto refused = r.lookup_unit_id(key_of(0));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "unit ID registry disk table is unavailable after an I/O failure");
  }
}

// Registering a new key reads nothing from the slot file, however long its probe sequence and
// although every written slot is already on file: the summary tells each probed slot apart by its
// fingerprint. Every key here has home slot 0 and a fingerprint of its own, and any read fails.
TEST(UnitIdRegistryTest, NewKeysReadNoSlot) {
  for (const std::size_t summary : {kUnitIdSummarySlotLimit, std::size_t{0}}) {
    SCOPED_TRACE(summary);
    ScratchDir dir;
    FaultIo io;
    io.hash_of = [](std::string_view key) -> std::uint64_t {
      return (std::stoull(std::string(key.substr(5))) + 1) << 56;
    };
    UnitIdRegistry r(dir.path(), {0, kUnitIdByteBudget, 1, summary}, &io);
    io.op = Op::Pread;
    io.after = 0;
    io.error = EIO;
    std::uint64_t registered = 0;
    for (; registered < 200; ++registered) {
      auto out = r.register_unit_id(key_of(registered), registered);
      if (!out.ok()) break;
      ASSERT_TRUE(out->inserted);
    }
    if (summary == 0) {
      EXPECT_LT(registered, 200u);  // without a summary, probes read the slot file
      continue;
    }
    EXPECT_EQ(registered, 200u);
    io.after = -1;
    expect_all_present(r, 200);
    EXPECT_FALSE(r.poisoned());
  }
}

// Written slots are held in memory and go to the file when the cache is full. A failed flush is the
// failure of the call whose slot write needed the room, and poisons the disk table; a write to a
// slot that is already held needs no room and flushes nothing.
TEST(UnitIdRegistryTest, AFailedFlushFailsTheCallThatTriggersIt) {
  struct FlushCase {
    const char* name;
    bool by_suffix;  // the triggering call is a suffix write-back, else a new key
    Op op;
    long after;
  };
  // A new key finds its home slot vacant without a read; a suffix call reads its slot (on file
  // after the first flush). The flush then reads the stretch between the held slots (2, 4 and 6
  // apart from each other) and writes it back.
  const FlushCase cases[] = {{"new key, flush write", false, Op::Pwrite, 0},
                             {"new key, flush read", false, Op::Pread, 0},
                             {"suffix, flush write", true, Op::Pwrite, 0},
                             {"suffix, flush read", true, Op::Pread, 1}};
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FaultIo io;
    io.hash_of = numbered_hash;
    UnitIdRegistry r(dir.path(), {0, kUnitIdByteBudget, 4}, &io);
    fill(r, 0, 4);                   // slots 0, 2, 4 and 6 held: the cache is full
    if (c.by_suffix) fill(r, 4, 8);  // one flush; slots 8 to 14 held
    io.op = c.op;
    io.after = c.after;
    std::optional<IoError> failure;
    if (c.by_suffix) {
      EXPECT_EQ(r.next_unit_id_suffix(key_of(7)).value(), 7u);  // held: no flush
      failure = error_of(r.next_unit_id_suffix(key_of(0)));
    } else {
      failure = error_of(r.register_unit_id(key_of(4), 4));
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->raw_errno(), EIO);
    EXPECT_TRUE(r.poisoned());
    io.after = -1;
    auto refused = r.lookup_unit_id(key_of(1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "unit ID registry disk table is unavailable after an I/O failure");
  }
}

// A hash with few distinct values: many keys share their full hash (and so their fingerprint) and
// are told apart only by reading their bytes back.
std::uint64_t crowded_hash(std::string_view key) {
  const std::uint64_t h = std::hash<std::string_view>{}(key) % 613;
  return h * 0x9E3779B97F4A7C15ull;
}

// Random mixes of new keys, repeats, look-ups and suffix calls, checked call by call against a
// plain map, through the move to disk and several growths. Small caches and summaries covering
// none, part or all of the table reach the paths that read the slot file.
TEST(UnitIdRegistryTest, AgreesWithAPlainMapOverRandomOperations) {
  struct Config {
    const char* name;
    std::size_t dirty;
    std::size_t summary;
    bool crowded;
  };
  const Config configs[] = {
      {"default caches", kUnitIdDirtySlotLimit, kUnitIdSummarySlotLimit, false},
      {"no summary", 7, 0, false},
      {"summary of part of the table", 13, 1500, false},
      {"summary smaller than the first table", 1, 600, false},
      {"shared hashes", 5, 3000, true},
  };
  for (const Config& c : configs) {
    for (std::uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(seed);
      ScratchDir dir;
      FaultIo io;
      if (c.crowded) io.hash_of = crowded_hash;
      UnitIdRegistry r(dir.path(), {40, 4096, c.dirty, c.summary}, &io);
      std::unordered_map<std::string, std::uint64_t> model;
      std::vector<std::string> known;
      std::mt19937_64 rng(seed);
      auto fresh_key = [&](std::uint64_t n) {
        std::string key = "k" + std::to_string(n);
        switch (rng() % 16) {
          case 0:
            key.clear();
            break;  // the empty key, once it is new
          case 1:
            key.append(300 + rng() % 9000, 'x');
            break;
          default:
            break;
        }
        return key;
      };
      std::uint64_t next = 0;
      while (model.size() < 6000) {
        const std::uint64_t roll = rng() % 10;
        // An existing key, or one that may or may not be new.
        std::string key =
            roll < 4 || known.empty() ? fresh_key(next++) : known[rng() % known.size()];
        if (roll >= 8) key = fresh_key(rng() % (next + 1));
        const std::uint64_t value = rng() % 4 == 0 ? 9223372036854775806ull : rng() % 1000;
        auto it = model.find(key);
        switch (rng() % 5) {
          case 0:
          case 1: {
            auto out = r.register_unit_id(key, value);
            ASSERT_TRUE(out.ok()) << out.error().display();
            if (it == model.end()) {
              ASSERT_TRUE(out->inserted) << key;
              model.emplace(key, value);
              known.push_back(key);
            } else {
              ASSERT_TRUE(out->present()) << key;
              ASSERT_EQ(out->value, it->second) << key;
            }
            break;
          }
          case 2: {
            auto out = r.lookup_unit_id(key);
            ASSERT_TRUE(out.ok()) << out.error().display();
            if (it == model.end()) {
              ASSERT_FALSE(out->has_value()) << key;
            } else {
              ASSERT_EQ(out.value(), std::optional<std::uint64_t>(it->second)) << key;
            }
            break;
          }
          case 3: {
            auto out = r.register_or_next_suffix(key, value);
            if (it == model.end()) {
              ASSERT_TRUE(out.ok()) << out.error().display();
              ASSERT_TRUE(out->inserted) << key;
              model.emplace(key, value);
              known.push_back(key);
            } else if (it->second >= 9223372036854775807ull) {
              ASSERT_FALSE(out.ok());
              ASSERT_EQ(out.error().display(), "unit ID suffix counter overflow");
            } else {
              ASSERT_TRUE(out.ok()) << out.error().display();
              ASSERT_TRUE(out->present()) << key;
              ASSERT_EQ(out->value, it->second++) << key;
            }
            break;
          }
          default: {
            auto out = r.next_unit_id_suffix(key);
            if (it == model.end()) {
              ASSERT_FALSE(out.ok());
              ASSERT_EQ(out.error().display(), "unit ID is not registered");
            } else if (it->second >= 9223372036854775807ull) {
              ASSERT_FALSE(out.ok());
              ASSERT_EQ(out.error().display(), "unit ID suffix counter overflow");
            } else {
              ASSERT_TRUE(out.ok()) << out.error().display();
              ASSERT_EQ(out.value(), it->second++) << key;
            }
            break;
          }
        }
        ASSERT_EQ(r.size(), model.size());
      }
      EXPECT_TRUE(r.on_disk());
      EXPECT_EQ(r.slot_count(), 16384u);  // spilled at 1024 slots, grown four times
      for (const auto& [key, value] : model) {
        auto out = r.lookup_unit_id(key);
        ASSERT_TRUE(out.ok()) << out.error().display();
        ASSERT_EQ(out.value(), std::optional<std::uint64_t>(value)) << key;
      }
      EXPECT_FALSE(r.poisoned());
    }
  }
}

TEST(UnitIdRegistryTest, InterruptedAndPartialTransfersAreContinued) {
  struct Caches {
    std::size_t dirty;
    std::size_t summary;
  };
  for (const Caches& c :
       {Caches{kUnitIdDirtySlotLimit, kUnitIdSummarySlotLimit}, Caches{50, 0}, Caches{50, 3000}}) {
    SCOPED_TRACE(c.dirty);
    SCOPED_TRACE(c.summary);
    ScratchDir dir;
    FaultIo io;
    io.interrupt_every_other_call = true;
    io.max_transfer = 7;
    UnitIdRegistry r(dir.path(), {10, kUnitIdByteBudget, c.dirty, c.summary}, &io);
    fill(r, 0, 1500);  // spill and one growth
    EXPECT_EQ(r.slot_count(), 4096u);
    expect_all_present(r, 1500);
    EXPECT_EQ(r.next_unit_id_suffix(key_of(3)).value(), 3u);
    EXPECT_EQ(r.lookup_unit_id(key_of(3))->value_or(0), 4u);
    EXPECT_FALSE(r.poisoned());
  }
}

TEST(TempFileTest, AnonymousFilesLeaveNoNameBehind) {
  ScratchDir dir;
  for (bool named : {false, true}) {
    auto file = named ? create_unlinked_named_temp_file(dir.path())
                      : create_anonymous_temp_file(dir.path());
    ASSERT_TRUE(file.ok()) << file.error().display();
    EXPECT_TRUE(dir.entries().empty());
    ASSERT_EQ(pwrite(file->fd(), "abc", 3, 0), 3);
    char back[3] = {};
    ASSERT_EQ(pread(file->fd(), back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
  }
  auto missing = create_anonymous_temp_file(dir.path() + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().raw_errno(), ENOENT);
}

TEST(UnitIdRulesTest, RepeatedIdsGetCounters) {
  ScratchDir dir;
  UnitIdRegistry scope(dir.path());
  std::vector<std::string> got;
  for (const char* id : {"a", "a", "a", "a#2", "a", "x#2", "x", "x", "", ""})
    got.push_back(resolve_unique_id(scope, id).value());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a#2", "a#3", "a#2#2", "a#4", "x#2", "x", "x#3", "",
                                           "#2"}));
}

TEST(UnitIdRulesTest, FormatRules) {
  ScratchDir dir;
  UnitIdRegistry scope(dir.path());
  std::uint64_t counter = 0;
  EXPECT_EQ(resolve_tmx_id(scope, counter, "").value(), "auto_0");
  EXPECT_EQ(resolve_tmx_id(scope, counter, "").value(), "auto_1");
  EXPECT_EQ(resolve_tmx_id(scope, counter, "auto_2").value(), "auto_2");
  EXPECT_EQ(resolve_tmx_id(scope, counter, "").value(), "auto_2#2");
  EXPECT_EQ(counter, 3u);

  struct KeyCase {
    const char* raw;
    const char* parent;
    bool v2;
    const char* key;
  };
  for (const KeyCase& c :
       {KeyCase{"u", "g", true, "g:u"}, KeyCase{"u", "", true, "u"}, KeyCase{"", "g", true, "g"},
        KeyCase{"", "", true, "9"}, KeyCase{"u", "g", false, "u"}, KeyCase{"", "g", false, "9"}})
    EXPECT_EQ(xliff_unit_key(c.raw, c.parent, 9, c.v2), c.key);
  EXPECT_EQ(resolve_scoped_id(scope, "u1", 3).value(), "u1");
  EXPECT_EQ(resolve_scoped_id(scope, "u1", 3).value(), "3:u1");
  EXPECT_EQ(resolve_scoped_id(scope, "u1", 3).value(), "3:u1#2");

  const std::string_view path[] = {"p", "q"};
  const std::string joined[] = {"p.q"};
  EXPECT_EQ(resolve_path_id(scope, std::span<const std::string_view>(path)).value(), "p.q");
  EXPECT_EQ(resolve_path_id(scope, std::span<const std::string>(joined)).value(), "p.q#2");
  EXPECT_EQ(resolve_path_id(scope, std::span<const std::string>()).value(), "");

  EXPECT_EQ(resolve_tabular_id(scope, "id1", "csv", 4).value(), "id1");
  EXPECT_EQ(resolve_tabular_id(scope, std::nullopt, "csv", 4).value(), "csv:4");
  EXPECT_EQ(resolve_tabular_id(scope, "", "csv", 4).value(), "csv:4#2");
}

TEST(UnitIdRulesTest, CountersContinueThroughTheDiskPhase) {
  ScratchDir dir;
  UnitIdRegistry scope(dir.path(), {100, kUnitIdByteBudget});
  EXPECT_EQ(resolve_unique_id(scope, "x").value(), "x");
  for (int n = 2; n <= 1000; ++n)
    ASSERT_EQ(resolve_unique_id(scope, "x").value(), "x#" + std::to_string(n));
  EXPECT_TRUE(scope.on_disk());
  EXPECT_EQ(resolve_unique_id(scope, "x#500").value(), "x#500#2");
  EXPECT_EQ(resolve_unique_id(scope, "y").value(), "y");
}

}  // namespace
}  // namespace zorva
