/*
 * Finds an entry by name in a ZIP archive and streams its decompressed content. The archive
 * locates the central directory, scans it for the name and positions the source at the entry's
 * data; the stream then feeds that data in pieces to the decoder for its method and keeps a
 * running CRC-32. Archive and stream share one source and its position, and reads do not seek
 * first, so nothing else may move the source while an entry is being read. The source must also
 * outlive the stream.
 */
#include "zorva/detect/zip_archive.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace zorva {

namespace {

constexpr std::uint32_t kFileHeaderSignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::size_t kFileHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kMaxDecodeChunk = std::size_t{1} << 30;  // fits every decoder's counters

constexpr ZipError kIoFailure{"I/O failure while reading the archive"};
constexpr ZipError kNoDirectory{"no usable central directory"};
constexpr ZipError kBadDirectory{"invalid central directory file header"};
constexpr ZipError kBadZip64Extra{"missing or short ZIP64 extra field"};
constexpr ZipError kEncrypted{"encrypted entries are not supported"};
constexpr ZipError kBadMethod{"unsupported compression method"};
constexpr ZipError kBadLocalHeader{"invalid local file header"};
constexpr ZipError kBadOffset{"entry offset out of range"};
constexpr ZipError kBadLzmaHeader{"invalid LZMA header"};
constexpr ZipError kDecoderSetup{"could not set up the decompressor"};
constexpr ZipError kCorrupt{"corrupt compressed data"};
constexpr ZipError kTruncated{"compressed data ends early"};
constexpr ZipError kStalled{"decompressor made no progress"};
constexpr ZipError kCrcMismatch{"CRC-32 mismatch"};

// Replaces the detailed I/O error with one fixed ZipError, so that everything in this unit fails
// with a single error type.
template <class T>
Result<T, ZipError> io(Result<T, IoError> r) {
  if (!r.ok()) return fail(kIoFailure);
  return std::move(r).value();
}
Status<ZipError> io(Status<IoError> r) {
  if (!r.ok()) return fail(kIoFailure);
  return {};
}

// Outcome of one decoder call. Both counts may be 0 without an error, and read() decides what that
// means.
struct Step {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;
};

}  // namespace

// ---- decoders

struct ZipEntryStream::Decoder {
  // Decoders are destroyed through a pointer to this base, so the destructor must be virtual.
  virtual ~Decoder() = default;
  // Decodes from `in` into `out`; `last` says no input follows this chunk.
  virtual Result<Step, ZipError> run(const char* in, std::size_t in_size, bool last, char* out,
                                     std::size_t out_size) = 0;
};

namespace {

class InflateDecoder final : public ZipEntryStream::Decoder {
 public:
  Status<ZipError> init() {
    // Negative window bits select raw deflate, because ZIP entries carry no zlib header or
    // trailer.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return fail(kDecoderSetup);
    live_ = true;
    return {};
  }
  ~InflateDecoder() override {
    // Only a stream that was set up may be torn down; after a failed init() there is nothing to
    // release.
    if (live_) inflateEnd(&z_);
  }
  Result<Step, ZipError> run(const char* in, std::size_t in_size, bool, char* out,
                             std::size_t out_size) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(in_size);
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(out_size);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible with the given buffers. It is passed on
    // as a step without progress.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(kCorrupt);
    return Step{in_size - z_.avail_in, out_size - z_.avail_out, rc == Z_STREAM_END};
  }

 private:
  z_stream z_{};
  bool live_ = false;
};

class Bzip2Decoder final : public ZipEntryStream::Decoder {
 public:
  Status<ZipError> init() {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return fail(kDecoderSetup);
    live_ = true;
    return {};
  }
  ~Bzip2Decoder() override {
    if (live_) BZ2_bzDecompressEnd(&bz_);
  }
  Result<Step, ZipError> run(const char* in, std::size_t in_size, bool, char* out,
                             std::size_t out_size) override {
    bz_.next_in = const_cast<char*>(in);
    bz_.avail_in = static_cast<unsigned>(in_size);
    bz_.next_out = out;
    bz_.avail_out = static_cast<unsigned>(out_size);
    const int rc = BZ2_bzDecompress(&bz_);
    // Running out of input is reported as BZ_OK, so a cut stream shows up as a step without
    // progress, not as an error here.
    if (rc != BZ_OK && rc != BZ_STREAM_END) return fail(kCorrupt);
    return Step{in_size - bz_.avail_in, out_size - bz_.avail_out, rc == BZ_STREAM_END};
  }

 private:
  bz_stream bz_{};
  bool live_ = false;
};

// LZMA1 as ZIP stores it: a 4-byte header (version, properties size 5), the 5 property bytes,
// then the raw stream. With general-purpose flag bit 1 the stream ends with an end marker;
// without it, at the declared uncompressed size.
class LzmaDecoder final : public ZipEntryStream::Decoder {
 public:
  Status<ZipError> init(const unsigned char props[5], bool has_end_marker,
                        std::uint64_t uncompressed_size) {
    // The first property byte packs three numbers as (pb * 5 + lp) * 9 + lc, so valid values are
    // below 225. For example, 93 gives lc 3, lp 0 and pb 2.
    const unsigned lclppb = props[0];
    if (lclppb >= 9 * 5 * 5) return fail(kBadLzmaHeader);
    lzma_options_lzma options{};
    options.lc = lclppb % 9;
    options.lp = (lclppb / 9) % 5;
    options.pb = lclppb / 45;
    const std::uint32_t dict = zip_u32(props + 1);
    // The dictionary size comes from the archive and decides how much memory the decoder needs, so
    // it is kept between the library's minimum and a fixed maximum.
    options.dict_size = std::clamp<std::uint32_t>(dict, LZMA_DICT_SIZE_MIN, kZipMaxLzmaDictionary);
    // Allows an end marker even when the size is known.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // UINT64_MAX stands for an unknown size, so that only the end marker finishes the stream.
    const std::uint64_t size = has_end_marker ? UINT64_MAX : uncompressed_size;
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return fail(kDecoderSetup);
    live_ = true;
    return {};
  }
  ~LzmaDecoder() override {
    if (live_) lzma_end(&strm_);
  }
  Result<Step, ZipError> run(const char* in, std::size_t in_size, bool last, char* out,
                             std::size_t out_size) override {
    strm_.next_in = reinterpret_cast<const std::uint8_t*>(in);
    strm_.avail_in = in_size;
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out);
    strm_.avail_out = out_size;
    // After LZMA_FINISH the library expects the same action on later calls. The caller keeps to
    // this, because its remaining input never grows and `last` thus stays true.
    const lzma_ret rc = lzma_code(&strm_, last ? LZMA_FINISH : LZMA_RUN);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) return fail(kCorrupt);
    return Step{in_size - strm_.avail_in, out_size - strm_.avail_out, rc == LZMA_STREAM_END};
  }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool live_ = false;
};

}  // namespace

// ---- archive

Result<ZipArchive, ZipError> ZipArchive::open(ArchiveSource& source) {
  const ZipLocateOutcome located = locate_zip_directory(source);
  if (located.kind != ZipLocateOutcome::Kind::Found) return fail(kNoDirectory);
  const ZipEndRecords& records = located.records;
  // Data placed before the archive shifts every offset by the same amount; the directory's real
  // start against its stored offset tells by how much.
  if (records.directory_start() < records.stored_offset) return fail(kNoDirectory);
  // If the directory really starts at 1500 but its stored offset is 1000, the base is 500, and an
  // entry stored at offset 0 begins at byte 500. The check above keeps this subtraction from
  // wrapping.
  return ZipArchive(source, records, records.directory_start() - records.stored_offset);
}

// Scans the directory from the start and returns the first entry whose name matches byte for byte.
// An empty optional means that the whole directory was read without a match.
Result<std::optional<ZipEntryInfo>, ZipError> ZipArchive::find(std::string_view name) {
  const std::uint64_t end = records_.directory_end;
  // Marks the end of the record being handled. It is advanced before the variable parts are read,
  // so a record that would overrun the directory is refused first.
  std::uint64_t running_end = records_.directory_start();
  ZORVA_TRY(io(source_->seek_to(running_end)));
  std::string stored;
  std::vector<unsigned char> extra;
  while (running_end < end) {
    if (end - running_end < kFileHeaderSize) return fail(kBadDirectory);
    unsigned char header[kFileHeaderSize];
    ZORVA_TRY(io(source_->read_exact(reinterpret_cast<char*>(header), sizeof header)));
    if (zip_u32(header) != kFileHeaderSignature) return fail(kBadDirectory);
    const std::uint16_t name_size = zip_u16(header + 28);
    const std::uint16_t extra_size = zip_u16(header + 30);
    const std::uint16_t comment_size = zip_u16(header + 32);
    running_end += kFileHeaderSize + name_size + extra_size + comment_size;
    if (running_end > end) return fail(kBadDirectory);
    // A different length rules the name out without reading it. The seek must cover name, extra
    // field and comment to land on the next header.
    if (name_size != name.size()) {
      ZORVA_TRY(
          io(source_->seek_by(static_cast<std::int64_t>(name_size) + extra_size + comment_size)));
      continue;
    }
    stored.resize(name_size);
    ZORVA_TRY(io(source_->read_exact(stored.data(), stored.size())));
    if (stored != name) {
      // The name has been read already, so only the extra field and the comment are left to skip.
      ZORVA_TRY(io(source_->seek_by(static_cast<std::int64_t>(extra_size) + comment_size)));
      continue;
    }
    ZipEntryInfo info;
    info.flags = zip_u16(header + 8);
    info.method = zip_u16(header + 10);
    info.crc32 = zip_u32(header + 16);
    info.compressed_size = zip_u32(header + 20);
    info.uncompressed_size = zip_u32(header + 24);
    info.local_header_offset = zip_u32(header + 42);
    // A 32-bit field of all ones means that the real value is in the ZIP64 extra field.
    const bool need_size = info.uncompressed_size == 0xFFFFFFFFu;
    const bool need_compressed = info.compressed_size == 0xFFFFFFFFu;
    const bool need_offset = info.local_header_offset == 0xFFFFFFFFu;
    if (need_size || need_compressed || need_offset) {
      extra.resize(extra_size);
      ZORVA_TRY(io(source_->read_exact(reinterpret_cast<char*>(extra.data()), extra.size())));
      bool found = false;
      // Each block of the extra field has a 2-byte id, a 2-byte size and its data. An 8-byte block
      // takes up 12 bytes, so the next one starts at `at` + 12.
      for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = zip_u16(&extra[at]);
        const std::size_t size = zip_u16(&extra[at + 2]);
        // A block that claims more than what is left ends the search, which then fails as a
        // missing ZIP64 field.
        if (at + 4 + size > extra.size()) break;
        if (id == kZip64ExtraId) {
          // Only the fields whose 32-bit value is the placeholder are present, in this order.
          const unsigned char* field = &extra[at + 4];
          std::size_t left = size;
          auto take = [&](std::uint64_t& value) {
            if (left < 8) return false;
            value = zip_u64(field);
            field += 8;
            left -= 8;
            return true;
          };
          // The order of these tests is the order of the stored values. If only the offset is a
          // placeholder, the first 8 bytes are the offset; if both sizes are, they come first and
          // the offset, if needed, starts at byte 16.
          if ((need_size && !take(info.uncompressed_size)) ||
              (need_compressed && !take(info.compressed_size)) ||
              (need_offset && !take(info.local_header_offset)))
            return fail(kBadZip64Extra);
          found = true;
          break;
        }
        at += 4 + size;
      }
      if (!found) return fail(kBadZip64Extra);
    }
    return std::optional<ZipEntryInfo>(info);
  }
  return std::optional<ZipEntryInfo>();
}

// Sizes, flags, method and checksum are taken from the directory's entry. The local header serves
// only to check the signature and to find where the data begins.
Result<ZipEntryStream, ZipError> ZipArchive::open_entry(const ZipEntryInfo& entry) {
  if (entry.flags & 1u) return fail(kEncrypted);
  if (entry.method != 0 && entry.method != 8 && entry.method != 12 && entry.method != 14)
    return fail(kBadMethod);
  // Keeps the sum on the next line from wrapping around to a small, wrong position.
  if (entry.local_header_offset > UINT64_MAX - base_) return fail(kBadOffset);
  const std::uint64_t local = base_ + entry.local_header_offset;
  ZORVA_TRY(io(source_->seek_to(local)));
  unsigned char header[kLocalHeaderSize];
  ZORVA_TRY(io(source_->read_exact(reinterpret_cast<char*>(header), sizeof header)));
  if (zip_u32(header) != kLocalHeaderSignature) return fail(kBadLocalHeader);
  // The data follows the local header's own name and extra field.
  ZORVA_TRY(
      io(source_->seek_by(static_cast<std::int64_t>(zip_u16(header + 26)) + zip_u16(header + 28))));
  ZipEntryStream stream(*source_, entry);
  ZORVA_TRY(stream.start());
  return stream;
}

// ---- entry stream

ZipEntryStream::ZipEntryStream(ArchiveSource& source, const ZipEntryInfo& info)
    : source_(&source), info_(info), input_left_(info.compressed_size) {}
// The moves and the destructor are defined here because they need the complete Decoder type, which
// this unit defines.
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

Status<ZipError> ZipEntryStream::start() {
  switch (info_.method) {
    case 0:
      // A stored entry needs neither a decoder nor an input buffer, since its bytes are read
      // straight into the caller's memory.
      return {};
    case 8: {
      // The decoder is put on the heap before init(), because zlib and bzip2 keep a pointer back
      // to their stream structure. Moving the entry stream then moves only the pointer, and the
      // structure stays in place.
      auto decoder = std::make_unique<InflateDecoder>();
      ZORVA_TRY(decoder->init());
      decoder_ = std::move(decoder);
      break;
    }
    case 12: {
      auto decoder = std::make_unique<Bzip2Decoder>();
      ZORVA_TRY(decoder->init());
      decoder_ = std::move(decoder);
      break;
    }
    case 14:
      // The LZMA properties are part of the entry's data: they are read with its first bytes,
      // so opening the entry reads nothing beyond its local header.
      break;
    default:
      return fail(kBadMethod);
  }
  input_ = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  return {};
}

Status<ZipError> ZipEntryStream::start_lzma() {
  unsigned char header[9];
  // The 9 header bytes count as compressed data, so a smaller entry cannot hold them.
  if (input_left_ < sizeof header) return fail(kTruncated);
  ZORVA_TRY(io(source_->read_exact(reinterpret_cast<char*>(header), 4)));
  // The size field must be 5, since exactly five property bytes are read next and passed to the
  // decoder.
  if (zip_u16(header + 2) != 5) return fail(kBadLzmaHeader);
  ZORVA_TRY(io(source_->read_exact(reinterpret_cast<char*>(header + 4), 5)));
  input_left_ -= sizeof header;
  auto decoder = std::make_unique<LzmaDecoder>();
  ZORVA_TRY(decoder->init(header + 4, (info_.flags & 2u) != 0, info_.uncompressed_size));
  decoder_ = std::move(decoder);
  return {};
}

Status<ZipError> ZipEntryStream::refill() {
  // Never takes more than what is left of the entry, so the source is not read into the data after
  // it. The old buffer content is overwritten, so it has to be used up first.
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(input_left_, kFileBufferSize));
  ZORVA_TRY(io(source_->read_exact(input_.get(), take)));
  input_left_ -= take;
  input_pos_ = 0;
  input_end_ = take;
  return {};
}

// Passes the byte count through and compares the checksum once the entry has ended. Earlier bytes
// are already with the caller by then, so the content is confirmed only when reading reaches the
// end without an error.
Result<std::size_t, ZipError> ZipEntryStream::finish_or(std::size_t produced, bool ended) {
  if (!ended) return produced;
  // Set before the comparison, so reads after a mismatch give 0 and do not start the decoder
  // again.
  ended_ = true;
  if (crc_ != info_.crc32) return fail(kCrcMismatch);
  return produced;
}

// Returns up to `size` bytes, often fewer; 0 for a non-zero size means that the entry has ended.
Result<std::size_t, ZipError> ZipEntryStream::read(char* out, std::size_t size) {
  if (ended_ || size == 0) return std::size_t{0};
  size = std::min(size, kMaxDecodeChunk);
  // Done once, on the first read: afterwards decoder_ is set. It must come before the next test,
  // which takes a missing decoder for a stored entry.
  if (info_.method == 14 && !decoder_) ZORVA_TRY(start_lzma());
  if (!decoder_) {  // stored
    // The read that takes the last stored bytes returns normally; the checksum is compared on the
    // following call.
    if (input_left_ == 0) return finish_or(0, true);
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(input_left_, size));
    ZORVA_TRY(io(source_->read_exact(out, take)));
    input_left_ -= take;
    crc_ = static_cast<std::uint32_t>(
        crc32_z(crc_, reinterpret_cast<const Bytef*>(out), static_cast<z_size_t>(take)));
    return take;
  }
  for (;;) {
    // Refills only an empty buffer. Once the entry's input is used up, the decoder still runs with
    // no input, because it may hold output that did not fit before.
    if (input_pos_ == input_end_ && input_left_ > 0) ZORVA_TRY(refill());
    const std::size_t available = input_end_ - input_pos_;
    const Step step =
        ZORVA_TRY(decoder_->run(input_.get() + input_pos_, available, input_left_ == 0, out, size));
    input_pos_ += step.consumed;
    if (step.produced > 0)
      crc_ = static_cast<std::uint32_t>(
          crc32_z(crc_, reinterpret_cast<const Bytef*>(out), static_cast<z_size_t>(step.produced)));
    // A step may consume input without producing output, for instance while reading block headers.
    // The loop then goes on, because returning 0 would look like the end.
    if (step.ended || step.produced > 0) return finish_or(step.produced, step.ended);
    // Neither side moved, so another turn would repeat the same call forever. With no input left
    // the data is too short; otherwise the decoder is stuck.
    if (step.consumed == 0) {
      if (available == 0 && input_left_ == 0) return fail(kTruncated);
      return fail(kStalled);
    }
  }
}

}  // namespace zorva
