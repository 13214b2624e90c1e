/*
 * Turns bytes in a labelled encoding into UTF-8. for_label() finds the label in a sorted table and
 * keeps only an index into kEncodings, whose family code then picks the path: validation for
 * UTF-8, direct transcoding for UTF-16, a lookup table for single-byte encodings, and ICU for
 * multi-byte ones. decode_append() adds to the caller's string and restores its length on failure;
 * decode() builds on it but returns UTF-8 input uncopied. The ICU converter is opened on first use
 * and cached even by the const methods, so threads must not share one decoder without locking.
 */
#include "zorva/xml/decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>

#include "zorva/common/unicode.hpp"

namespace zorva {

namespace {

#include "encoding_tables.inc"

constexpr std::uint16_t kUtf8Index = 0;
// Must match the position of the UTF-16LE row in kEncodings, as utf16le() uses it without a
// lookup.
constexpr std::uint16_t kUtf16LeIndex = 1;

// Used for trimming labels; it also takes form feed, which the tokenizer's own space test does
// not.
constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string cannot_decode(std::string_view name) {
  std::string text = "cannot decode input using ";
  text.append(name);
  return text;
}

// Strict decoding: an odd byte count or an unpaired surrogate fails the whole input, and `out` is
// cut back to its length on entry.
Status<std::string> decode_utf16(std::string_view bytes, bool big_endian, std::string_view name,
                                 std::string& out) {
  if (bytes.size() % 2 != 0) return fail(cannot_decode(name));
  const std::size_t mark = out.size();
  // One and a half times the input is enough: a two-byte unit becomes at most three UTF-8 bytes,
  // and a four-byte surrogate pair becomes four.
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit_at(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The low half occupies bytes i + 2 and i + 3, so both must exist before unit_at() reads
      // them.
      if (i + 3 >= bytes.size()) {
        out.resize(mark);
        return fail(cannot_decode(name));
      }
      const char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        out.resize(mark);
        return fail(cannot_decode(name));
      }
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.resize(mark);
      return fail(cannot_decode(name));
    }
    append_utf8(out, u);
  }
  return {};
}

}  // namespace

// Owns the ICU handle, so it is closed too when setup fails after ucnv_open().
struct XmlDecoder::Converter {
  UConverter* handle = nullptr;
  ~Converter() {
    if (handle != nullptr) ucnv_close(handle);
  }
};

XmlDecoder::XmlDecoder() noexcept = default;
XmlDecoder::~XmlDecoder() = default;
XmlDecoder::XmlDecoder(XmlDecoder&&) noexcept = default;
XmlDecoder& XmlDecoder::operator=(XmlDecoder&&) noexcept = default;
// A copy takes only the encoding and opens its own converter when it needs one, so two decoders do
// not share conversion state.
XmlDecoder::XmlDecoder(const XmlDecoder& other) : index_(other.index_) {}
XmlDecoder& XmlDecoder::operator=(const XmlDecoder& other) {
  if (this != &other) {
    index_ = other.index_;
    // The cached converter was opened for the previous encoding; kept, it would decode the new one
    // wrongly.
    converter_.reset();
  }
  return *this;
}

std::optional<XmlDecoder> XmlDecoder::for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  // The length limit applies after trimming and before the label is copied.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string lower(label);
  for (char& c : lower) c = ascii_lower(c);
  const auto* begin = std::begin(kLabels);
  const auto* end = std::end(kLabels);
  // The binary search relies on kLabels being in lower case and sorted in strcmp order; a
  // misplaced entry may not be found.
  const auto* it =
      std::lower_bound(begin, end, lower, [](const LabelEntry& e, const std::string& l) {
        return std::strcmp(e.label, l.c_str()) < 0;
      });
  // Compares the full length, so a label with a NUL inside is refused even though strcmp stops at
  // that NUL.
  if (it == end || lower != it->label) return std::nullopt;
  XmlDecoder decoder;
  decoder.index_ = it->encoding;
  return decoder;
}

XmlDecoder XmlDecoder::utf16le() {
  XmlDecoder d;
  d.index_ = kUtf16LeIndex;
  return d;
}

std::string_view XmlDecoder::name() const noexcept {
  return kEncodings[index_].name;
}

XmlEncodingFamily XmlDecoder::family() const noexcept {
  // Codes above 3 all read as MultiByte here, while decode_append() accepts only 4 of them for
  // non-empty input.
  switch (kEncodings[index_].family) {
    case 0:
      return XmlEncodingFamily::Utf8;
    case 1:
      return XmlEncodingFamily::Utf16Le;
    case 2:
      return XmlEncodingFamily::Utf16Be;
    case 3:
      return XmlEncodingFamily::SingleByte;
    default:
      return XmlEncodingFamily::MultiByte;
  }
}

// The tokenizer asks this before adopting a declared encoding: a declaration it could read byte by
// byte cannot be in UTF-16.
bool XmlDecoder::is_ascii_compatible() const noexcept {
  const auto f = family();
  return f != XmlEncodingFamily::Utf16Le && f != XmlEncodingFamily::Utf16Be;
}

Status<std::string> XmlDecoder::decode_append(std::string_view bytes, std::string& out) const {
  const EncodingEntry& entry = kEncodings[index_];
  switch (entry.family) {
    case 0:
      // The input is scanned a second time only on failure, to word the fault.
      if (!is_valid_utf8(bytes)) return fail(utf8_fault_text(scan_utf8(bytes)));
      out.append(bytes);
      return {};
    case 1:
      return decode_utf16(bytes, false, entry.name, out);
    case 2:
      return decode_utf16(bytes, true, entry.name, out);
    case 3: {
      const std::uint16_t* table = kSingleByteTables[entry.table];
      const std::size_t mark = out.size();
      out.reserve(out.size() + bytes.size());
      for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
          out.push_back(ch);
          continue;
        }
        // The table covers 0x80 to 0xFF, so byte 0xE9 reads entry 105. A 0 entry marks a byte with
        // no character.
        const std::uint16_t u = table[b - 0x80];
        if (u == 0) {
          out.resize(mark);
          return fail(cannot_decode(entry.name));
        }
        append_utf8(out, u);
      }
      return {};
    }
    case 4:
      break;
    default:
      if (bytes.empty()) return {};
      return fail(cannot_decode(entry.name));
  }
  // Legacy multi-byte encodings through ICU, stopping at the first malformed sequence.
  if (bytes.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  if (!converter_) {
    auto conv = std::make_unique<Converter>();
    conv->handle = ucnv_open(entry.icu_name, &status);
    if (U_FAILURE(status) || conv->handle == nullptr) return fail(cannot_decode(entry.name));
    // ICU by default replaces malformed input with a substitute character; the stop callback makes
    // it report an error instead.
    ucnv_setToUCallBack(conv->handle, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return fail(cannot_decode(entry.name));
    converter_ = std::move(conv);
  }
  // Clears any state left by an earlier call, which may have stopped in the middle of a sequence.
  ucnv_resetToUnicode(converter_->handle);
  const std::size_t mark = out.size();
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  UChar chunk[4096];
  char32_t high = 0;  // a high surrogate whose low half is in the next chunk
  for (;;) {
    UChar* target = chunk;
    // Must be reset each round: ICU functions return at once when passed a failing status, and a
    // full chunk leaves one behind.
    status = U_ZERO_ERROR;
    // The flush argument is true because the whole input is given at once, so a sequence cut off
    // at the end is an error.
    ucnv_toUnicode(converter_->handle, &target, chunk + 4096, &src, src_end, nullptr, true,
                   &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
      out.resize(mark);
      return fail(cannot_decode(entry.name));
    }
    const std::size_t n = static_cast<std::size_t>(target - chunk);
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t u = chunk[i];
      if (high != 0) {
        if (u < 0xDC00 || u > 0xDFFF) {
          out.resize(mark);
          return fail(cannot_decode(entry.name));
        }
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
      } else if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        out.resize(mark);
        return fail(cannot_decode(entry.name));
      } else {
        append_utf8(out, u);
      }
    }
    // An overflow only means the chunk is full. `src` has moved past what was converted, so the
    // next round continues from there.
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (high != 0) {
    out.resize(mark);
    return fail(cannot_decode(entry.name));
  }
  return {};
}

// The result views `bytes` itself for UTF-8 and `scratch` otherwise, so it lasts only as long as
// both stay unchanged. `bytes` must not point into `scratch`, which is cleared first.
Result<std::string_view, std::string> XmlDecoder::decode(std::string_view bytes,
                                                         std::string& scratch) const {
  if (kEncodings[index_].family == 0) {
    if (!is_valid_utf8(bytes)) return fail(utf8_fault_text(scan_utf8(bytes)));
    return bytes;
  }
  scratch.clear();
  ZORVA_TRY(decode_append(bytes, scratch));
  return std::string_view(scratch);
}

}  // namespace zorva
