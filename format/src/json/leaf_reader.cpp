/*
 * Streams a JSON object and hands out the strings reached through nested objects, one per call,
 * each with its path of member names. Other values, arrays included, are checked and dropped.
 * Bytes come in through ensure(), which refills one block at a time; the token readers sit on top
 * of it, and next_leaf drives them with a stack of open objects instead of recursion. start() must
 * consume the root's opening brace before next_leaf may run. The position carries over between
 * calls, so leaves come in input order.
 */
#include "zorva/json/leaf_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zorva/common/file.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {
namespace {

// Bytes are widened through unsigned char, so 0xFF reads as 255 and cannot be mistaken for this
// value.
constexpr int kEnd = -1;  // peek at the end of input

std::string at_byte(std::string_view message, std::uint64_t offset) {
  std::string text(message);
  text += " at JSON byte ";
  text += std::to_string(offset);
  return text;
}

}  // namespace

struct JsonLeafReader::Impl {
  // One open object. The registry holds the names already seen in it, and first_member tells
  // whether a comma must come before the next name.
  struct Frame {
    UnitIdRegistry members;
    bool first_member = true;
    explicit Frame(const std::string& temp_dir) : members(temp_dir) {}
  };

  // Input: a file read through `storage`, or bytes in memory (`data` then points into them).
  FileDescriptor file;
  std::unique_ptr<char[]> storage;
  const char* data = nullptr;
  std::size_t pos = 0;     // next unconsumed byte of data
  std::size_t filled = 0;  // bytes of data
  std::uint64_t base = 0;  // input offset of data[0], after the byte order mark
  bool at_eof = false;     // nothing left to read after data

  std::string temp_dir;
  // One frame per open object, the root included, while key_path has no name for the root. Inside
  // {"a":{"b":{ there are three frames and two names.
  std::vector<Frame> frames;
  std::vector<std::string> key_path;
  bool discover_roots = false;
  std::vector<std::string> roots;
  // Set once the root has closed with nothing but whitespace after it; an error leaves it false.
  bool finished = false;

  std::string token;      // the raw token being collected (reused)
  std::string name;       // the member name being handled by next_leaf
  std::string skip_text;  // decoded texts that are validated and dropped
  // The leaf last handed out, its path length, and the fewest names key_path has held since: the
  // names before that count are still in place in that leaf's path.
  const JsonLeaf* last_leaf = nullptr;
  std::size_t last_size = 0;
  std::size_t low_water = 0;

  std::uint64_t consumed() const noexcept { return base + pos; }

  JsonError error_here(std::string_view message) const {
    return JsonError::value(at_byte(message, consumed()));
  }

  // Makes a byte available unless the input has ended: true when data[pos] exists.
  Result<bool, JsonError> ensure() {
    while (pos >= filled) {
      if (at_eof || !file.valid()) {
        at_eof = true;
        return false;
      }
      // A refill overwrites storage, so pointers into data taken before it must not be used
      // afterwards.
      auto n = read_some(file.get(), storage.get(), kFileBufferSize);
      if (!n.ok()) return fail(JsonError::io_error(std::move(n.error())));
      // base must grow by the old filled before filled is replaced. With base 0 and pos and filled
      // both 10, the next block starts at base 10, pos 0, and consumed() stays 10.
      base += filled;
      pos = 0;
      filled = n.value();
      if (filled == 0) at_eof = true;
    }
    return true;
  }

  Result<int, JsonError> peek() {
    if (pos < filled) return static_cast<unsigned char>(data[pos]);
    if (!ZORVA_TRY(ensure())) return kEnd;
    return static_cast<unsigned char>(data[pos]);
  }

  Result<int, JsonError> next_byte() {
    if (pos >= filled && !ZORVA_TRY(ensure())) return fail(error_here("Unexpected end of input"));
    return static_cast<unsigned char>(data[pos++]);
  }

  Status<JsonError> skip_whitespace() {
    for (;;) {
      while (pos < filled && is_json_whitespace(static_cast<unsigned char>(data[pos]))) ++pos;
      // The end of input is not an error here; the caller finds out from its next peek or read.
      if (pos < filled || !ZORVA_TRY(ensure())) return {};
    }
  }

  Status<JsonError> expect(char wanted) {
    ZORVA_TRY(skip_whitespace());
    const int c = ZORVA_TRY(next_byte());
    if (c != static_cast<unsigned char>(wanted)) {
      std::string message = "Expected '";
      message.push_back(wanted);
      message.push_back('\'');
      return fail(error_here(message));
    }
    return {};
  }

  // Collects one string token into `token` (quotes included) and decodes it into `out`.
  Status<JsonError> read_string(std::string& out) {
    ZORVA_TRY(expect('"'));
    token.clear();
    token.push_back('"');
    // Kept across refills, since a block may end right after a backslash, and a quote that opens
    // the next block is then part of the text.
    bool escaped = false;
    for (;;) {
      if (pos >= filled && !ZORVA_TRY(ensure())) return fail(error_here("Unexpected end of input"));
      const char* begin = data + pos;
      const char* end = data + filled;
      const char* p = begin;
      bool closed = false;
      while (p < end) {
        const char c = *p++;
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          closed = true;
          break;
        }
      }
      std::size_t take = static_cast<std::size_t>(p - begin);
      // token never grows past the limit, so this cannot wrap. The opening quote is already
      // counted.
      const std::size_t room = kJsonTokenLimit - token.size();
      if (take > room) {
        // The first byte over the limit is consumed, then the token is refused.
        pos += room + 1;
        return fail(error_here("JSON string exceeds 64 MiB"));
      }
      token.append(begin, take);
      pos += take;
      if (closed) break;
    }
    // The token is decoded whole, so an escape split between two blocks arrives in one piece. A
    // decoding error is therefore reported just past the closing quote.
    auto decoded = decode_json_string_token(token, out);
    release_large_token();
    if (!decoded.ok()) return fail(error_here(decoded.error()));
    return {};
  }

  // A token buffer grown by one huge value gives its memory back.
  void release_large_token() {
    // clear() keeps the capacity, so the buffer is swapped with an empty string to free it.
    // Buffers of up to 4 MiB are kept for reuse.
    if (token.capacity() > (std::size_t{4} << 20)) std::string().swap(token);
  }

  Status<JsonError> register_member(UnitIdRegistry& members, const std::string& member) {
    // The stored 0 has no meaning; what counts is whether the name was there before.
    auto outcome = members.register_unit_id(member, 0);
    if (!outcome.ok()) return fail(JsonError::io_error(std::move(outcome.error())));
    if (outcome.value().present())
      return fail(error_here("Duplicate JSON member " + debug_quote(member)));
    return {};
  }

  // Gathers bytes up to whitespace, a comma, a closing bracket or the end of input, and leaves
  // that delimiter unread for the caller. What the bytes spell is judged only afterwards, so for
  // {"a":} the validator is given an empty token.
  Status<JsonError> skip_scalar() {
    token.clear();
    for (;;) {
      if (pos >= filled && !ZORVA_TRY(ensure())) break;
      const char* begin = data + pos;
      const char* end = data + filled;
      const char* p = begin;
      while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (is_json_whitespace(c) || c == ',' || c == ']' || c == '}') break;
        ++p;
      }
      const std::size_t take = static_cast<std::size_t>(p - begin);
      const std::size_t room = kJsonTokenLimit - token.size();
      if (take > room) {
        pos += room + 1;
        return fail(error_here("JSON scalar exceeds 64 MiB"));
      }
      token.append(begin, take);
      pos += take;
      // Stopping short of end means a delimiter was found; otherwise the block ran out and the
      // scalar may go on in the next one.
      if (p < end) break;
    }
    auto valid = validate_json_scalar_token(token);
    release_large_token();
    if (!valid.ok()) return fail(error_here(valid.error()));
    return {};
  }

  // Checks one value of any kind by recursion and drops it. depth counts the objects and arrays
  // already open around the value, and the limit on it also bounds the call stack.
  Status<JsonError> skip_value(std::size_t depth) {
    if (depth >= kJsonMaxDepth)
      return fail(error_here("JSON nesting exceeds the 256-level safety limit"));
    ZORVA_TRY(skip_whitespace());
    const int first = ZORVA_TRY(peek());
    if (first == kEnd) return fail(error_here("Unexpected end of JSON"));
    if (first == '"') return read_string(skip_text);
    if (first != '{' && first != '[') return skip_scalar();
    ++pos;
    const int close = first == '{' ? '}' : ']';
    ZORVA_TRY(skip_whitespace());
    // Empty containers are settled here, so in the loop for objects a comma must be followed by a
    // name: {"a":1,} fails when read_string wants a quote.
    if (ZORVA_TRY(peek()) == close) {
      ++pos;
      return {};
    }
    if (first == '{') {
      UnitIdRegistry members(temp_dir);
      for (;;) {
        ZORVA_TRY(read_string(skip_text));
        // The name must be registered before the recursion below, which reuses skip_text and would
        // overwrite it.
        ZORVA_TRY(register_member(members, skip_text));
        ZORVA_TRY(expect(':'));
        ZORVA_TRY(skip_value(depth + 1));
        ZORVA_TRY(skip_whitespace());
        const int c = ZORVA_TRY(next_byte());
        if (c == '}') return {};
        if (c != ',') return fail(error_here("Expected a JSON separator"));
      }
    }
    for (;;) {
      ZORVA_TRY(skip_value(depth + 1));
      ZORVA_TRY(skip_whitespace());
      const int c = ZORVA_TRY(next_byte());
      if (c == ']') return {};
      if (c != ',') return fail(error_here("Expected a JSON separator"));
    }
  }

  // With `leaf` null the leaf's string is decoded (validated) and dropped and no path is built.
  Result<bool, JsonError> next_leaf(JsonLeaf* leaf) {
    if (finished) return false;
    ZORVA_TRY(skip_whitespace());
    // Each pass starts past any whitespace, at a closing brace or where a member or its comma is
    // due. It closes an object, opens one or drops a value and goes round again, or it returns
    // with a leaf or at the end.
    for (;;) {
      int c = ZORVA_TRY(peek());
      if (c == '}') {
        ++pos;
        frames.pop_back();
        if (!frames.empty()) {
          key_path.pop_back();
          // Lowered by a pop and not raised by a push, because a name pushed later may differ from
          // the one the last leaf had in that place.
          low_water = std::min(low_water, key_path.size());
          ZORVA_TRY(skip_whitespace());
          continue;
        }
        ZORVA_TRY(skip_whitespace());
        if (ZORVA_TRY(peek()) != kEnd) return fail(error_here("Trailing JSON data"));
        finished = true;
        return false;
      }
      // top points into frames, so it must not be used after the emplace_back below, which may
      // reallocate.
      Frame& top = frames.back();
      if (!top.first_member) ZORVA_TRY(expect(','));
      ZORVA_TRY(read_string(name));
      top.first_member = false;
      ZORVA_TRY(register_member(top.members, name));
      ZORVA_TRY(expect(':'));
      ZORVA_TRY(skip_whitespace());
      c = ZORVA_TRY(peek());
      if (c == '{') {
        if (frames.size() >= kJsonMaxDepth)
          return fail(error_here("JSON nesting exceeds the 256-level safety limit"));
        // Only objects directly under the root count, and they are noted at their opening brace,
        // even if they turn out to hold no leaf. Names that are too long are passed over without
        // an error, while too many roots stop the walk.
        if (discover_roots && key_path.empty() && name.size() <= kJsonMaxRootNameBytes) {
          if (roots.size() >= kJsonMaxObjectRoots)
            return fail(error_here(
                "JSON locale discovery exceeds 4096 object roots; specify monolingual target "
                "files to bypass discovery"));
          roots.push_back(name);
        }
        ++pos;
        key_path.push_back(std::move(name));
        name = std::string();
        frames.emplace_back(temp_dir);
        ZORVA_TRY(skip_whitespace());
        continue;
      }
      if (c == '"') {
        if (!leaf) {
          ZORVA_TRY(read_string(skip_text));
          return true;
        }
        ZORVA_TRY(read_string(leaf->value));
        // Only the names that changed since the previous leaf are copied.
        const std::size_t keep = leaf == last_leaf && leaf->path.size() == last_size
                                     ? std::min(low_water, key_path.size())
                                     : 0;
        // The caller must leave path as it was handed out. After a.b.c low_water is 2; closing b
        // lowers it to 1, so for a following a.d.e keep is 1: "a" stays and "d" is assigned below.
        // A different JsonLeaf, or a path whose length was changed, gets all names anew.
        leaf->path.resize(key_path.size() + 1);
        for (std::size_t i = keep; i < key_path.size(); ++i) leaf->path[i].assign(key_path[i]);
        leaf->path.back().assign(name);
        // Counts leading object names; the leaf's own name is not included.
        leaf->unchanged = keep;
        last_leaf = leaf;
        last_size = leaf->path.size();
        low_water = key_path.size();
        return true;
      }
      ZORVA_TRY(skip_value(frames.size()));
      ZORVA_TRY(skip_whitespace());
    }
  }
};

JsonLeafReader::JsonLeafReader(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// A moved-from reader has a null impl_, which the methods below dereference, so it may only be
// assigned to or destroyed.
JsonLeafReader::JsonLeafReader(JsonLeafReader&&) noexcept = default;
JsonLeafReader& JsonLeafReader::operator=(JsonLeafReader&&) noexcept = default;
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
JsonLeafReader::~JsonLeafReader() = default;

Result<JsonLeafReader, JsonError> JsonLeafReader::start(std::unique_ptr<Impl> impl) {
  Impl& r = *impl;
  // The byte order mark is skipped only when the first block holds it whole.
  ZORVA_TRY(r.ensure());
  if (r.filled - r.pos >= 3 && std::memcmp(r.data + r.pos, "\xEF\xBB\xBF", 3) == 0) {
    r.pos += 3;
    // base is still 0 here, so this wraps around, and adding pos, now 3, wraps it back: consumed()
    // is 0 just after the mark.
    r.base -= 3;  // offsets count from the byte after the mark
  }
  ZORVA_TRY(r.skip_whitespace());
  if (ZORVA_TRY(r.peek()) != '{')
    return fail(JsonError::type("Expected JSON object at translation root"));
  ++r.pos;
  // next_leaf relies on the root's frame being there, with its brace already consumed.
  r.frames.emplace_back(r.temp_dir);
  return JsonLeafReader(std::move(impl));
}

Result<JsonLeafReader, JsonError> JsonLeafReader::open(std::string_view path,
                                                       std::string temp_dir) {
  auto file = open_for_reading(path);
  if (!file.ok()) return fail(JsonError::io_error(std::move(file.error())));
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file.value());
  impl->storage = std::make_unique<char[]>(kFileBufferSize);
  // The buffer is on the heap, so data stays valid when impl is moved. filled is still 0, which
  // makes the first ensure() read a block.
  impl->data = impl->storage.get();
  impl->temp_dir = std::move(temp_dir);
  return start(std::move(impl));
}

Result<JsonLeafReader, JsonError> JsonLeafReader::open_bytes(std::string_view bytes,
                                                             std::string temp_dir) {
  auto impl = std::make_unique<Impl>();
  // The bytes are not copied; the caller must keep them alive for as long as the reader reads.
  impl->data = bytes.data();
  impl->filled = bytes.size();
  impl->at_eof = true;
  impl->temp_dir = std::move(temp_dir);
  return start(std::move(impl));
}

// Roots already passed are not added later, so set this before the first leaf is read.
void JsonLeafReader::set_discover_roots(bool on) noexcept {
  impl_->discover_roots = on;
}
Result<bool, JsonError> JsonLeafReader::next_leaf(JsonLeaf& leaf) {
  return impl_->next_leaf(&leaf);
}
// Goes on from the current position, not from the start. Without a leaf to fill, the walk still
// checks syntax and duplicates and still collects roots.
Status<JsonError> JsonLeafReader::walk_to_end() {
  while (ZORVA_TRY(impl_->next_leaf(nullptr))) {
  }
  return {};
}
const std::vector<std::string>& JsonLeafReader::roots() const noexcept {
  return impl_->roots;
}
std::vector<std::string> JsonLeafReader::take_roots() noexcept {
  return std::move(impl_->roots);
}
std::uint64_t JsonLeafReader::consumed() const noexcept {
  return impl_->consumed();
}
bool JsonLeafReader::finished() const noexcept {
  return impl_->finished;
}

}  // namespace zorva
