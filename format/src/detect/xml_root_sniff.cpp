#include "zorva/detect/xml_root_sniff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace zorva {
namespace {

bool is_xml_space(unsigned char b) noexcept {
  return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

unsigned char ascii_lower(unsigned char b) noexcept {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// A state machine fed with consecutive chunks of the input; it stops at the first element or at
// the first fault.
class PrologueScanner {
 public:
  explicit PrologueScanner(XmlSniffVariant variant) noexcept : variant_(variant) {}

  // Scans the chunk; true once the answer is settled (see result()).
  bool feed(std::string_view chunk);
  std::optional<TextFormat> result() const noexcept { return result_; }

 private:
  enum class State {
    Text,      // outside markup
    Open,      // after '<'
    Bang,      // after "<!"
    BangDash,  // after "<!-"
    Keyword,   // matching the rest of "<![CDATA[" or "<!DOCTYPE"
    Comment,   // inside "<!--"
    CData,     // inside "<![CDATA["
    DocType,   // inside "<!DOCTYPE"
    Pi,        // inside "<?"
    Tag,       // inside the first start or empty-element tag
  };

  bool stop(std::optional<TextFormat> result) noexcept {
    result_ = result;
    return true;
  }
  bool finish_tag() noexcept;
  void name_byte(unsigned char b) noexcept;

  XmlSniffVariant variant_;
  State state_ = State::Text;
  std::optional<TextFormat> result_;

  // Keyword
  std::string_view keyword_;
  std::size_t matched_ = 0;
  State after_keyword_ = State::Text;
  // Comment: hyphens just seen (0 to 2); CData: closing brackets just seen (0 to 2)
  int run_ = 0;
  // DocType: the quote in effect (0 outside), whether the internal subset is open, the comment or
  // processing instruction of the subset being passed over with the closing bytes just seen, how
  // much of "<!--" or "<?" was just seen in the subset, and whether anything but blanks followed
  // the keyword
  enum class Skip : std::uint8_t { None, Comment, Pi };
  unsigned char doctype_quote_ = 0;
  bool subset_ = false;
  Skip skip_ = Skip::None;
  int skip_run_ = 0;
  int opener_ = 0;  // 1 after '<', 2 after "<!", 3 after "<!-"
  bool doctype_content_ = false;
  // Pi: bytes after "<?" and whether the last one was '?'
  bool pi_content_ = false;
  bool pi_question_ = false;
  // Tag: quote in effect (0 outside), name state and the local name's first bytes
  unsigned char quote_ = 0;
  bool in_name_ = true;
  bool colon_seen_ = false;
  unsigned char last_ = 0;
  std::array<unsigned char, 6> local_{};
  std::uint64_t local_length_ = 0;
};

void PrologueScanner::name_byte(unsigned char b) noexcept {
  if (!colon_seen_ && b == ':') {
    colon_seen_ = true;
    local_length_ = 0;
    return;
  }
  if (local_length_ < local_.size()) local_[local_length_] = b;
  ++local_length_;
}

bool PrologueScanner::finish_tag() noexcept {
  // An empty-element tag ends with '/'; without a blank before it, that '/' ended the name.
  if (last_ == '/' && in_name_ && local_length_ > 0) --local_length_;
  const auto is = [&](std::string_view name) {
    if (local_length_ != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (ascii_lower(local_[i]) != static_cast<unsigned char>(name[i])) return false;
    return true;
  };
  if (is("xliff")) return stop(TextFormat::Xliff);
  if (is("tmx")) return stop(TextFormat::Tmx);
  if (is("html")) return stop(TextFormat::Html);
  if (variant_ == XmlSniffVariant::Bytes && (is("p") || is("div") || is("body") || is("head")))
    return stop(TextFormat::Html);
  return stop(std::nullopt);
}

bool PrologueScanner::feed(std::string_view chunk) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  while (p != end) {
    switch (state_) {
      case State::Text: {
        const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
        if (lt == nullptr) return false;
        p = static_cast<const char*>(lt) + 1;
        state_ = State::Open;
        break;
      }
      case State::Open: {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b == '/') return stop(std::nullopt);  // an end tag while no element is open
        if (b == '!') {
          state_ = State::Bang;
          ++p;
        } else if (b == '?') {
          state_ = State::Pi;
          pi_content_ = false;
          pi_question_ = false;
          ++p;
        } else {
          state_ = State::Tag;  // this byte is the tag's first
        }
        break;
      }
      case State::Bang: {
        const unsigned char b = static_cast<unsigned char>(*p++);
        if (b == '-') {
          state_ = State::BangDash;
        } else if (b == '[') {
          keyword_ = "cdata[";
          after_keyword_ = State::CData;
          matched_ = 0;
          state_ = State::Keyword;
        } else if (b == 'D' || b == 'd') {
          keyword_ = "octype";
          after_keyword_ = State::DocType;
          matched_ = 0;
          state_ = State::Keyword;
        } else {
          return stop(std::nullopt);
        }
        break;
      }
      case State::BangDash:
        if (*p++ != '-') return stop(std::nullopt);
        state_ = State::Comment;
        run_ = 0;
        break;
      case State::Keyword:
        if (ascii_lower(static_cast<unsigned char>(*p++)) !=
            static_cast<unsigned char>(keyword_[matched_]))
          return stop(std::nullopt);
        if (++matched_ == keyword_.size()) {
          state_ = after_keyword_;
          run_ = 0;
          doctype_quote_ = 0;
          subset_ = false;
          skip_ = Skip::None;
          skip_run_ = 0;
          opener_ = 0;
          doctype_content_ = false;
        }
        break;
      case State::Comment: {
        // The first "--" after "<!--" must be the start of "-->".
        if (run_ == 0) {
          const void* dash = std::memchr(p, '-', static_cast<std::size_t>(end - p));
          if (dash == nullptr) return false;
          p = static_cast<const char*>(dash) + 1;
          run_ = 1;
          break;
        }
        const char b = *p++;
        if (run_ == 2) {
          if (b != '>') return stop(std::nullopt);
          state_ = State::Text;
        } else {
          run_ = b == '-' ? 2 : 0;
        }
        break;
      }
      case State::CData: {
        if (run_ == 0) {
          const void* bracket = std::memchr(p, ']', static_cast<std::size_t>(end - p));
          if (bracket == nullptr) return false;
          p = static_cast<const char*>(bracket) + 1;
          run_ = 1;
          break;
        }
        const char b = *p++;
        if (b == ']') {
          run_ = 2;
        } else if (b == '>' && run_ == 2) {
          state_ = State::Text;
        } else {
          run_ = 0;
        }
        break;
      }
      case State::DocType: {
        // The declaration ends at the first '>' outside quotes and outside the internal subset;
        // inside the subset, quoted literals, comments and processing instructions may hold any
        // of "<", ">" and "]".
        const unsigned char b = static_cast<unsigned char>(*p++);
        const bool had_content = doctype_content_;
        if (!is_xml_space(b)) doctype_content_ = true;
        if (skip_ == Skip::Comment) {
          if (b == '>' && skip_run_ == 2) skip_ = Skip::None;
          skip_run_ = b == '-' ? std::min(skip_run_ + 1, 2) : 0;
          break;
        }
        if (skip_ == Skip::Pi) {
          if (b == '>' && skip_run_ == 1) skip_ = Skip::None;
          skip_run_ = b == '?' ? 1 : 0;
          break;
        }
        if (doctype_quote_ != 0) {
          if (b == doctype_quote_) doctype_quote_ = 0;
          break;
        }
        if (opener_ != 0) {
          const int seen = opener_;
          opener_ = 0;
          if (seen == 1 && b == '?') {
            skip_ = Skip::Pi;
            skip_run_ = 0;
            break;
          }
          if ((seen == 1 && b == '!') || (seen == 2 && b == '-')) {
            opener_ = seen + 1;
            break;
          }
          if (seen == 3 && b == '-') {
            skip_ = Skip::Comment;
            skip_run_ = 0;
            break;
          }
        }
        if (b == '"' || b == '\'') {
          doctype_quote_ = b;
        } else if (subset_) {
          if (b == ']')
            subset_ = false;
          else if (b == '<')
            opener_ = 1;
        } else if (b == '[') {
          subset_ = true;
        } else if (b == '>') {
          if (!had_content) return stop(std::nullopt);
          state_ = State::Text;
        }
        break;
      }
      case State::Pi: {
        const unsigned char b = static_cast<unsigned char>(*p++);
        if (b == '>') {
          if (!pi_content_) return stop(std::nullopt);  // "<?>"
          if (pi_question_) {
            state_ = State::Text;
            break;
          }
        }
        pi_content_ = true;
        pi_question_ = b == '?';
        break;
      }
      case State::Tag: {
        const unsigned char b = static_cast<unsigned char>(*p++);
        if (quote_ != 0) {
          if (b == quote_) quote_ = 0;
        } else if (b == '>') {
          return finish_tag();
        } else if (b == '"' || b == '\'') {
          quote_ = b;
        }
        if (in_name_) {
          if (is_xml_space(b))
            in_name_ = false;
          else
            name_byte(b);
        }
        last_ = b;
        break;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<TextFormat> sniff_xml_root(ByteCursor& input, XmlSniffVariant variant) {
  PrologueScanner scanner(variant);
  for (;;) {
    const std::string_view chunk = input.chunk();
    if (chunk.empty()) return std::nullopt;  // end of input, budget used up or read failure
    if (scanner.feed(chunk)) return scanner.result();
    input.consume(chunk.size());
  }
}

std::optional<TextFormat> sniff_xml_root(DetectFile& file, XmlSniffVariant variant) {
  ByteCursor input(file, kXmlSniffBudget);
  return sniff_xml_root(input, variant);
}

std::optional<TextFormat> sniff_xml_root(std::string_view bytes, XmlSniffVariant variant) {
  ByteCursor input(bytes, kXmlSniffBudget);
  return sniff_xml_root(input, variant);
}

}  // namespace zorva
