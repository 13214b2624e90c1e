// Python objects to native records, attribute by attribute in a fixed order.
#include "bridge/from_py.hpp"

#include <algorithm>
#include <cstring>

#include "zorva/common/unicode.hpp"

namespace zorva::py {
namespace {

// The most comment slots reserved ahead on the word of an iterator's __length_hint__; beyond it the
// list grows as comments actually arrive, so a lying hint cannot make us reserve unbounded memory.
constexpr std::size_t kMaxHintedComments = 1024;

// Reads one attribute by its interned name.
ConvResult<PyRef> get_attr(PyObject* obj, AttrNames& names, Attr attr) {
  // The key is borrowed from the table, so it must not be released here; the table keeps it alive
  // for the whole call.
  PyObject* key = names.get(attr);
  // A null key means the interpreter could not create the name; that ends the call as a panic, not
  // as an ordinary attribute error.
  if (!key) [[unlikely]]
    return fail(creation_failure("str"));
  // PyObject_GetAttr returns a new reference, which `steal` takes over. A missing attribute gives
  // null with AttributeError set, and that exception is passed on unchanged.
  PyRef value = PyRef::steal(PyObject_GetAttr(obj, key));
  if (!value) return fail(PendingError::fetch());
  return value;
}

// 1 when the attribute exists, 0 when reading it raises AttributeError, an error otherwise.
ConvResult<bool> has_attr(PyObject* obj, AttrNames& names, Attr attr) {
  PyObject* key = names.get(attr);
  if (!key) [[unlikely]]
    return fail(creation_failure("str"));
#if PY_VERSION_HEX >= 0x030D0000
  // Returns 1, 0 or -1. Only AttributeError counts as absent; a property that raises something
  // else, such as ValueError, gives -1 and ends the conversion.
  const int found = PyObject_HasAttrWithError(obj, key);
  if (found < 0) return fail(PendingError::fetch());
  return found == 1;
#else
  // Like reading the attribute and clearing an AttributeError, without making the exception when
  // the lookup can tell the attribute is missing.
  PyObject* raw = nullptr;
  // On 1 `raw` holds a new reference, on 0 or -1 it is null. It is wrapped before `found` is
  // checked so that the reference is released on every path.
  const int found = _PyObject_LookupAttr(obj, key, &raw);
  PyRef value = PyRef::steal(raw);
  if (found < 0) return fail(PendingError::fetch());
  return found == 1;
#endif
}

// The attribute's value, or a null PyRef when it is None.
ConvResult<PyRef> optional_attr(PyObject* obj, AttrNames& names, Attr attr) {
  // None becomes a null PyRef inside a successful result, so callers can write `if (PyRef x =
  // ZORVA_TRY(...))` and skip the piece. A missing attribute still fails in get_attr.
  PyRef value = ZORVA_TRY(get_attr(obj, names, attr));
  if (value.get() == Py_None) return PyRef{};
  return value;
}

// The next item of an iterator: true with the item, false at the end, or the iterator's error.
ConvResult<bool> next_item(PyObject* iterator, PyRef& item) {
#if PY_VERSION_HEX >= 0x030E0000
  // `raw` is null both at the end and on an error, so the return code alone tells the two apart.
  // Assigning `item` also drops the item of the previous round.
  PyObject* raw = nullptr;
  const int got = PyIter_NextItem(iterator, &raw);
  item = PyRef::steal(raw);
  if (got < 0) return fail(PendingError::fetch());
  return got == 1;
#else
  // PyIter_Next returns null both at the end and on an error, so the pending exception must be
  // checked before the null is taken as the end of the iteration.
  item = PyRef::steal(PyIter_Next(iterator));
  if (item) return true;
  if (PyErr_Occurred()) return fail(PendingError::fetch());
  return false;
#endif
}

// TypeError "'{}' object is not an instance of 'str'" with the qualified name of the value's type,
// or "'None' is not an instance of 'str'".
PendingError not_text_error(PyObject* value) {
  // None gets its own wording without "object"; the general path below would name it 'NoneType'.
  if (value == Py_None)
    return PendingError::message(PyExc_TypeError, "'None' is not an instance of 'str'");
  // The qualified name keeps the nesting of a class: an instance of `Inner` defined in `Outer` is
  // reported as 'Outer.Inner', and the number 5 as "'int' object is not an instance of 'str'".
  PyRef qualname = PyRef::steal(PyType_GetQualName(Py_TYPE(value)));
  if (!qualname) return PendingError::fetch();
  Py_ssize_t size = 0;
  // The text points into a buffer owned by `qualname`, so it is copied into the message while that
  // reference is still held.
  const char* text = PyUnicode_AsUTF8AndSize(qualname.get(), &size);
  if (!text) return PendingError::fetch();
  std::string message = "'";
  message.append(text, std::size_t(size));
  message += "' object is not an instance of 'str'";
  return PendingError::message(PyExc_TypeError, std::move(message));
}

ConvResult<std::int64_t> int_from_py(PyObject* value) {
  // -1 is both a valid integer and the error mark, so only -1 together with a pending exception is
  // a failure. A value outside 64 bits, such as 2**63, ends in OverflowError, and an object that
  // cannot act as an integer in TypeError.
  const long long result = PyLong_AsLongLong(value);
  if (result == -1 && PyErr_Occurred()) return fail(PendingError::fetch());
  return std::int64_t(result);
}

// Reads an attribute and converts it as text.
ConvResult<std::string> text_attr(PyObject* obj, AttrNames& n, Attr attr) {
  // `value` keeps the string object alive until text_from_py has copied its text.
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  return text_from_py(value.get());
}

// Reading and converting an attribute as text / optional text / integer / optional integer /
// dict of texts, into a field of the record being filled.
ConvResult<Done> text_into(PyObject* value, std::string& out) {
  // Subclasses of str pass this check; everything else, None included, is a TypeError.
  if (!PyUnicode_Check(value)) return fail(not_text_error(value));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  // A str holding a lone surrogate has no UTF-8 form, so this step can fail even after the type
  // check; the interpreter's UnicodeEncodeError is passed on.
  if (!text) return fail(PendingError::fetch());
  // A new string of exactly this size, as a copy would be: the batch estimates count capacities.
  out = std::string(text, std::size_t(size));
  return Done{};
}

ConvResult<Done> text_attr_into(PyObject* obj, AttrNames& n, Attr attr, std::string& out) {
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  return text_into(value.get(), out);
}

ConvResult<Done> opt_text_attr_into(PyObject* obj, AttrNames& n, Attr attr, OptString& out) {
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  // None clears the field, so a value left in `out` does not survive. An empty str is different:
  // it gives a present, empty text.
  if (value.get() == Py_None) {
    out.reset();
    return Done{};
  }
  // The field is made present before the conversion, so after a failure it holds an empty text,
  // not an absent one.
  return text_into(value.get(), out.emplace());
}

ConvResult<Done> int_attr_into(PyObject* obj, AttrNames& n, Attr attr, std::int64_t& out) {
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  // The integer is converted before the assignment, so a failure leaves `out` as it was.
  out = ZORVA_TRY(int_from_py(value.get()));
  return Done{};
}

ConvResult<Done> opt_int_attr_into(PyObject* obj, AttrNames& n, Attr attr, OptInt& out) {
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  if (value.get() == Py_None) {
    out.reset();
    return Done{};
  }
  out = ZORVA_TRY(int_from_py(value.get()));
  return Done{};
}

ConvResult<Done> extensions_into(PyObject* value, const char* name, ExtensionMap& map);

ConvResult<Done> extensions_attr_into(PyObject* obj, AttrNames& n, Attr attr, ExtensionMap& out) {
  // `value` holds the dict for the whole walk, since extensions_into works on a borrowed pointer.
  // The attribute's own name goes into the error text, for example "extensions must be a dict".
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  return extensions_into(value.get(), attr_text(attr), out);
}

ConvResult<Done> extensions_into(PyObject* value, const char* name, ExtensionMap& map) {
  PyObject* dict = ZORVA_TRY(require_dict(value, name));
  // Entries from an earlier use of the map are dropped, so the result holds this dict's pairs
  // only. The type check comes first, so a value that is not a dict leaves the map untouched.
  map.entries.clear();
  map.entries.reserve(std::size_t(PyDict_Size(dict)));
  return walk_dict(dict, [&](PyObject* key, PyObject* item) -> ConvResult<Done> {
    // The pair is added empty and then filled in place, key before value. If either is not text,
    // the walk ends with a partly filled last entry in the map.
    auto& entry = map.entries.emplace_back();
    ZORVA_TRY(text_into(key, entry.first));
    return text_into(item, entry.second);
  });
}

// Builds the ValueError shared by the closed word lists (status, tie type, plural category):
// "invalid tie type: " followed by the rejected word in quoted form.
PendingError invalid_word(const char* label, std::string_view text) {
  std::string message = "invalid ";
  message += label;
  message += ": ";
  append_debug_quoted(message, text);
  return PendingError::message(PyExc_ValueError, message);
}

ConvResult<TranslationStatus> status_of(PyObject* value) {
  if (!PyUnicode_Check(value)) return fail(not_text_error(value));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (!text) return fail(PendingError::fetch());
  // The view points into the str's own UTF-8 buffer, so no copy is made; it stays valid because
  // the caller holds `value` throughout.
  const std::string_view word(text, std::size_t(size));
  if (auto status = parse_translation_status(word)) return *status;
  return fail(invalid_word("translation status", word));
}

ConvResult<PartList> parts_of(PyObject* iterable, AttrNames& n) {
  // Any iterable is accepted, not just a list; an object that cannot be iterated gives the
  // interpreter's TypeError.
  PyRef iterator = PyRef::steal(PyObject_GetIter(iterable));
  if (!iterator) return fail(PendingError::fetch());
  PartList parts;
  PyRef piece;
  while (ZORVA_TRY(next_item(iterator.get(), piece))) {
    // A part is recognised by its attributes, not its class, and `value` is tried first: an object
    // with both `value` and `ref` becomes a TextPart. Presence alone decides, so `value` set to
    // None does not fall through to `ref` but fails as a TypeError when read as text. The
    // attribute is looked up twice, once to choose and once to convert.
    if (ZORVA_TRY(has_attr(piece.get(), n, Attr::value))) {
      parts.emplace_back(TextPart{ZORVA_TRY(text_attr(piece.get(), n, Attr::value))});
    } else if (ZORVA_TRY(has_attr(piece.get(), n, Attr::ref))) {
      parts.emplace_back(CodePart{ZORVA_TRY(text_attr(piece.get(), n, Attr::ref))});
    } else {
      // Reached only when both lookups report a missing attribute; another exception raised by a
      // lookup has already ended the loop.
      return fail(
          PendingError::message(PyExc_ValueError, "segment part must be a TextPart or CodePart"));
    }
  }
  return parts;
}

ConvResult<std::pair<std::string, TieData>> tie_data_of(PyObject* key, PyObject* obj,
                                                        AttrNames& n) {
  std::pair<std::string, TieData> entry;
  // The dict key is converted before any attribute of the object is read, so when both are bad the
  // key's error is the one reported.
  entry.first = ZORVA_TRY(text_from_py(key));
  TieData& tie = entry.second;
  ZORVA_TRY(text_attr_into(obj, n, Attr::id, tie.id));
  {
    // The type must be a str and one of the words parse_tie_type knows: None gives a TypeError, an
    // unknown word a ValueError that quotes it.
    std::string word = ZORVA_TRY(text_attr(obj, n, Attr::type));
    auto type = parse_tie_type(word);
    if (!type) return fail(invalid_word("tie type", word));
    tie.type = *type;
  }
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::attributes, tie.attributes));
  ZORVA_TRY(text_attr_into(obj, n, Attr::attribute_data, tie.attribute_data));
  ZORVA_TRY(int_attr_into(obj, n, Attr::position, tie.position));
  ZORVA_TRY(int_attr_into(obj, n, Attr::order, tie.order));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::pair_id, tie.pair_id));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::original_name, tie.original_name));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::original_text, tie.original_text));
  return entry;
}

ConvResult<TagMap> tag_map_of(PyObject* value, const char* name, AttrNames& n) {
  PyObject* dict = ZORVA_TRY(require_dict(value, name));
  TagMap map;
  // The size only reserves space; the walk itself decides how many entries are added.
  map.entries.reserve(std::size_t(PyDict_Size(dict)));
  ZORVA_TRY(walk_dict(dict, [&](PyObject* key, PyObject* item) -> ConvResult<Done> {
    // The entry is converted completely before it is added, so a failing tie never leaves a
    // half-filled entry in the map.
    map.entries.push_back(ZORVA_TRY(tie_data_of(key, item, n)));
    return Done{};
  }));
  return map;
}

ConvResult<TagMap> tag_map_attr(PyObject* obj, AttrNames& n, Attr attr) {
  // The reference is held here until the walk is over; tag_map_of only borrows the dict.
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  return tag_map_of(value.get(), attr_text(attr), n);
}

ConvResult<PartList> parts_attr(PyObject* obj, AttrNames& n, Attr attr) {
  PyRef value = ZORVA_TRY(get_attr(obj, n, attr));
  return parts_of(value.get(), n);
}

ConvResult<Tags> tags_of(PyObject* obj, AttrNames& n) {
  Tags tags;
  // Both maps are read before both part lists. The order shows from Python: it decides which error
  // is reported when several attributes are bad.
  tags.source_tag_map = ZORVA_TRY(tag_map_attr(obj, n, Attr::source_tag_map));
  tags.target_tag_map = ZORVA_TRY(tag_map_attr(obj, n, Attr::target_tag_map));
  tags.source_parts = ZORVA_TRY(parts_attr(obj, n, Attr::source_parts));
  tags.target_parts = ZORVA_TRY(parts_attr(obj, n, Attr::target_parts));
  return tags;
}

ConvResult<Plural> plural_of(PyObject* obj, AttrNames& n) {
  Plural plural;
  // A category of None leaves the field as Plural's construction set it. Any other value must be
  // text and a known word, otherwise the conversion fails.
  if (PyRef category = ZORVA_TRY(optional_attr(obj, n, Attr::category))) {
    std::string word = ZORVA_TRY(text_from_py(category.get()));
    auto code = parse_plural_category(word);
    if (!code) return fail(invalid_word("plural category", word));
    plural.category = *code;
  }
  ZORVA_TRY(text_attr_into(obj, n, Attr::variant, plural.variant));
  ZORVA_TRY(opt_int_attr_into(obj, n, Attr::count, plural.count));
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::extensions, plural.extensions));
  return plural;
}

ConvResult<Done> meta_into(PyObject* obj, AttrNames& n, Meta& meta) {
  // Fills the caller's record in place, in reading order, so after a failure the fields before the
  // bad one are already set. The counts, dates and lengths may be None; `extensions` must be a
  // dict.
  ZORVA_TRY(opt_int_attr_into(obj, n, Attr::usage_count, meta.usage_count));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::last_used, meta.last_used));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::first_used, meta.first_used));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::created, meta.created));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::updated, meta.updated));
  ZORVA_TRY(opt_int_attr_into(obj, n, Attr::max_length, meta.max_length));
  ZORVA_TRY(opt_int_attr_into(obj, n, Attr::min_length, meta.min_length));
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::extensions, meta.extensions));
  return Done{};
}

ConvResult<Comment> comment_of(PyObject* obj, AttrNames& n) {
  Comment comment;
  ZORVA_TRY(text_attr_into(obj, n, Attr::context, comment.context));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::timestamp, comment.timestamp));
  // An origin of None leaves comment.origin as constructed. Otherwise the record is created first
  // and filled in place, and `origin_obj` keeps the Python object alive for the four reads.
  if (PyRef origin_obj = ZORVA_TRY(optional_attr(obj, n, Attr::origin))) {
    Origin& origin = comment.origin.emplace();
    ZORVA_TRY(opt_text_attr_into(origin_obj.get(), n, Attr::system, origin.system));
    ZORVA_TRY(opt_text_attr_into(origin_obj.get(), n, Attr::project, origin.project));
    ZORVA_TRY(opt_text_attr_into(origin_obj.get(), n, Attr::creator_id, origin.creator_id));
    ZORVA_TRY(extensions_attr_into(origin_obj.get(), n, Attr::extensions, origin.extensions));
  }
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::context_key, comment.context_key));
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::extensions, comment.extensions));
  return comment;
}

ConvResult<std::vector<Comment>> comments_of(PyObject* iterable, AttrNames& n) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(iterable));
  if (!iterator) return fail(PendingError::fetch());
  std::vector<Comment> comments;
  PyRef item;
  while (ZORVA_TRY(next_item(iterator.get(), item))) {
    // The item is converted before space is made for it, so a bad first comment fails without the
    // length hint being asked for.
    Comment comment = ZORVA_TRY(comment_of(item.get(), n));
    // True for the first comment, when size and capacity are both 0, and again whenever the list
    // is full, so the hint is not queried for every item.
    if (comments.size() == comments.capacity()) {
      // The iterator's hint only sizes the list, and only up to a bound; a failing hint is
      // reported as unraisable and otherwise ignored.
      Py_ssize_t hint = PyObject_LengthHint(iterator.get(), 0);
      if (hint < 0) {
        // Writing the error as unraisable also clears it; a pending exception left here would
        // confuse the interpreter calls that follow.
        PyErr_WriteUnraisable(iterator.get());
        hint = 0;
      }
      const std::size_t ahead = std::min<std::size_t>(std::size_t(hint), kMaxHintedComments);
      // Room for the comment in hand, the hinted rest, and at least a doubling. With five comments
      // in a list, the first one is already taken and the hint is 4, so 0 + 1 + 4 = 5 slots are
      // reserved and the list need not grow again. A hint of 1,000,000 reserves 1025. When those
      // are full and the hint is 0, max(1026, 2050) gives 2050, which keeps repeated growth cheap.
      comments.reserve(std::max(comments.size() + 1 + ahead, comments.size() * 2));
    }
    comments.push_back(std::move(comment));
  }
  return comments;
}

ConvResult<AdjacentContext> adjacent_context_of(PyObject* obj, AttrNames& n) {
  AdjacentContext context;
  // The three texts may each be None, but `extensions` must be a dict even when the context is
  // otherwise empty.
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::unit_id, context.unit_id));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::source, context.source));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::target, context.target));
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::extensions, context.extensions));
  return context;
}

ConvResult<std::optional<Plural>> opt_plural_attr(PyObject* obj, AttrNames& n) {
  PyRef value = ZORVA_TRY(optional_attr(obj, n, Attr::plural));
  // A null PyRef stands for None here and gives an empty optional, which is a success; errors have
  // already returned on the line above.
  if (!value) return std::optional<Plural>{};
  return std::optional<Plural>(ZORVA_TRY(plural_of(value.get(), n)));
}

ConvResult<std::optional<AdjacentContext>> opt_context_attr(PyObject* obj, AttrNames& n,
                                                            Attr attr) {
  PyRef value = ZORVA_TRY(optional_attr(obj, n, attr));
  if (!value) return std::optional<AdjacentContext>{};
  return std::optional<AdjacentContext>(ZORVA_TRY(adjacent_context_of(value.get(), n)));
}

ConvResult<Done> meta_attr_into(PyObject* obj, AttrNames& n, Meta& meta) {
  // `meta` is required. None is not treated as absent: it reaches meta_into, where reading
  // `usage_count` from it fails with AttributeError.
  PyRef value = ZORVA_TRY(get_attr(obj, n, Attr::meta));
  return meta_into(value.get(), n, meta);
}

ConvResult<TranslationStatus> status_attr(PyObject* obj, AttrNames& n) {
  // A status of None is an error too, reported by status_of as "'None' is not an instance of
  // 'str'".
  PyRef value = ZORVA_TRY(get_attr(obj, n, Attr::status));
  return status_of(value.get());
}

ConvResult<std::vector<Comment>> comments_attr(PyObject* obj, AttrNames& n) {
  // None is not an empty list here: asking it for an iterator fails with TypeError. An empty
  // iterable gives an empty vector.
  PyRef value = ZORVA_TRY(get_attr(obj, n, Attr::comments));
  return comments_of(value.get(), n);
}

ConvResult<Done> target_data_into(PyObject* key, PyObject* obj, AttrNames& n,
                                  std::pair<std::string, TargetData>& entry) {
  // `entry` is filled in place, key first, so a failure leaves the parts converted so far in the
  // caller's pair.
  ZORVA_TRY(text_into(key, entry.first));
  TargetData& target = entry.second;
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::text, target.text));
  target.status = ZORVA_TRY(status_attr(obj, n));
  // A target's tags carry one map and one part list, unlike the unit's own tags, which tags_of
  // reads as source and target pairs.
  if (PyRef tags = ZORVA_TRY(optional_attr(obj, n, Attr::tags))) {
    TargetTags& segment = target.tags.emplace();
    segment.tag_map = ZORVA_TRY(tag_map_attr(tags.get(), n, Attr::tag_map));
    segment.parts = ZORVA_TRY(parts_attr(tags.get(), n, Attr::parts));
  }
  target.plural = ZORVA_TRY(opt_plural_attr(obj, n));
  ZORVA_TRY(meta_attr_into(obj, n, target.meta));
  target.comments = ZORVA_TRY(comments_attr(obj, n));
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::extensions, target.extensions));
  return Done{};
}

}  // namespace

// ---- attribute names

// ---- shared rules

ConvResult<std::string> text_from_py(PyObject* value) {
  if (!PyUnicode_Check(value)) return fail(not_text_error(value));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (!text) return fail(PendingError::fetch());
  // The size is passed explicitly, so NUL characters inside the text are kept. The result owns its
  // copy and stays valid after the Python object is gone.
  return std::string(text, std::size_t(size));
}

// The variant for callers without an AttrNames table: it builds a new name object on each call, so
// the table version above suits repeated reads better.
ConvResult<PyRef> optional_attr(PyObject* obj, const char* name) {
  PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(name, Py_ssize_t(std::strlen(name))));
  if (!key) return fail(creation_failure("str"));
  PyRef value = PyRef::steal(PyObject_GetAttr(obj, key.get()));
  if (!value) return fail(PendingError::fetch());
  if (value.get() == Py_None) return PyRef{};
  return value;
}

ConvResult<PyObject*> require_dict(PyObject* value, const char* name) {
  // The pointer returned is the one passed in, with no new reference, so the caller must hold
  // `value` for as long as it uses the dict.
  if (PyDict_Check(value)) return value;
  std::string message = name;
  message += " must be a dict";
  return fail(PendingError::message(PyExc_ValueError, message));
}

PendingError data_not_dict_error() {
  // A lazy form: no Python object is created until the error is raised.
  return PendingError::message(PyExc_ValueError, "BaseStructure.data must be a dict");
}

PendingError no_document_error() {
  return PendingError::message(PyExc_RuntimeError,
                               "native materialization did not produce a document");
}

// ---- records

ConvResult<ExtensionMap> extensions_from_py(PyObject* value, const char* name) {
  ExtensionMap map;
  ZORVA_TRY(extensions_into(value, name, map));
  return map;
}

ConvResult<TranslationStatus> status_from_py(PyObject* value) {
  return status_of(value);
}

ConvResult<PartList> parts_from_py(PyObject* iterable) {
  // This table lives for this call only, so its names are looked up again on the next one. The
  // other single-record readers below do the same; a caller converting many units should keep one
  // table and use the three-argument data_from_py.
  AttrNames names;
  return parts_of(iterable, names);
}

ConvResult<std::pair<std::string, TieData>> tie_data_from_py(PyObject* key, PyObject* obj) {
  AttrNames names;
  return tie_data_of(key, obj, names);
}

ConvResult<TagMap> tag_map_from_py(PyObject* value, const char* name) {
  AttrNames names;
  return tag_map_of(value, name, names);
}

ConvResult<Tags> tags_from_py(PyObject* obj) {
  AttrNames names;
  return tags_of(obj, names);
}

ConvResult<Plural> plural_from_py(PyObject* obj) {
  AttrNames names;
  return plural_of(obj, names);
}

ConvResult<Meta> meta_from_py(PyObject* obj) {
  AttrNames names;
  Meta meta;
  ZORVA_TRY(meta_into(obj, names, meta));
  return meta;
}

ConvResult<Comment> comment_from_py(PyObject* obj) {
  AttrNames names;
  return comment_of(obj, names);
}

ConvResult<std::vector<Comment>> comments_from_py(PyObject* iterable) {
  AttrNames names;
  return comments_of(iterable, names);
}

ConvResult<AdjacentContext> adjacent_context_from_py(PyObject* obj) {
  AttrNames names;
  return adjacent_context_of(obj, names);
}

ConvResult<std::pair<std::string, TargetData>> target_data_from_py(PyObject* key, PyObject* obj) {
  AttrNames names;
  std::pair<std::string, TargetData> entry;
  ZORVA_TRY(target_data_into(key, obj, names, entry));
  return entry;
}

ConvResult<Data> data_from_py(PyObject* obj) {
  AttrNames names;
  Data unit;
  // Calls the three-argument overload below with a fresh record; on failure that partly filled
  // record is dropped and only the error is returned.
  ZORVA_TRY(data_from_py(obj, names, unit));
  return unit;
}

// The record must be default-constructed: targets are appended without clearing, and tags of None
// leave unit.tags alone, so a reused record would mix in data of the previous unit.
ConvResult<Done> data_from_py(PyObject* obj, AttrNames& n, Data& unit) {
  ZORVA_TRY(text_attr_into(obj, n, Attr::source, unit.source));
  ZORVA_TRY(opt_text_attr_into(obj, n, Attr::target, unit.target));
  {
    // The block ends the hold on the `targets` dict before the next attribute is read; within it,
    // `value` keeps the dict alive for the walk.
    PyRef value = ZORVA_TRY(get_attr(obj, n, Attr::targets));
    PyObject* dict = ZORVA_TRY(require_dict(value.get(), "targets"));
    unit.targets.reserve(std::size_t(PyDict_Size(dict)));
    ZORVA_TRY(walk_dict(dict, [&](PyObject* key, PyObject* item) -> ConvResult<Done> {
      // The new pair is added first and filled in place, which is why a failed target remains,
      // partly filled, as the last entry of unit.targets.
      return target_data_into(key, item, n, unit.targets.emplace_back());
    }));
  }
  unit.plural = ZORVA_TRY(opt_plural_attr(obj, n));
  // Only None skips the tags. An object that lacks one of the four tag attributes fails the whole
  // unit.
  if (PyRef tags = ZORVA_TRY(optional_attr(obj, n, Attr::tags)))
    unit.tags = ZORVA_TRY(tags_of(tags.get(), n));
  ZORVA_TRY(meta_attr_into(obj, n, unit.meta));
  unit.status = ZORVA_TRY(status_attr(obj, n));
  unit.comments = ZORVA_TRY(comments_attr(obj, n));
  // Both neighbours use the same reader and may be None independently, as for the first or last
  // unit of a sequence.
  unit.previous_context = ZORVA_TRY(opt_context_attr(obj, n, Attr::previous_context));
  unit.next_context = ZORVA_TRY(opt_context_attr(obj, n, Attr::next_context));
  ZORVA_TRY(extensions_attr_into(obj, n, Attr::extensions, unit.extensions));
  return Done{};
}

}  // namespace zorva::py
