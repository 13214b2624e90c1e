#include "disk_table.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include "positional_io.hpp"

namespace zorva::registry_detail {

namespace {

constexpr std::size_t kKeyBufferBytes = 65536;
constexpr std::size_t kReadBackChunk = 8192;
constexpr std::size_t kKeyWindowBytes = 4096;  // key file bytes read at once for comparisons
constexpr std::uint64_t kProbeBatch = 8;       // slots read per probe step (256 bytes)
constexpr std::uint64_t kGrowBatch = 2048;     // old slots read per step while growing (64 KiB)
constexpr std::uint64_t kSpanSlots = 8192;  // largest stretch written by one flush step (256 KiB)
// Clean slots (16 KiB) a flush rewrites to join two stretches into one write.
constexpr std::uint64_t kSpanGapSlots = 512;

IoError file_too_large() {
  return IoError::with_message(IoErrorKind::InvalidInput,
                               "file length exceeds the largest signed 64-bit file size");
}

}  // namespace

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

// Reads the slots of one probe sequence: a slot held in the write-back cache is taken from there;
// others come from the slot file, read kProbeBatch slots at a time.
class DiskTable::SlotReader {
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

DiskTable::DiskTable(RegistryIo& io, const std::string& dir, TempFile key_file, TempFile slot_file,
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
  window_.reserve(kKeyWindowBytes);
}

Result<DiskTable::Probe, IoError> DiskTable::find(std::string_view key, std::uint64_t h) {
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

Result<std::uint64_t, IoError> DiskTable::vacant_slot(std::uint64_t h) {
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

Status<IoError> DiskTable::insert_new(std::string_view key, std::uint64_t value) {
  const std::uint64_t h = hash(key);
  if (needs_growth()) ZORVA_TRY(grow());
  std::uint64_t index = ZORVA_TRY(vacant_slot(h));
  return append(index, h, key, value);
}

Result<RegisterOutcome, IoError> DiskTable::insert(std::string_view key, std::uint64_t value,
                                                   std::uint64_t bump_below) {
  const std::uint64_t h = hash(key);
  Probe probe = ZORVA_TRY(find(key, h));
  if (probe.found) {
    const std::uint64_t found = probe.slot.value;
    if (found < bump_below) {
      probe.slot.value = found + 1;
      ZORVA_TRY(write_slot(probe.index, probe.slot));
    }
    return RegisterOutcome{false, found};
  }
  std::uint64_t index = probe.index;
  if (needs_growth()) {
    ZORVA_TRY(grow());
    index = ZORVA_TRY(vacant_slot(h));
  }
  ZORVA_TRY(append(index, h, key, value));
  return RegisterOutcome{true, value};
}

Status<IoError> DiskTable::write_slot(std::uint64_t index, const Slot& slot) {
  reserve_write();
  if (index > std::numeric_limits<std::uint64_t>::max() / kSlotBytes) return fail(size_overflow());
  // Slots are only ever written occupied, so a slot the summary shows vacant is not held yet.
  const bool vacant = summary_.known_vacant(index);
  if (dirty_.full() && (vacant || dirty_.find(index) == nullptr)) ZORVA_TRY(flush_slots());
  if (vacant) {
    dirty_.add(index, slot);
  } else {
    dirty_.put(index, slot);
  }
  summary_.set(index, slot.hash);
  return {};
}

void DiskTable::reserve_write() {
  dirty_.reserve_one();
  if (span_.empty()) span_.resize(static_cast<std::size_t>(kSpanSlots));
}

bool DiskTable::needs_growth() const noexcept {
  const std::uint64_t next =
      count_ == std::numeric_limits<std::uint64_t>::max() ? count_ : count_ + 1;
  return load_capacity(slots_) < next;
}

Status<IoError> DiskTable::read_slots(int fd, std::uint64_t index, Slot* out, std::uint64_t n) {
  if (index > std::numeric_limits<std::uint64_t>::max() / kSlotBytes) return fail(size_overflow());
  unsigned char raw[kProbeBatch * kSlotBytes];
  ZORVA_TRY(read_exact(io_, fd, raw, static_cast<std::size_t>(n * kSlotBytes), index * kSlotBytes));
  std::memcpy(static_cast<void*>(out), raw, static_cast<std::size_t>(n * kSlotBytes));
  return {};
}

// Slots close to each other go out in one write of the stretch between them (read, patched, written
// back), since one system call costs about as much as copying 16 KiB; a stretch is at most 256 KiB.
Status<IoError> DiskTable::flush_slots() {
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

// Bytes still in the write buffer are compared there, so a look-up never forces a flush. Bytes on
// file are compared through the read window: a key file is only ever appended to, so what the
// window holds stays true, and keys looked up in the order they were added (a second catalog
// repeating the first one's messages) are compared a window read at a time instead of a read each.
// A key longer than the window is read in chunks of 8192 bytes.
Result<bool, IoError> DiskTable::stored_key_equals(std::uint64_t offset, std::string_view key) {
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
      const unsigned char* stored = chunk;
      if (from_file <= kKeyWindowBytes) {
        if (at < window_at_ || at + from_file > window_at_ + window_.size()) {
          const auto n =
              static_cast<std::size_t>(std::min<std::uint64_t>(kKeyWindowBytes, flushed_ - at));
          window_.resize(n);
          window_at_ = at;
          if (auto read = read_exact(io_, key_file_.fd(), window_.data(), n, at); !read.ok()) {
            window_.clear();
            return fail(std::move(read).error());
          }
        }
        stored = window_.data() + (at - window_at_);
      } else {
        ZORVA_TRY(read_exact(io_, key_file_.fd(), chunk, from_file, at));
      }
      if (std::memcmp(stored, key.data() + done, from_file) != 0) return false;
      done += from_file;
      continue;
    }
    done += want;
  }
  return true;
}

Status<IoError> DiskTable::flush() {
  if (buffered_ == 0) return {};
  ZORVA_TRY(write_all(io_, key_file_.fd(), buffer_.data(), buffered_, flushed_));
  flushed_ += buffered_;
  buffered_ = 0;
  return {};
}

Status<IoError> DiskTable::append(std::uint64_t index, std::uint64_t h, std::string_view key,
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

// The key file is untouched. On failure the new file is dropped and the old table stays as it was.
Status<IoError> DiskTable::grow() {
  if (slots_ > std::numeric_limits<std::uint64_t>::max() / 2) return fail(size_overflow());
  const std::uint64_t new_slots = slots_ * 2;
  TempFile next = ZORVA_TRY(create_slot_file(io_, dir_, new_slots));
  // The old table is read in order, so the moved slots land in two ascending stretches of the new
  // one (near each old position and N past it): a few cached pages turn that into large transfers.
  SlotPageCache pages(io_, next.fd(), new_slots);
  // The old table is its file with the write-back cache laid over it; the cached slots are taken
  // over directly and never written to the old file.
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

}  // namespace zorva::registry_detail
