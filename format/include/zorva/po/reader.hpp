// Reading gettext PO files: the lexer that turns a file into entries, the open PO input with its
// header, resolved mode and unit-id registry, and the step that turns entries into units.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/file.hpp"
#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/po/entry.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {

inline constexpr std::size_t kPoMaxLineBytes = 1048576;
inline constexpr std::uint64_t kPoMaxEntryRawBytes = 16777216;
// Text bytes all units of one plural entry may hold together (ids, texts, extensions).
inline constexpr std::uint64_t kPoMaxEntryUnitBytes = 268435456;

// Decoded text of one quoted PO string literal; `path` and `line` only label the messages.
Result<std::string, InterchangeError> decode_po_string(std::string_view text, std::string_view path,
                                                       std::uint64_t line);

// A message about line `line` of the PO file `path`: "{path}:{line}: {text}".
InterchangeError po_message_at(std::string_view path, std::uint64_t line, std::string_view text);

// Whether `rest` begins the way a PO line does ("#", a quote or "msg"): after a carriage return
// inside a comment line, such a start makes the reader take the carriage return for a line end.
bool starts_po_line(std::string_view rest) noexcept;

// When `line` starts with `keyword` followed by a White_Space character: the rest after the keyword
// with its leading White_Space removed.
std::optional<std::string_view> match_po_keyword(std::string_view line, std::string_view keyword);

// Reads a PO file sequentially through one 64 KiB buffer, one entry per call. Every physical line
// is capped and every entry has a raw-byte budget, so damaged input ends with a positioned error.
class PoLexer {
 public:
  PoLexer(std::string path, BufferedReader input, std::size_t max_line_bytes = kPoMaxLineBytes,
          std::uint64_t max_entry_raw_bytes = kPoMaxEntryRawBytes);

  // The next entry, or nullopt at the end of input. After the end every call reports the end
  // without reading. An error discards the entry in progress; callers stop using the input.
  Result<std::optional<PoEntry>, InterchangeError> next_entry();

  bool at_end() const noexcept { return at_end_; }
  std::uint64_t line() const noexcept { return line_; }
  const std::string& path() const noexcept { return path_; }
  void close() noexcept { input_.close(); }

 private:
  enum class Field : std::uint8_t { None, Msgctxt, Msgid, MsgidPlural, Msgstr, MsgstrN };
  struct Building {
    PoEntry entry;
    Field field = Field::None;
    std::uint32_t form = 0;
    std::uint64_t raw = 0;
    std::uint64_t start_line = 0;
    bool started = false;
  };

  // Reads one physical line into line_ (content only); returns its raw size, 0 at end of input.
  Result<std::size_t, InterchangeError> read_line();
  Status<InterchangeError> classify(Building& b, std::string_view text, bool obsolete_line);
  Status<InterchangeError> append_continuation(Building& b, std::string_view decoded);
  InterchangeError positioned(std::string_view text) const;

  std::string path_;  // shown in messages
  BufferedReader input_;
  std::string line_buf_;
  std::uint64_t line_ = 0;
  std::size_t max_line_bytes_;
  std::uint64_t max_entry_raw_bytes_;
  bool at_end_ = false;
};

// One open PO input, owned by one holder.
struct PoFileReader {
  std::string path;
  PoLexer lexer;
  PoHeader header;          // the header entry as read (empty when the file has none)
  DocumentHeader document;  // filled once at opening
  PoImportMode mode = PoImportMode::Gettext;
  std::optional<PoEntry> pending;  // first entry when it is not the header
  std::uint64_t kept_entries = 0;
  std::deque<UnitEntry> ready;
  UnitIdRegistry registry;
  // Form count of the header's "Plural-Forms" field, read once at opening so that plural
  // entries cost no scan of the (possibly huge) header field list.
  std::optional<std::uint32_t> nplurals;

  // No pending entry, no ready unit and the lexer at the end of input.
  bool exhausted() const noexcept { return !pending && ready.empty() && lexer.at_end(); }
};

// Opens a PO file, reads its first entry, takes the header, resolves the mode and derives the
// document header. `temp_dir` is where the unit-id registry spills to disk. Run without the
// interpreter lock.
Result<PoFileReader, InterchangeError> open_po_file(std::string_view path,
                                                    const std::optional<std::string>& source_locale,
                                                    const std::optional<std::string>& target_locale,
                                                    PoImportMode mode, std::string temp_dir);

// Header fields of a header entry's msgstr: lines split at the first ':', key and value trimmed.
std::vector<std::pair<std::string, std::string>> parse_po_header_fields(std::string_view msgstr);

struct PoUnitBatch {
  std::vector<UnitEntry> units;
  std::optional<InterchangeError> error;
  bool exhausted = false;
};

// Up to `count` units, stopping early once the units' estimated charge reaches `byte_bound`. The
// units are stored in `storage` (emptied first, its capacity kept), which becomes the batch's
// `units`: a caller reading batch after batch hands the previous batch's vector back and so moves
// every unit into memory that is already in use instead of freshly mapped pages.
PoUnitBatch read_po_units(PoFileReader& reader, std::size_t count,
                          std::uint64_t byte_bound = std::numeric_limits<std::uint64_t>::max(),
                          std::vector<UnitEntry> storage = {});

// Category of plural form `form` for a locale's language, given the header's nplurals.
std::optional<PluralCategory> po_plural_category(std::string_view locale, std::uint32_t form,
                                                 std::optional<std::uint32_t> nplurals);

}  // namespace zorva
