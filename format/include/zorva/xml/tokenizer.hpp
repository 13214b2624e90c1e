// XmlTokenizer: our byte-level XML 1.0 pull tokenizer. It reads one event per call from a
// BudgetedByteSource: start tags, end tags, empty elements, text, CDATA sections, comments, the XML
// declaration, processing instructions, the document type declaration, general references
// (entity and character references in text are events of their own, so text events never hold a
// "&") and the end of input.
//
// What it checks: markup syntax (quoting, comment/CDATA/PI/doctype delimiters, names that are not
// empty and hold no "<", ">", "&", quote, "=" or "/"), that every end tag closes the innermost open
// element (blanks after the end tag's name are ignored), that "&" in text starts a reference
// closed by ";", and the encoding (byte order mark, then the XML declaration's encoding label).
// What it leaves to its caller: where events may stand (one root, declaration first, ...), which
// entities exist, the XML 1.0 character rule (names included), and comments holding "--". It is
// lenient where the reader is: names need not follow the XML Name production, attribute values may
// hold "<", and attributes need no blank between them. Attribute lists are checked lazily, when
// they are walked (XmlAttributeIterator).
//
// Events point into the caller's event buffer or into the source's window and stay valid until
// the next call. Time is linear in the input; each byte is scanned a bounded number of times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/xml/byte_source.hpp"
#include "zorva/xml/decoder.hpp"

namespace zorva {

enum class XmlEventKind : std::uint8_t {
  Start,       // <name attributes>
  End,         // </name>
  Empty,       // <name attributes/>
  Text,        // character data between markup, without references
  CData,       // <![CDATA[content]]>
  Comment,     // <!--content-->
  Decl,        // <?xml content?>
  PI,          // <?target content?>
  DocType,     // <!DOCTYPE content>
  GeneralRef,  // &name; or &#digits; or &#xhex; (content: the text between "&" and ";")
  Eof,
};

// One attribute as written: its qualified name and its raw value (between the quotes, references
// not resolved, bytes in the document's encoding).
struct XmlAttribute {
  std::string_view name;
  std::string_view value;

  // The part of the name after its first ":" (the whole name when there is none).
  std::string_view local_name() const noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }
  bool is_namespace_declaration() const noexcept {
    return name == "xmlns" || name.starts_with("xmlns:");
  }
};

// Walks an attribute list in document order. A malformed list (an empty name or one holding a
// markup delimiter, a name without "=", an unquoted or unterminated value) or a repeated qualified
// name ends the walk with the XML error; names are checked for duplicates in O(n log n) comparisons
// whatever the names.
class XmlAttributeIterator {
 public:
  explicit XmlAttributeIterator(std::string_view text) noexcept : text_(text) {}
  XmlAttributeIterator(const XmlAttributeIterator&) = delete;
  XmlAttributeIterator& operator=(const XmlAttributeIterator&) = delete;
  XmlAttributeIterator(XmlAttributeIterator&&) noexcept = default;

  // The next attribute, nullopt after the last one, or the attribute error.
  Result<std::optional<XmlAttribute>, XmlError> next();

 private:
  bool seen_before(std::string_view name);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  // The names met so far, in place for a handful of attributes (no allocation for most tags).
  static constexpr std::size_t kDirectNames = 8;
  std::array<std::string_view, kDirectNames + 1> seen_{};
  std::size_t seen_count_ = 0;
  std::unique_ptr<std::set<std::string_view>> seen_set_;  // for tags with many attributes
};

// A start tag or empty element: its qualified name and the text of its attribute list.
class StartTag {
 public:
  StartTag() = default;
  StartTag(std::string_view name, std::string_view attributes) noexcept
      : name_(name), attributes_(attributes) {}

  // Qualified name as written (bytes in the document's encoding).
  std::string_view name() const noexcept { return name_; }
  // The part of the name after its first ":" (the whole name when there is none).
  std::string_view local_name() const noexcept {
    const std::size_t colon = name_.find(':');
    return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
  }
  // Everything after the name up to the closing ">" or "/>".
  std::string_view attribute_text() const noexcept { return attributes_; }
  XmlAttributeIterator attributes() const noexcept { return XmlAttributeIterator(attributes_); }

 private:
  std::string_view name_;
  std::string_view attributes_;
};

// The UTF-8 text of an attribute value: decoded with the document's encoding, then unescaped.
// Fails with the XML error of either step.
Result<std::string, XmlError> xml_attribute_text(const XmlAttribute& attribute,
                                                 const XmlDecoder& decoder);

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start/Empty: the qualified name; End: the name without trailing blanks; Text: the text;
  // CData, Comment, PI: what stands between the delimiters; Decl: what follows "<?xml";
  // DocType: what follows "<!DOCTYPE"; GeneralRef: what stands between "&" and ";".
  std::string_view content;
  // Start/Empty: the attribute list text.
  std::string_view attributes;
  // Text: every byte is printable ASCII (U+0020 to U+007F), TAB, LF or CR, so the text is
  // well-formed in every ASCII-compatible encoding and holds only characters XML 1.0 permits.
  bool plain = false;

  StartTag start_tag() const noexcept { return StartTag(content, attributes); }
  bool is_char_reference() const noexcept {
    return kind == XmlEventKind::GeneralRef && content.starts_with('#');
  }
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(BudgetedByteSource source);
  XmlTokenizer(XmlTokenizer&&) noexcept = default;
  XmlTokenizer& operator=(XmlTokenizer&&) noexcept = default;

  // Reads the next event. `buffer` receives the bytes of an event that does not lie within one
  // window of the source (it is cleared first; its capacity is kept). After Eof every call gives
  // Eof again. A failure of the source (a read error, the spent budget) is returned as an XML
  // error whose description is the I/O error's text. After an error the tokenizer must not be
  // used again.
  Result<XmlEvent, XmlError> next(std::string& buffer);

  // The document's encoding, fixed by the byte order mark or by the XML declaration.
  const XmlDecoder& decoder() const noexcept { return decoder_; }
  // Bytes consumed since the start of input (the byte order mark included).
  std::uint64_t position() const noexcept { return source_.position(); }
  BudgetedByteSource& source() noexcept { return source_; }
  // Elements opened and not yet closed.
  std::size_t open_elements() const noexcept { return open_ends_.size(); }

 private:
  struct Scan;

  BudgetedByteSource source_;
  XmlDecoder decoder_;
  // Names of the open elements, end to end, and where each ends.
  std::string open_names_;
  std::vector<std::size_t> open_ends_;
  bool started_ = false;       // byte order mark handled
  bool encoding_set_ = false;  // by a byte order mark or a declaration
  bool ended_ = false;
};

}  // namespace zorva
