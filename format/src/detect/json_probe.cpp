/*
 * Decides whether a JSON text has the own layout: a root object with a string "source_locale" and
 * an object "data" that is empty or whose first entry holds a string "source". A tokenizer pulls
 * bytes from a forward-only cursor and hands single tokens to a walker, so no document tree is
 * built. The walk ends as soon as both members have settled the answer and leaves the rest unread.
 * A structural fault or an early end before that point makes the probe fail, and the entry points
 * then tell a read failure from bad data.
 */
#include "zorva/detect/json_probe.hpp"

#include <array>
#include <cstdint>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace zorva {
namespace {

// The member names the probe looks for.
enum class Name : std::uint8_t { Other, SourceLocale, Data, Source };

// Punctuation carries its character; a scalar carries nothing, since the walk only needs to know
// where it ends. A LongString has more raw bytes than kJsonProbeStringBytes: it counts as a
// string, but its text is not decoded and its name stays Other.
struct Token {
  enum class Kind : std::uint8_t { Punct, Scalar, String, LongString };
  Kind kind = Kind::Punct;
  char punct = 0;
  Name name = Name::Other;  // a String's decoded text, when it is one of the looked-for names

  bool is(char c) const noexcept { return kind == Kind::Punct && punct == c; }
  bool is_string() const noexcept { return kind == Kind::String || kind == Kind::LongString; }
};

// Takes an int because the end of the input arrives here as a negative value. Form feed is
// accepted besides the four blanks of the JSON grammar.
bool is_probe_space(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool ends_scalar(int c) noexcept {
  return c < 0 || is_probe_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

bool is_hex(int c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps a reference to the cursor, which must therefore outlive the probe. Tokens cannot be put
// back, so methods that take a `first` token expect the caller to have read it already.
class JsonProbe {
 public:
  explicit JsonProbe(ByteCursor& input) noexcept : in_(input) {}

  // Sets `own_layout` and gives true, or gives false on any failure.
  bool structure(bool& own_layout);

 private:
  // Gives false both at the end of the input and on a byte that can start no token; callers treat
  // the two alike.
  bool next(Token& token);
  bool expect_colon() {
    Token token;
    return next(token) && token.is(':');
  }
  bool read_string(Token& token);
  bool decode_short_string(std::size_t length, Token& token);
  // On success the cursor stands right after the value, so the caller reads the ',' or the closing
  // bracket that follows.
  bool probe_value(Token first, int depth);
  bool probe_data_entry(Token first, bool stop_at_source, bool& has_source);

  // The raw bytes of a string token, quotes included, up to kJsonProbeStringBytes.
  void keep(const char* data, std::size_t count) noexcept {
    // Bytes beyond the end of raw_ are dropped; read_string counts the full length separately and
    // does not decode a string that was cut.
    for (std::size_t i = 0; i < count && raw_length_ < raw_.size(); ++i)
      raw_[raw_length_++] = data[i];
  }
  void keep(char c) noexcept {
    if (raw_length_ < raw_.size()) raw_[raw_length_++] = c;
  }

  ByteCursor& in_;
  std::array<char, kJsonProbeStringBytes> raw_{};
  std::size_t raw_length_ = 0;
};

bool JsonProbe::next(Token& token) {
  int c = in_.peek();
  while (is_probe_space(c)) {
    in_.advance();
    c = in_.peek();
  }
  switch (c) {
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
      in_.advance();
      token = Token{Token::Kind::Punct, static_cast<char>(c), Name::Other};
      return true;
    case '"':
      in_.advance();
      return read_string(token);
    case '-':
    case 't':
    case 'f':
    case 'n':
      break;
    default:
      if (c < '0' || c > '9') return false;  // also the end of the input
  }
  // A scalar: the run up to the next delimiter, not validated.
  in_.advance();
  while (!ends_scalar(in_.peek())) in_.advance();
  token = Token{Token::Kind::Scalar, 0, Name::Other};
  return true;
}

bool JsonProbe::read_string(Token& token) {
  raw_length_ = 0;
  keep('"');
  std::uint64_t length = 1;  // raw bytes so far, the opening quote included
  for (;;) {
    const std::string_view chunk = in_.chunk();
    if (chunk.empty()) return false;
    std::size_t plain = 0;
    // Plain text is taken in bulk up to a quote, a backslash, a control byte or the end of the
    // chunk.
    while (plain < chunk.size()) {
      const auto b = static_cast<unsigned char>(chunk[plain]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++plain;
    }
    keep(chunk.data(), plain);
    length += plain;
    in_.consume(plain);
    // The string goes on in the next chunk. An escape can be split between chunks too, which is
    // why its bytes are read one by one through the cursor.
    if (plain == chunk.size()) continue;
    const auto b = static_cast<unsigned char>(chunk[plain]);
    if (b < 0x20) return false;  // a raw control byte
    in_.advance();
    keep(static_cast<char>(b));
    ++length;
    if (b == '"') break;
    // A backslash and its escape.
    const int e = in_.peek();
    // Escapes are checked here, not left to the decoder, because long strings never reach the
    // decoder.
    if (e != '"' && e != '/' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
        e != 't' && e != 'u')
      return false;
    in_.advance();
    keep(static_cast<char>(e));
    ++length;
    if (e == 'u') {
      for (int i = 0; i < 4; ++i) {
        const int h = in_.peek();
        if (!is_hex(h)) return false;
        in_.advance();
        keep(static_cast<char>(h));
        ++length;
      }
    }
  }
  // The count includes both quotes, so "data" has a length of 6. Past the limit raw_ holds only a
  // part of the string, which could not be parsed.
  if (length > kJsonProbeStringBytes) {
    token = Token{Token::Kind::LongString, 0, Name::Other};
    return true;
  }
  return decode_short_string(static_cast<std::size_t>(length), token);
}

// Decodes the kept bytes as one JSON string (UTF-8 and surrogate pairs checked by the decoder).
bool JsonProbe::decode_short_string(std::size_t length, Token& token) {
  // Parsing takes its memory from this stack block first and goes to the heap only when the block
  // runs out. The value is declared after the resource so that it is destroyed before it.
  unsigned char storage[1024];
  boost::json::monotonic_resource resource(storage, sizeof storage);
  boost::json::error_code ec;
  const boost::json::value value =
      boost::json::parse(boost::json::string_view(raw_.data(), length), ec, &resource);
  if (ec || !value.is_string()) return false;
  const boost::json::string& text = value.get_string();
  const std::string_view decoded(text.data(), text.size());
  Name name = Name::Other;
  if (decoded == "source_locale")
    name = Name::SourceLocale;
  else if (decoded == "data")
    name = Name::Data;
  else if (decoded == "source")
    name = Name::Source;
  token = Token{Token::Kind::String, 0, name};
  return true;
}

// One value that starts with `first`, at `depth`; nested containers are walked without recursion.
bool JsonProbe::probe_value(Token first, int depth) {
  // The depth check at the top of the loop runs before a container is recorded, so `open` stays
  // within this array for any depth from 0 up.
  std::array<bool, kJsonProbeMaxDepth + 1> in_object{};  // per open container
  int open = 0;
  Token token = first;
  for (;;) {
    // `token` starts a value at depth + open.
    if (depth + open > kJsonProbeMaxDepth) return false;
    bool complete = false;
    if (token.is_string() || token.kind == Token::Kind::Scalar) {
      complete = true;
    } else if (token.is('{')) {
      if (!next(token)) return false;
      if (token.is('}')) {
        complete = true;
      } else {
        // The key only has to be a string. `token` ends up holding the member's value, which the
        // next turn of the outer loop handles one level deeper.
        if (!token.is_string() || !expect_colon() || !next(token)) return false;
        in_object[open++] = true;
      }
    } else if (token.is('[')) {
      if (!next(token)) return false;
      if (token.is(']')) {
        complete = true;
      } else {
        // `token` already holds the first element, so the next turn starts with it.
        in_object[open++] = false;
      }
    } else {
      return false;
    }
    // After a complete value: close containers until one continues with another value.
    while (complete) {
      // For [1,{}] the '[' opens one container and 1 is complete; the ',' leads to '{', which its
      // '}' completes at once; the ']' then brings `open` back to 0 and the walk ends here.
      if (open == 0) return true;
      if (!next(token)) return false;
      if (in_object[open - 1]) {
        if (token.is('}')) {
          // A closed container is itself a complete value, so `complete` stays set and the
          // enclosing container is looked at next.
          --open;
        } else if (token.is(',')) {
          if (!next(token) || !token.is_string() || !expect_colon() || !next(token)) return false;
          complete = false;
        } else {
          return false;
        }
      } else {
        if (token.is(']')) {
          --open;
        } else if (token.is(',')) {
          if (!next(token)) return false;
          complete = false;
        } else {
          return false;
        }
      }
    }
  }
}

// Checks one entry of "data" for a string member "source". The root object is at depth 0, its
// members' values at 1, the entries of "data" at 2 and an entry's members at 3.
bool JsonProbe::probe_data_entry(Token first, bool stop_at_source, bool& has_source) {
  has_source = false;
  if (!first.is('{')) return probe_value(first, 2);
  Token token;
  if (!next(token)) return false;
  if (token.is('}')) return true;
  bool found = false;
  for (;;) {
    if (!token.is_string()) return false;
    const bool is_source = token.name == Name::Source;
    Token value;
    if (!expect_colon() || !next(value)) return false;
    if (is_source) {
      // This leaves the cursor in the middle of the entry, which works only because structure()
      // then answers without reading another token.
      if (stop_at_source && value.is_string()) {
        has_source = true;
        return true;
      }
      // When the entry is walked to its end, the last "source" member decides.
      found = value.is_string();
    }
    if (!probe_value(value, 3) || !next(token)) return false;
    if (token.is('}')) {
      has_source = found;
      return true;
    }
    if (!token.is(',') || !next(token)) return false;
  }
}

bool JsonProbe::structure(bool& own_layout) {
  enum class DataState { Unseen, Yes, No };
  bool source_locale = false;
  DataState data = DataState::Unseen;
  const auto answer = [&] {
    own_layout = source_locale && data == DataState::Yes;
    return true;
  };

  Token token;
  if (!next(token) || !token.is('{') || !next(token)) return false;
  if (token.is('}')) return answer();
  for (;;) {
    if (!token.is_string()) return false;
    const Name name = token.name;
    Token value;
    if (!expect_colon() || !next(value)) return false;
    if (name == Name::SourceLocale) {
      // A value of another type does not fail the probe; it leaves the flag false, and a later
      // "source_locale" may still set it.
      source_locale = value.is_string();
      if (!probe_value(value, 1)) return false;
      // "data" came first and has been walked in full, so both halves of the answer are known.
      if (data != DataState::Unseen) return answer();
    } else if (name == Name::Data) {
      if (!value.is('{')) {
        if (!probe_value(value, 1)) return false;
        data = DataState::No;
      } else {
        Token member;
        if (!next(member)) return false;
        if (member.is('}')) {
          // An empty "data" has no entry to judge and counts as the own layout.
          data = DataState::Yes;
        } else {
          Token entry;
          bool has_source = false;
          if (!member.is_string() || !expect_colon() || !next(entry) ||
              !probe_data_entry(entry, source_locale, has_source))
            return false;
          // Only the first entry is examined; later ones are at most checked for structure.
          data = has_source ? DataState::Yes : DataState::No;
          // Without a settled "source_locale" the rest of "data" is walked to reach the next
          // root member.
          while (!source_locale) {
            if (!next(member)) return false;
            if (member.is('}')) break;
            if (!member.is(',') || !next(member) || !member.is_string() || !expect_colon() ||
                !next(entry) || !probe_value(entry, 2))
              return false;
          }
        }
      }
      if (source_locale) return answer();
    } else {
      if (!probe_value(value, 1)) return false;
    }
    if (!next(token)) return false;
    if (token.is('}')) return answer();
    if (!token.is(',') || !next(token)) return false;
  }
}

}  // namespace

Result<bool, IoError> probe_json_structure(ByteCursor& input) {
  JsonProbe probe(input);
  bool own_layout = false;
  if (probe.structure(own_layout)) return own_layout;
  // The tokenizer gives false for a failed read as well as for bad text, so the cursor's error is
  // checked first.
  if (input.error()) return fail(*input.error());
  return fail(IoError::with_message(IoErrorKind::InvalidData, std::string(kJsonProbeFailure)));
}

Result<bool, IoError> probe_json_structure(std::string_view bytes) {
  ByteCursor input(bytes);
  return probe_json_structure(input);
}

}  // namespace zorva
