// The character decoder of XML documents: UTF-8 by default, UTF-16 (little or big endian) when the
// input starts with its byte order mark, or the encoding an XML declaration names by one of the
// WHATWG labels ("latin1", "windows-1252", "shift_jis", ...). Decoding never replaces a malformed
// sequence: it fails with a text that names the problem ("invalid utf-8 sequence of 1 bytes from
// index 3", "cannot decode input using windows-1253").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/result.hpp"

namespace zorva {

enum class XmlEncodingFamily : std::uint8_t {
  Utf8,
  Utf16Le,
  Utf16Be,
  SingleByte,  // one byte per character, ASCII-compatible (WHATWG single-byte encodings)
  MultiByte,   // ASCII-compatible legacy multi-byte encodings (Shift_JIS, GBK, Big5, EUC-*)
};

class XmlDecoder {
 public:
  // UTF-8.
  XmlDecoder() noexcept;
  XmlDecoder(const XmlDecoder& other);
  XmlDecoder& operator=(const XmlDecoder& other);
  XmlDecoder(XmlDecoder&&) noexcept;
  XmlDecoder& operator=(XmlDecoder&&) noexcept;
  ~XmlDecoder();

  // The decoder of a WHATWG encoding label (ASCII case-insensitive, surrounding ASCII white space
  // ignored), or nullopt for a label no encoding answers to.
  static std::optional<XmlDecoder> for_label(std::string_view label);
  static XmlDecoder utf16le();

  // The encoding's canonical name: "UTF-8", "UTF-16LE", "windows-1252", "Shift_JIS", ...
  std::string_view name() const noexcept;
  XmlEncodingFamily family() const noexcept;
  bool is_utf8() const noexcept { return family() == XmlEncodingFamily::Utf8; }
  // Markup bytes ('<', '&', quotes, ASCII names) stand for themselves (every family but UTF-16).
  bool is_ascii_compatible() const noexcept;

  // Appends the UTF-8 text of `bytes` to `out`. On malformed input `out` keeps what it had and the
  // error text is returned.
  Status<std::string> decode_append(std::string_view bytes, std::string& out) const;
  // The UTF-8 text of `bytes`: `bytes` themselves when the document is UTF-8 (after checking
  // them), otherwise the decoded text held in `scratch`.
  Result<std::string_view, std::string> decode(std::string_view bytes, std::string& scratch) const;

 private:
  struct Converter;
  std::uint16_t index_ = 0;  // entry of the encoding table
  mutable std::unique_ptr<Converter> converter_;
};

}  // namespace zorva
