#include "zorva/registry/unit_id_registry.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/tempfile.hpp"

namespace zorva {

// ---------------------------------------------------------------------------------------------------
// Hashing

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// A fresh hash key from the system's random source. Without any random source the key is mixed from
// the clock and an address: it then only spreads keys, which is all correctness needs.
HashKey draw_hash_key(const void* salt) {
  unsigned char bytes[16];
  if (fill_random(bytes, sizeof bytes).ok()) return HashKey{load_le64(bytes), load_le64(bytes + 8)};
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(salt));
  auto t =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  return HashKey{unit_id_hash(HashKey{t, a}, "k0"), unit_id_hash(HashKey{a, t}, "k1")};
}

IoError invalid_data(const char* message) {
  return IoError::with_message(IoErrorKind::InvalidData, message);
}
IoError size_overflow() {
  return invalid_data("unit ID registry size overflow");
}
IoError no_vacant_slot() {
  return invalid_data("unit ID registry table has no vacant slot");
}
IoError file_too_large() {
  return IoError::with_message(IoErrorKind::InvalidInput,
                               "file length exceeds the largest signed 64-bit file size");
}

constexpr std::uint64_t kMaxSuffix = 9223372036854775807ull;  // 2^63 - 1
constexpr std::uint64_t kMaxFileSize =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
constexpr std::uint64_t kMinSlots = 1024;
constexpr std::uint64_t kSlotBytes = 32;
constexpr std::size_t kKeyBufferBytes = 65536;
constexpr std::size_t kReadBackChunk = 8192;
constexpr std::uint64_t kProbeBatch = 8;    // slots read per probe step (256 bytes)
constexpr std::uint64_t kGrowBatch = 2048;  // old slots read per step while growing (64 KiB)
constexpr std::uint64_t kSpanSlots = 8192;  // largest stretch written by one flush step (256 KiB)
// Clean slots (16 KiB) a flush rewrites to join two stretches into one write.
constexpr std::uint64_t kSpanGapSlots = 512;
constexpr std::size_t kLinearScanEntries = 8;  // small memory maps are scanned without hashing

// floor(n * 7 / 10), with n * 7 saturating at the largest 64-bit value.
std::uint64_t load_capacity(std::uint64_t n) {
  std::uint64_t seven = n > std::numeric_limits<std::uint64_t>::max() / 7
                            ? std::numeric_limits<std::uint64_t>::max()
                            : n * 7;
  return seven / 10;
}

}  // namespace

std::uint64_t unit_id_hash(const HashKey& key, std::string_view bytes) noexcept {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  const std::size_t full = len / 8;
  for (std::size_t i = 0; i < full; ++i) s.compress(load_le64(p + 8 * i));
  // The key is hashed followed by the byte 0xFF.
  unsigned char tail[8] = {};
  const std::size_t rem = len % 8;
  std::memcpy(tail, p + 8 * full, rem);
  tail[rem] = 0xFF;
  const std::uint64_t total = static_cast<std::uint64_t>(len) + 1;
  std::uint64_t last = (total & 0xFF) << 56;
  if (rem + 1 == 8) {
    s.compress(load_le64(tail));
  } else {
    last |= load_le64(tail);  // the unused tail bytes are zero
  }
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// ---------------------------------------------------------------------------------------------------
// System file operations

ssize_t RegistryIo::pread(int fd, void* buf, std::size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}
ssize_t RegistryIo::pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}
int RegistryIo::ftruncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}
std::uint64_t RegistryIo::hash(const HashKey& key, std::string_view bytes) {
  return unit_id_hash(key, bytes);
}

RegistryIo& system_registry_io() noexcept {
  static RegistryIo io;  // stateless
  return io;
}

namespace {

// Positional I/O helpers: interrupted calls are retried and partial transfers continued.
Status<IoError> read_exact(RegistryIo& io, int fd, void* buf, std::size_t count,
                           std::uint64_t offset) {
  return read_exact_with(
      [&io, fd](void* out, std::size_t n, off_t at) { return io.pread(fd, out, n, at); }, buf,
      count, offset);
}

Status<IoError> write_all(RegistryIo& io, int fd, const void* buf, std::size_t count,
                          std::uint64_t offset) {
  const auto* in = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    ssize_t n = io.pwrite(fd, in, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    if (n == 0)
      return fail(IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"));
    in += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// A new anonymous slot file of `slots` vacant slots.
Result<TempFile, IoError> create_slot_file(RegistryIo& io, const std::string& dir,
                                           std::uint64_t slots) {
  if (slots > std::numeric_limits<std::uint64_t>::max() / kSlotBytes) return fail(size_overflow());
  const std::uint64_t length = slots * kSlotBytes;
  if (length > kMaxFileSize) return fail(file_too_large());
  TempFile file = ZORVA_TRY(create_anonymous_temp_file(dir));
  for (;;) {
    if (io.ftruncate(file.fd(), static_cast<off_t>(length)) == 0) break;
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
  return file;
}

struct Slot {
  std::uint64_t hash = 0;
  std::uint64_t key_offset = 0;
  std::uint64_t key_len1 = 0;  // 0 = vacant, else key length + 1
  std::uint64_t value = 0;

  bool vacant() const noexcept { return key_len1 == 0; }
};
static_assert(sizeof(Slot) == kSlotBytes);

// ---------------------------------------------------------------------------------------------------
// Memory phase: keys in one arena string, entries in insertion order, and an open-addressing index
// over the entries once there are more than a few.

class MemoryMap {
 public:
  struct Entry {
    std::uint64_t hash;  // valid once the index exists
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t value;
  };

  MemoryMap(std::size_t entry_limit, std::uint64_t byte_budget)
      // Entry numbers of the index are 32-bit.
      : entry_limit_(std::min(entry_limit, std::size_t{1} << 31)), byte_budget_(byte_budget) {}

  std::size_t size() const noexcept { return entries_.size(); }
  std::uint64_t key_bytes() const noexcept { return arena_.size(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::string_view key_of(const Entry& e) const {
    return std::string_view(arena_).substr(static_cast<std::size_t>(e.offset),
                                           static_cast<std::size_t>(e.length));
  }

  Entry* find(std::string_view key) {
    std::uint64_t unused;
    return find(key, unused);
  }

  // The same, leaving in `h` the key's hash once the map is indexed (for an insert that follows).
  Entry* find(std::string_view key, std::uint64_t& h) {
    if (index_.empty()) {
      for (Entry& e : entries_)
        if (e.length == key.size() && key_of(e) == key) return &e;
      return nullptr;
    }
    h = unit_id_hash(hash_key_, key);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = index_[i];
      if (slot == 0) return nullptr;
      Entry& e = entries_[slot - 1];
      if (e.hash == h && e.length == key.size() && key_of(e) == key) return &e;
    }
  }

  // Whether one more key of `length` bytes stays within the limits.
  bool fits(std::size_t length) const noexcept {
    const std::uint64_t used = arena_.size();
    const std::uint64_t room = used > byte_budget_ ? 0 : byte_budget_ - used;
    return entries_.size() < entry_limit_ && length <= room;
  }

  // Stores a key known to be absent and within the limits. A failed allocation leaves the map as it
  // was. `h` is the key's hash as find() left it, used when the map is indexed.
  void insert(std::string_view key, std::uint64_t value, std::uint64_t h) {
    reserve_arena(key.size());
    reserve_entries();
    Entry e{0, arena_.size(), key.size(), value};
    arena_.append(key);     // within the reserved capacity
    entries_.push_back(e);  // within the reserved capacity
    try {
      if (!index_.empty()) {
        entries_.back().hash = h;
        if ((entries_.size() + 1) * 10 > index_.size() * 7) {
          rebuild_index(index_.size() * 2);
        } else {
          place(entries_.size() - 1);
        }
      } else if (entries_.size() > kLinearScanEntries) {
        hash_key_ = draw_hash_key(this);
        for (Entry& each : entries_) each.hash = unit_id_hash(hash_key_, key_of(each));
        rebuild_index(32);
      }
    } catch (...) {
      // The index is unchanged (its one allocation failed): drop the entry it does not hold.
      entries_.pop_back();
      arena_.resize(static_cast<std::size_t>(e.offset));
      throw;
    }
  }

  // Frees everything (after the move to disk).
  void clear() {
    std::string().swap(arena_);
    std::vector<Entry>().swap(entries_);
    std::vector<std::uint32_t>().swap(index_);
  }

 private:
  // Capacities grow geometrically but never past the limits, so a full map holds at most the
  // budgeted key bytes and entries.
  void reserve_arena(std::size_t extra) {
    const std::size_t need = arena_.size() + extra;
    if (need <= arena_.capacity()) return;
    std::size_t cap = std::max<std::size_t>(need, arena_.capacity() * 2);
    if (cap > byte_budget_)
      cap = std::max<std::size_t>(need, static_cast<std::size_t>(byte_budget_));
    arena_.reserve(cap);
  }
  void reserve_entries() {
    if (entries_.size() < entries_.capacity()) return;
    std::size_t cap = std::max<std::size_t>(8, entries_.capacity() * 2);
    entries_.reserve(std::min(cap, std::max<std::size_t>(entry_limit_, entries_.size() + 1)));
  }
  void rebuild_index(std::size_t slots) {
    while (entries_.size() * 10 > slots * 7) slots *= 2;
    index_.assign(slots, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }
  void place(std::size_t entry) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = static_cast<std::size_t>(entries_[entry].hash) & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(entry + 1);
  }

  std::size_t entry_limit_;
  std::uint64_t byte_budget_;
  HashKey hash_key_;
  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;  // entry index + 1; 0 = vacant
};

// A small write-back cache of 64 KiB pages over a slot file, used while a grown table is filled.
class SlotPageCache {
 public:
  // `fd` is a new slot file: every slot vacant. Pages never written back are known to be vacant and
  // are not read, as long as one bit per page fits 64 KiB (slot files up to 32 GiB).
  SlotPageCache(RegistryIo& io, int fd, std::uint64_t slots) : io_(io), fd_(fd), slots_(slots) {
    const std::uint64_t pages = slots / kPageSlots + 1;
    if (pages <= kTrackedPages) written_.assign(static_cast<std::size_t>((pages + 63) / 64), 0);
  }

  Result<Slot*, IoError> at(std::uint64_t index) {
    const std::uint64_t first = index - index % kPageSlots;
    Page* victim = &pages_[0];
    for (Page& page : pages_) {
      if (page.first == first && !page.slots.empty()) {
        page.used = ++tick_;
        return &page.slots[static_cast<std::size_t>(index - first)];
      }
      if (page.used < victim->used) victim = &page;
    }
    ZORVA_TRY(write_back(*victim));
    const std::uint64_t n = std::min(kPageSlots, slots_ - first);
    victim->slots.resize(static_cast<std::size_t>(n));
    victim->first = first;
    victim->used = ++tick_;
    if (written_.empty() || was_written(first)) {
      ZORVA_TRY(read_exact(io_, fd_, victim->slots.data(), static_cast<std::size_t>(n * kSlotBytes),
                           first * kSlotBytes));
    } else {
      std::fill(victim->slots.begin(), victim->slots.end(), Slot{});
    }
    return &victim->slots[static_cast<std::size_t>(index - first)];
  }

  void mark_dirty(std::uint64_t index) {
    for (Page& page : pages_)
      if (!page.slots.empty() && page.first == index - index % kPageSlots) page.dirty = true;
  }

  Status<IoError> flush() {
    for (Page& page : pages_) ZORVA_TRY(write_back(page));
    return {};
  }

 private:
  static constexpr std::uint64_t kPageSlots = 2048;
  static constexpr std::uint64_t kTrackedPages = std::uint64_t{1} << 19;
  struct Page {
    std::uint64_t first = 0;
    std::uint64_t used = 0;
    bool dirty = false;
    std::vector<Slot> slots;
  };

  Status<IoError> write_back(Page& page) {
    if (!page.dirty) return {};
    ZORVA_TRY(write_all(io_, fd_, page.slots.data(), page.slots.size() * kSlotBytes,
                        page.first * kSlotBytes));
    page.dirty = false;
    if (!written_.empty()) {
      const std::uint64_t number = page.first / kPageSlots;
      written_[static_cast<std::size_t>(number / 64)] |= std::uint64_t{1} << (number % 64);
    }
    return {};
  }

  bool was_written(std::uint64_t first) const noexcept {
    const std::uint64_t number = first / kPageSlots;
    return (written_[static_cast<std::size_t>(number / 64)] >> (number % 64) & 1) != 0;
  }

  RegistryIo& io_;
  int fd_;
  std::uint64_t slots_;
  std::uint64_t tick_ = 0;
  Page pages_[4];
  std::vector<std::uint64_t> written_;  // a bit per page written back; empty: untracked
};

// The write-back cache in front of a slot file: slots written since the last flush, by slot index.
// At most `limit` slots: dense entries of 40 bytes, an index of 4-byte positions at most half full
// and a filter of up to 128 KiB, about 3.1 MiB for 65536 slots; storage grows with use up to that.
class DirtySlots {
 public:
  struct Entry {
    std::uint64_t index;
    Slot slot;
  };

  explicit DirtySlots(std::size_t limit)
      // Positions in the index are 32-bit.
      : limit_(std::clamp<std::size_t>(limit, 1, std::size_t{1} << 30)) {}

  bool empty() const noexcept { return entries_.empty(); }
  bool full() const noexcept { return entries_.size() >= limit_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  const Slot* find(std::uint64_t index) const noexcept {
    if (entries_.empty()) return nullptr;
    const std::uint64_t bit = filter_bit(index);
    if ((filter_[static_cast<std::size_t>(bit >> 6)] >> (bit & 63) & 1) == 0) return nullptr;
    if (ordered_) restore_index();
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = home(index);; i = (i + 1) & mask) {
      const std::uint32_t at = index_[i];
      if (at == 0) return nullptr;
      if (entries_[at - 1].index == index) return &entries_[at - 1].slot;
    }
  }

  // Makes room for one more slot below the limit, so that the next put allocates nothing. A failed
  // allocation leaves the cache as it was.
  void reserve_one() {
    if (filter_.empty()) {
      // 16 bits per cached slot, at most 2^20 bits (128 KiB).
      std::uint64_t bits = 4096;
      while (bits < (std::uint64_t{1} << 20) && bits < std::uint64_t{16} * limit_) bits *= 2;
      filter_.assign(static_cast<std::size_t>(bits / 64), 0);
      filter_shift_ = 64 - std::countr_zero(bits);
    }
    const std::size_t want = std::min(limit_, entries_.size() + 1);
    if (want > entries_.capacity())
      entries_.reserve(std::min(limit_, std::max<std::size_t>(1024, entries_.size() * 2)));
    if (want * 2 > index_.size()) {
      std::size_t size = std::max<std::size_t>(2048, index_.size());
      while (want * 2 > size) size *= 2;
      std::vector<std::uint32_t> larger(size, 0);
      index_.swap(larger);
      for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
      ordered_ = false;
    }
  }

  // Replaces the slot at `index` when it is held; otherwise adds it, which needs room: !full() and
  // reserve_one() since the last put.
  void put(std::uint64_t index, const Slot& slot) noexcept {
    if (Slot* held = const_cast<Slot*>(find(index))) {
      *held = slot;
      return;
    }
    if (ordered_) restore_index();
    entries_.push_back(Entry{index, slot});  // within the reserved capacity
    place(entries_.size() - 1);
    const std::uint64_t bit = filter_bit(index);
    filter_[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t{1} << (bit & 63);
  }

  // Orders the entries by slot index (for flushing and for growth): sorted(k) is then the entry
  // with the k-th smallest index. A radix sort of entry positions, 11 bits of the index per pass,
  // built in the storage of the position index (at least twice as long as the entries), so the
  // order costs no memory; the index is rebuilt when a look-up needs it before clear().
  void sort() noexcept {
    const std::size_t n = entries_.size();
    if (n == 0) return;
    ordered_ = true;
    std::uint32_t* order = index_.data();
    std::uint32_t* scratch = index_.data() + n;
    std::uint64_t all_bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
      order[i] = static_cast<std::uint32_t>(i);
      all_bits |= entries_[i].index;
    }
    constexpr int kDigitBits = 11;
    constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
    const int bits = std::bit_width(all_bits);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
      std::uint32_t start[kDigits + 1] = {};
      for (std::size_t i = 0; i < n; ++i)
        ++start[((entries_[order[i]].index >> shift) & (kDigits - 1)) + 1];
      for (std::size_t d = 0; d < kDigits; ++d) start[d + 1] += start[d];
      for (std::size_t i = 0; i < n; ++i)
        scratch[start[(entries_[order[i]].index >> shift) & (kDigits - 1)]++] = order[i];
      std::swap(order, scratch);
    }
    order_ = order;
  }

  // After sort(): the entry with the k-th smallest slot index.
  const Entry& sorted(std::size_t k) const noexcept { return entries_[order_[k]]; }

  // Forgets every entry, keeping the storage for the next round.
  void clear() noexcept {
    entries_.clear();
    std::fill(index_.begin(), index_.end(), 0);
    std::fill(filter_.begin(), filter_.end(), 0);
    ordered_ = false;
  }

 private:
  std::size_t home(std::uint64_t index) const noexcept {
    // Slot indexes are hash positions already; the multiply spreads neighbouring ones.
    return static_cast<std::size_t>((index * 0x9E3779B97F4A7C15ull) >> 32) & (index_.size() - 1);
  }
  // A bit per slot index in a filter that answers most misses without touching the index.
  std::uint64_t filter_bit(std::uint64_t index) const noexcept {
    return (index * 0xC2B2AE3D27D4EB4Full) >> filter_shift_;
  }
  void place(std::size_t position) const noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = home(entries_[position].index);
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(position + 1);
  }
  // The position index again after sort() used its storage.
  void restore_index() const noexcept {
    std::fill(index_.begin(), index_.end(), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
    ordered_ = false;
  }

  std::size_t limit_;
  std::vector<Entry> entries_;
  // Entry position + 1; 0 = vacant; empty until the first put. Holds the order while `ordered_`.
  mutable std::vector<std::uint32_t> index_;
  mutable bool ordered_ = false;
  const std::uint32_t* order_ = nullptr;  // into index_, while ordered_
  std::vector<std::uint64_t> filter_;  // bits set for the cached indexes; empty until the first put
  int filter_shift_ = 64;
};

// What the registry knows of the first slots of the table without reading them: a byte per slot, 0
// for a vacant slot, else a fingerprint (1 to 255) of the stored hash. A vacant slot is known
// without a read, and an occupied slot whose fingerprint differs from the key's cannot hold the key
// and is skipped; a matching fingerprint still reads the slot and compares the real key. The
// summary covers at most `limit` slots (one byte each); slots past it are read as before.
class SlotSummary {
 public:
  explicit SlotSummary(std::size_t limit) : limit_(limit) {}

  static std::uint8_t fingerprint(std::uint64_t hash) noexcept {
    // The top byte: the home position takes the low bits, so the two are independent.
    const auto top = static_cast<std::uint8_t>(hash >> 56);
    return top == 0 ? 1 : top;
  }

  // Slots [0, covered()) are summarised.
  std::uint64_t covered() const noexcept { return covered_; }
  std::uint8_t at(std::uint64_t index) const noexcept {
    return bytes_[static_cast<std::size_t>(index)];
  }
  void set(std::uint64_t index, std::uint64_t hash) noexcept {
    if (index < covered_) bytes_[static_cast<std::size_t>(index)] = fingerprint(hash);
  }

  // Starts a summary of an empty table of `slots` slots. The old one is released first, so memory
  // never holds two; a failed allocation leaves no summary, and every slot is then read.
  void reset(std::uint64_t slots) {
    covered_ = 0;
    std::vector<std::uint8_t>().swap(bytes_);
    const std::uint64_t n = std::min<std::uint64_t>(slots, limit_);
    bytes_.assign(static_cast<std::size_t>(n), 0);
    covered_ = n;
  }
  // Forgets the summary: every slot is read.
  void drop() noexcept { covered_ = 0; }

 private:
  std::size_t limit_;
  std::uint64_t covered_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------------------------------
// Disk phase: an open-addressing table of 32-byte slots in the slot file, key bytes appended to the
// key file through a 64 KiB write buffer.

class DiskTable {
 public:
  struct Probe {
    bool found = false;
    std::uint64_t index = 0;
    Slot slot;
  };

  DiskTable(RegistryIo& io, const std::string& dir, TempFile key_file, TempFile slot_file,
            std::uint64_t slots, HashKey key, std::size_t dirty_slot_limit,
            std::size_t summary_slot_limit)
      : io_(io),
        dir_(dir),
        key_file_(std::move(key_file)),
        slot_file_(std::move(slot_file)),
        buffer_(kKeyBufferBytes),
        hash_key_(key),
        slots_(slots),
        dirty_(dirty_slot_limit),
        summary_(summary_slot_limit) {
    summary_.reset(slots);  // the new slot file is all vacant
  }

  // Nothing is flushed on destruction: both files have no name and vanish when closed.

  std::uint64_t slots() const noexcept { return slots_; }
  std::uint64_t count() const noexcept { return count_; }
  bool poisoned() const noexcept { return poisoned_; }
  void poison() noexcept { poisoned_ = true; }
  std::uint64_t hash(std::string_view key) { return io_.hash(hash_key_, key); }

  // Probes for `key`: Found with its slot, or the vacant slot where it would go.
  Result<Probe, IoError> find(std::string_view key, std::uint64_t h) {
    SlotReader reader(*this);
    const std::uint64_t mask = slots_ - 1;
    std::uint64_t index = h & mask;
    const std::uint8_t fp = SlotSummary::fingerprint(h);
    for (std::uint64_t probed = 0; probed < slots_; ++probed, index = (index + 1) & mask) {
      if (index < summary_.covered()) {
        const std::uint8_t known = summary_.at(index);
        if (known == 0) return Probe{false, index, Slot{}};
        if (known != fp) continue;  // the stored hash differs from the key's
      }
      const Slot s = ZORVA_TRY(reader.at(index, slots_ - probed));
      if (s.vacant()) return Probe{false, index, s};
      if (s.hash == h && s.key_len1 - 1 == key.size()) {
        bool equal = ZORVA_TRY(stored_key_equals(s.key_offset, key));
        if (equal) return Probe{true, index, s};
      }
    }
    return fail(no_vacant_slot());
  }

  // First vacant slot from the key's home position, without comparing keys.
  Result<std::uint64_t, IoError> vacant_slot(std::uint64_t h) {
    SlotReader reader(*this);
    const std::uint64_t mask = slots_ - 1;
    std::uint64_t index = h & mask;
    for (std::uint64_t probed = 0; probed < slots_; ++probed, index = (index + 1) & mask) {
      if (index < summary_.covered()) {
        if (summary_.at(index) == 0) return index;
        continue;
      }
      const Slot s = ZORVA_TRY(reader.at(index, slots_ - probed));
      if (s.vacant()) return index;
    }
    return fail(no_vacant_slot());
  }

  // Inserts a key that is absent from the table, growing the table first when it would pass 70%.
  // Used by the move to disk, where the keys are known to be distinct.
  Status<IoError> insert_new(std::string_view key, std::uint64_t value) {
    const std::uint64_t h = hash(key);
    if (needs_growth()) ZORVA_TRY(grow());
    std::uint64_t index = ZORVA_TRY(vacant_slot(h));
    return append(index, h, key, value);
  }

  // The disk phase of register_unit_id.
  Result<RegisterOutcome, IoError> insert(std::string_view key, std::uint64_t value) {
    const std::uint64_t h = hash(key);
    Probe probe = ZORVA_TRY(find(key, h));
    if (probe.found) return RegisterOutcome{false, probe.slot.value};
    std::uint64_t index = probe.index;
    if (needs_growth()) {
      ZORVA_TRY(grow());
      index = ZORVA_TRY(vacant_slot(h));
    }
    ZORVA_TRY(append(index, h, key, value));
    return RegisterOutcome{true, value};
  }

  // Writes one slot. It goes to the write-back cache; when the cache is full, every slot held there
  // is written to the slot file first, and a failure of that flush is this write's failure.
  Status<IoError> write_slot(std::uint64_t index, const Slot& slot) {
    reserve_write();
    if (index > std::numeric_limits<std::uint64_t>::max() / kSlotBytes)
      return fail(size_overflow());
    if (dirty_.full() && dirty_.find(index) == nullptr) ZORVA_TRY(flush_slots());
    dirty_.put(index, slot);
    summary_.set(index, slot.hash);  // slots are only ever written occupied
    return {};
  }

 private:
  // Reads the slots of one probe sequence: a slot held in the write-back cache is taken from there;
  // others come from the slot file, read kProbeBatch slots at a time.
  class SlotReader {
   public:
    explicit SlotReader(DiskTable& table) : table_(table) {}

    // The slot at `index`; `remaining` slots of the probe sequence are left from here on.
    Result<Slot, IoError> at(std::uint64_t index, std::uint64_t remaining) {
      if (const Slot* held = table_.dirty_.find(index)) return *held;
      if (index < first_ || index - first_ >= count_) {
        const std::uint64_t n = std::min({kProbeBatch, table_.slots_ - index, remaining});
        ZORVA_TRY(table_.read_slots(table_.slot_file_.fd(), index, batch_, n));
        first_ = index;
        count_ = n;
      }
      return batch_[index - first_];
    }

   private:
    DiskTable& table_;
    std::uint64_t first_ = 0;
    std::uint64_t count_ = 0;
    Slot batch_[kProbeBatch];
  };

  // Allocates what the next slot write may need (room in the cache, the flush buffer), so that an
  // allocation failure is met before the table changes.
  void reserve_write() {
    dirty_.reserve_one();
    if (span_.empty()) span_.resize(static_cast<std::size_t>(kSpanSlots));
  }

  bool needs_growth() const noexcept {
    const std::uint64_t next =
        count_ == std::numeric_limits<std::uint64_t>::max() ? count_ : count_ + 1;
    return load_capacity(slots_) < next;
  }

  Status<IoError> read_slots(int fd, std::uint64_t index, Slot* out, std::uint64_t n) {
    if (index > std::numeric_limits<std::uint64_t>::max() / kSlotBytes)
      return fail(size_overflow());
    unsigned char raw[kProbeBatch * kSlotBytes];
    ZORVA_TRY(
        read_exact(io_, fd, raw, static_cast<std::size_t>(n * kSlotBytes), index * kSlotBytes));
    std::memcpy(static_cast<void*>(out), raw, static_cast<std::size_t>(n * kSlotBytes));
    return {};
  }

  // Writes every slot of the write-back cache to the slot file, in slot order. Slots close to each
  // other go out in one write of the stretch between them (read, patched, written back), since one
  // system call costs about as much as copying 16 KiB; a stretch is at most 256 KiB.
  Status<IoError> flush_slots() {
    if (dirty_.empty()) return {};
    dirty_.sort();
    const std::size_t held = dirty_.entries().size();
    std::size_t i = 0;
    while (i < held) {
      const std::uint64_t first = dirty_.sorted(i).index;
      std::uint64_t end = first + 1;
      std::size_t j = i + 1;
      while (j < held && dirty_.sorted(j).index - end <= kSpanGapSlots &&
             dirty_.sorted(j).index - first < kSpanSlots) {
        end = dirty_.sorted(j).index + 1;
        ++j;
      }
      const std::uint64_t n = end - first;
      const auto bytes = static_cast<std::size_t>(n * kSlotBytes);
      // Indexes are below the slot count, whose byte length fits a file offset.
      if (n != j - i)
        ZORVA_TRY(read_exact(io_, slot_file_.fd(), span_.data(), bytes, first * kSlotBytes));
      for (std::size_t k = i; k < j; ++k) {
        const DirtySlots::Entry& e = dirty_.sorted(k);
        span_[static_cast<std::size_t>(e.index - first)] = e.slot;
      }
      ZORVA_TRY(write_all(io_, slot_file_.fd(), span_.data(), bytes, first * kSlotBytes));
      i = j;
    }
    dirty_.clear();
    return {};
  }

  // Compares the stored key at `offset` with `key`, in chunks of 8192 bytes. Bytes still in the
  // write buffer are compared there, so a look-up never forces a flush.
  Result<bool, IoError> stored_key_equals(std::uint64_t offset, std::string_view key) {
    unsigned char chunk[kReadBackChunk];
    std::size_t done = 0;
    while (done < key.size()) {
      const std::uint64_t at = offset + done;
      const std::size_t want = std::min(kReadBackChunk, key.size() - done);
      if (at >= flushed_) {
        const std::size_t in_buffer = static_cast<std::size_t>(at - flushed_);
        if (in_buffer + want > buffered_)
          return fail(
              IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        if (std::memcmp(buffer_.data() + in_buffer, key.data() + done, want) != 0) return false;
      } else {
        const std::size_t from_file =
            static_cast<std::size_t>(std::min<std::uint64_t>(want, flushed_ - at));
        ZORVA_TRY(read_exact(io_, key_file_.fd(), chunk, from_file, at));
        if (std::memcmp(chunk, key.data() + done, from_file) != 0) return false;
        done += from_file;
        continue;
      }
      done += want;
    }
    return true;
  }

  Status<IoError> flush() {
    if (buffered_ == 0) return {};
    ZORVA_TRY(write_all(io_, key_file_.fd(), buffer_.data(), buffered_, flushed_));
    flushed_ += buffered_;
    buffered_ = 0;
    return {};
  }

  Status<IoError> append(std::uint64_t index, std::uint64_t h, std::string_view key,
                         std::uint64_t value) {
    const std::uint64_t len = key.size();
    if (len == std::numeric_limits<std::uint64_t>::max() ||
        key_bytes_ > std::numeric_limits<std::uint64_t>::max() - len)
      return fail(size_overflow());
    if (count_ == std::numeric_limits<std::uint64_t>::max()) return fail(size_overflow());
    reserve_write();  // before the key is appended
    const std::uint64_t offset = key_bytes_;
    if (key.size() > buffer_.size() - buffered_) ZORVA_TRY(flush());
    if (key.size() >= buffer_.size()) {
      ZORVA_TRY(write_all(io_, key_file_.fd(), key.data(), key.size(), flushed_));
      flushed_ += len;
    } else {
      std::memcpy(buffer_.data() + buffered_, key.data(), key.size());
      buffered_ += key.size();
    }
    key_bytes_ += len;
    ZORVA_TRY(write_slot(index, Slot{h, offset, len + 1, value}));
    ++count_;
    return {};
  }

  // Doubles the slot count into a new slot file; the key file is untouched. On failure the new file
  // is dropped and the old table stays as it was.
  Status<IoError> grow() {
    if (slots_ > std::numeric_limits<std::uint64_t>::max() / 2) return fail(size_overflow());
    const std::uint64_t new_slots = slots_ * 2;
    TempFile next = ZORVA_TRY(create_slot_file(io_, dir_, new_slots));
    // The old table is read in order, so the moved slots land in two ascending stretches of the new
    // one (near each old position and N past it): a few cached pages turn that into large
    // transfers.
    SlotPageCache pages(io_, next.fd(), new_slots);
    // The old table is its file with the write-back cache laid over it; the cached slots are
    // taken over directly and never written to the old file.
    dirty_.sort();
    const std::size_t held = dirty_.entries().size();
    std::size_t next_held = 0;
    std::vector<Slot> batch(static_cast<std::size_t>(std::min(kGrowBatch, slots_)));
    // The summary is rebuilt for the grown table as the slots are moved. Until the growth is done
    // (and for good if it fails) there is none: the old table is then read slot by slot, which is
    // always right.
    summary_.drop();
    SlotSummary grown = std::move(summary_);
    grown.reset(new_slots);
    for (std::uint64_t start = 0; start < slots_; start += batch.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(batch.size(), slots_ - start);
      ZORVA_TRY(read_exact(io_, slot_file_.fd(), batch.data(),
                           static_cast<std::size_t>(n * kSlotBytes), start * kSlotBytes));
      for (; next_held < held && dirty_.sorted(next_held).index < start + n; ++next_held) {
        const DirtySlots::Entry& e = dirty_.sorted(next_held);
        batch[static_cast<std::size_t>(e.index - start)] = e.slot;
      }
      for (std::uint64_t j = 0; j < n; ++j) {
        const Slot& s = batch[static_cast<std::size_t>(j)];
        if (s.vacant()) continue;
        // First vacant slot from the stored hash in the grown table.
        const std::uint64_t mask = new_slots - 1;
        std::uint64_t index = s.hash & mask;
        for (std::uint64_t probed = 0;; ++probed, index = (index + 1) & mask) {
          if (probed == new_slots) return fail(no_vacant_slot());
          Slot* target = ZORVA_TRY(pages.at(index));
          if (target->vacant()) {
            *target = s;
            pages.mark_dirty(index);
            grown.set(index, s.hash);
            break;
          }
        }
      }
    }
    ZORVA_TRY(pages.flush());
    slot_file_ = std::move(next);
    slots_ = new_slots;
    dirty_.clear();
    summary_ = std::move(grown);
    return {};
  }

  RegistryIo& io_;
  const std::string& dir_;
  TempFile key_file_;
  TempFile slot_file_;
  std::vector<unsigned char> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t flushed_ = 0;    // key bytes on file
  std::uint64_t key_bytes_ = 0;  // key bytes appended, flushed or not
  HashKey hash_key_;
  std::uint64_t slots_;
  std::uint64_t count_ = 0;
  bool poisoned_ = false;
  DirtySlots dirty_;        // written slots not yet on file
  std::vector<Slot> span_;  // flush buffer of kSpanSlots slots, allocated with the first write
  SlotSummary summary_;     // vacancy and hash fingerprints of the first slots
};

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
  return invalid_data("unit ID suffix counter overflow");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The registry

struct UnitIdRegistry::Impl {
  Impl(std::string dir, UnitIdRegistryLimits limits, RegistryIo& io)
      : temp_dir(std::move(dir)),
        io(io),
        memory(limits.entry_limit, limits.byte_budget),
        dirty_slot_limit(limits.dirty_slot_limit),
        summary_slot_limit(limits.summary_slot_limit) {}

  std::string temp_dir;
  RegistryIo& io;
  MemoryMap memory;
  std::size_t dirty_slot_limit;
  std::size_t summary_slot_limit;
  std::unique_ptr<DiskTable> disk;
  bool poisoned = false;

  Status<IoError> guard() const {
    if (poisoned) return fail(registry_unavailable());
    if (disk && disk->poisoned()) return fail(disk_table_unavailable());
    return {};
  }

  // The move from memory to disk, sized for the entries in memory plus the one being added.
  Status<IoError> spill() {
    std::uint64_t target = static_cast<std::uint64_t>(memory.size()) + 1;
    if (target >= 4096) {
      if (target > std::numeric_limits<std::uint64_t>::max() / 8) return fail(size_overflow());
      target *= 8;
    }
    std::uint64_t slots = kMinSlots;
    while (load_capacity(slots) < target) {
      if (slots >= (std::uint64_t{1} << 63)) return fail(size_overflow());
      slots *= 2;
    }
    TempFile slot_file = ZORVA_TRY(create_slot_file(io, temp_dir, slots));
    TempFile key_file = ZORVA_TRY(create_anonymous_temp_file(temp_dir));
    auto table =
        std::make_unique<DiskTable>(io, temp_dir, std::move(key_file), std::move(slot_file), slots,
                                    draw_hash_key(this), dirty_slot_limit, summary_slot_limit);
    for (const MemoryMap::Entry& e : memory.entries())
      ZORVA_TRY(table->insert_new(memory.key_of(e), e.value));
    memory.clear();
    disk = std::move(table);
    return {};
  }
};

UnitIdRegistry::UnitIdRegistry(std::string temp_dir) : UnitIdRegistry(std::move(temp_dir), {}) {}

UnitIdRegistry::UnitIdRegistry(std::string temp_dir, UnitIdRegistryLimits limits, RegistryIo* io)
    : impl_(std::make_unique<Impl>(std::move(temp_dir), limits,
                                   io != nullptr ? *io : system_registry_io())) {}

UnitIdRegistry::~UnitIdRegistry() = default;
UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;

Result<RegisterOutcome, IoError> UnitIdRegistry::register_unit_id(std::string_view key,
                                                                  std::uint64_t value) {
  Impl& r = *impl_;
  ZORVA_TRY(r.guard());
  if (!r.disk) {
    std::uint64_t h = 0;
    if (const MemoryMap::Entry* e = r.memory.find(key, h)) return RegisterOutcome{false, e->value};
    if (r.memory.fits(key.size())) {
      r.memory.insert(key, value, h);
      return RegisterOutcome{true, value};
    }
    if (auto spilled = r.spill(); !spilled.ok()) {
      r.poisoned = true;
      r.memory.clear();
      return fail(std::move(spilled).error());
    }
  }
  auto outcome = r.disk->insert(key, value);
  if (!outcome.ok()) r.disk->poison();
  return outcome;
}

Result<std::optional<std::uint64_t>, IoError> UnitIdRegistry::lookup_unit_id(std::string_view key) {
  Impl& r = *impl_;
  ZORVA_TRY(r.guard());
  if (!r.disk) {
    if (const MemoryMap::Entry* e = r.memory.find(key))
      return std::optional<std::uint64_t>(e->value);
    return std::optional<std::uint64_t>();
  }
  auto probe = r.disk->find(key, r.disk->hash(key));
  if (!probe.ok()) {
    r.disk->poison();
    return fail(std::move(probe).error());
  }
  if (!probe->found) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(probe->slot.value);
}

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
  if (v >= kMaxSuffix) return fail(suffix_overflow());
  slot.value = v + 1;
  if (auto written = r.disk->write_slot(probe->index, slot); !written.ok()) {
    r.disk->poison();
    return fail(std::move(written).error());
  }
  return v;
}

bool UnitIdRegistry::on_disk() const noexcept {
  return impl_->disk != nullptr;
}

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
