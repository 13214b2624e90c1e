// TextParser: the streaming reader of native text documents.
//
//   @zorva 1
//   document {
//     source_locale = "en"
//   }
//
//   unit "u1" {
//     source = "Hi"
//   }
//
// Opening checks the magic line and decodes the `document` block into a DocumentHeader; next_unit()
// then hands out one unit at a time, keeping unit ids unique within the document through a
// UnitIdRegistry (in memory up to 16384 ids or 2 MiB of ids, then in anonymous temporary files).
// Memory stays bounded by one unit, one line (at most 1048576 bytes) and the registry; a unit
// itself has no size limit, so a caller that must survive exhaustion catches std::bad_alloc (the
// parser is then unusable and its next_unit() gives an error).
//
// Errors are values: TextReadError from opening (the file could not be opened, or a parse error of
// the header), TextParseError from next_unit. After an error the parser gives that error again on
// every call; its owner discards it. No interpreter is involved: call it with the interpreter lock
// released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/file.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/registry/unit_id_registry.hpp"
#include "zorva/text/line_reader.hpp"
#include "zorva/text/parse_error.hpp"
#include "zorva/text/unit_decoder.hpp"

namespace zorva {

struct TextParserOptions {
  ParserOptions limits;
  // Directory of the unit-id registry's temporary files; the owner reads TMPDIR (system_temp_dir())
  // with the interpreter lock held and passes it here.
  std::string temp_dir = "/tmp";
};

class TextParser {
 public:
  // Opens `path` read-only, checks the magic line and decodes the document block. A path holding a
  // NUL byte fails as TextOpenFailed with "file name contained an unexpected NUL byte".
  static Result<TextParser, TextReadError> open(std::string_view path,
                                                const TextParserOptions& options = {});
  // The same over an open descriptor (a pipe, say); the parser owns it from here on.
  static Result<TextParser, TextReadError> open_descriptor(FileDescriptor file,
                                                           const TextParserOptions& options = {});
  // The same over bytes in memory, which must outlive the parser (tests, fuzzing).
  static Result<TextParser, TextReadError> open_bytes(std::string_view data,
                                                      const TextParserOptions& options = {});

  TextParser(TextParser&&) noexcept;
  TextParser& operator=(TextParser&&) noexcept;
  ~TextParser();

  const DocumentHeader& header() const noexcept { return header_; }
  DocumentHeader& header() noexcept { return header_; }

  // The next unit; nothing once the input is exhausted (and on every later call); or the first
  // error (given again on every later call).
  Result<std::optional<UnitEntry>, TextParseError> next_unit();
  // The same into `out`, a default-constructed entry, filled in place: true with the unit, false
  // once the input is exhausted. On false or an error `out` is to be discarded.
  Result<bool, TextParseError> next_unit(UnitEntry& out);

  bool finished() const noexcept { return finished_; }
  std::uint64_t lines_read() const noexcept { return reader_.lines_read(); }
  std::uint64_t bytes_consumed() const noexcept { return reader_.bytes_consumed(); }
  const UnitIdRegistry& unit_ids() const noexcept { return unit_ids_; }

  // Closes the file now; later calls of next_unit give nothing.
  void close() noexcept {
    reader_.close();
    finished_ = true;
  }

 private:
  TextParser(LineReader reader, const TextParserOptions& options);
  static Result<TextParser, TextReadError> start(LineReader reader,
                                                 const TextParserOptions& options);
  Status<TextParseError> read_header();
  Result<bool, TextParseError> read_unit(UnitEntry& out);

  LineReader reader_;
  LabelHash hash_;
  TextItem item_;  // the unit lines' item, its strings reused from unit to unit
  DocumentHeader header_;
  UnitIdRegistry unit_ids_;
  bool finished_ = false;
  bool broken_ = false;  // an exception escaped a read; the position in the file is lost
  std::optional<TextParseError> failed_;
};

}  // namespace zorva
