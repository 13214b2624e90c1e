// Fuzzes the native text reader over in-memory documents: opening (magic line, document block) and
// every unit until the end or the first error. Errors must carry a valid code and a position inside
// the input (or on the line just after it); a failed parser must keep giving the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/text/parser.hpp"

namespace {

void check_error(const zorva::TextParseError& error, std::size_t size) {
  const auto kind = static_cast<int>(error.kind);
  if (kind < 0 || kind >= zorva::kParseErrorKindCount) std::abort();
  if (error.line() == 0 || error.column() == 0) std::abort();
  if (error.span.start > size || error.span.end < error.span.start) std::abort();
  if (error.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  zorva::TextParserOptions options;
  // Small reads exercise lines that cross buffer refills; the size follows the first byte.
  options.limits.buffer_size = size > 0 ? 1 + data[0] % 64 : 1;
  if (size > 0 && data[0] % 2 == 0) options.limits.buffer_size = zorva::kFileBufferSize;
  auto opened = zorva::TextParser::open_bytes(input, options);
  if (!opened.ok()) {
    const zorva::TextParseError* p = opened.error().parse();
    if (p == nullptr) std::abort();  // nothing is opened by path here
    check_error(*p, size);
    return 0;
  }
  zorva::TextParser parser = std::move(opened).value();
  for (;;) {
    auto next = parser.next_unit();
    if (!next.ok()) {
      check_error(next.error(), size);
      auto again = parser.next_unit();
      if (again.ok() || again.error().message != next.error().message) std::abort();
      break;
    }
    if (!next.value()) {
      if (parser.bytes_consumed() != size) std::abort();
      break;
    }
  }
  return 0;
}
