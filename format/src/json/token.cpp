/*
 * Converts between JSON string tokens and plain strings, and checks single tokens for validity.
 * Decoding first tries a plain copy of the bytes between the quotes and hands the rest to
 * Boost.JSON, which resolves escapes and reports errors. Writing goes the other way: the array
 * encoders pass each key through append_json_string_literal, which escapes it straight into the
 * output buffer.
 */
#include "zorva/json/token.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "zorva/common/unicode.hpp"

namespace zorva {
namespace {

// True when the content between the quotes needs nothing but a copy: no escape, no control
// character, and well-formed UTF-8 (checked only when a byte is not ASCII).
bool is_plain_string_content(std::string_view content) noexcept {
  bool ascii = true;
  for (const char ch : content) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"' || c < 0x20) return false;
    if (c >= 0x80) ascii = false;
  }
  return ascii || is_valid_utf8(content);
}

}  // namespace

// On failure out keeps its old content, since it is assigned only on the two success paths.
Status<std::string> decode_json_string_token(std::string_view token, std::string& out) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    const std::string_view content = token.substr(1, token.size() - 2);
    // A token such as "a","b" also begins and ends with a quote; the inner quotes fail this test,
    // so the parser gets to reject it.
    if (is_plain_string_content(content)) {
      out.assign(content);
      return {};
    }
  }
  unsigned char scratch[1024];
  // Serves the parser from the stack buffer first and from the heap once that is full. It must be
  // declared before the parsed value, which is then destroyed while its memory still exists.
  boost::json::monotonic_resource resource(scratch, sizeof scratch);
  boost::system::error_code ec;
  boost::json::value parsed =
      boost::json::parse(boost::json::string_view(token.data(), token.size()), ec, &resource);
  if (ec) return fail(ec.message());
  const boost::json::string* text = parsed.if_string();
  if (!text) return fail(std::string("not a JSON string"));
  out.assign(text->data(), text->size());
  return {};
}

Status<std::string> validate_json_scalar_token(std::string_view token) {
  unsigned char scratch[512];
  boost::json::monotonic_resource resource(scratch, sizeof scratch);
  boost::system::error_code ec;
  boost::json::value parsed =
      boost::json::parse(boost::json::string_view(token.data(), token.size()), ec, &resource);
  if (ec) return fail(ec.message());
  return {};
}

void append_json_string_literal(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the bytes before the escaped one; with nothing pending, the length is zero.
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

namespace {
template <class Key>
std::string encode_array(std::span<const Key> keys) {
  // Two brackets, then two quotes and a comma per key. Escapes can exceed this, in which case the
  // string grows.
  std::size_t size = 2;
  for (const auto& key : keys) size += std::string_view(key).size() + 3;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string_literal(out, keys[i]);
  }
  out.push_back(']');
  return out;
}
}  // namespace

std::string encode_json_string_array(std::span<const std::string> keys) {
  return encode_array(keys);
}
std::string encode_json_string_array(std::span<const std::string_view> keys) {
  return encode_array(keys);
}

}  // namespace zorva
