// Native records to Python objects, arguments created in a fixed order and passed positionally.
#include "bridge/to_py.hpp"

#include <array>

#include "zorva/placeholder/syntax.hpp"

namespace zorva::py {
namespace {

using T = DataClassTable;

// Adds a reference to None, because the argument slot or tuple place that receives it gives one up
// when it is destroyed.
PyRef none() noexcept {
  return PyRef::borrow(Py_None);
}

ConvResult<PyRef> int_to_py(std::int64_t value) {
  PyRef obj = PyRef::steal(PyLong_FromLongLong(value));
  if (!obj) return fail(creation_failure("int"));
  return obj;
}

ConvResult<PyRef> opt_int_to_py(const OptInt& value) {
  if (!value) return none();
  return int_to_py(*value);
}

// The unsigned conversion keeps values above the signed range positive: 18446744073709551615
// arrives in Python as that number and not as -1.
ConvResult<PyRef> u64_to_py(std::uint64_t value) {
  PyRef obj = PyRef::steal(PyLong_FromUnsignedLongLong(value));
  if (!obj) return fail(creation_failure("int"));
  return obj;
}

ConvResult<PyRef> new_dict() {
  PyRef obj = PyRef::steal(PyDict_New());
  if (!obj) return fail(creation_failure("dict"));
  return obj;
}

// A list of `size` places, each to be set once with PyList_SET_ITEM.
ConvResult<PyRef> new_list(std::size_t size) {
  // The places start as null. A list dropped halfway through filling is released correctly, since
  // its deallocation skips null places.
  PyRef obj = PyRef::steal(PyList_New(Py_ssize_t(size)));
  if (!obj) return fail(creation_failure("list"));
  return obj;
}

// Inserting into a dict may run Python code (a key's __hash__ or __eq__; it cannot here, all keys
// are str) and fails only with the interpreter's own error.
ConvResult<Done> dict_set(PyObject* dict, PyObject* key, PyObject* value) {
  // The dict adds its own references to key and value, so callers keep theirs in PyRef handles.
  // PyList_SET_ITEM and PyTuple_SET_ITEM take the reference over instead, which is why those calls
  // are given release().
  if (PyDict_SetItem(dict, key, value) < 0) return fail(PendingError::fetch());
  return Done{};
}

// The positional arguments of one class call, owned, laid out as the vectorcall vector with a free
// slot in front so the callee may prepend one without copying it. Each argument is stored straight
// into its place; unset places stay null and the call is made only once all are set.
template <std::size_t N>
class ArgVector {
 public:
  // Nulling every slot first lets the destructor run after an early return, when only some
  // arguments have been put.
  ArgVector() noexcept {
    for (PyObject*& slot : slots_) slot = nullptr;
  }
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;
  ~ArgVector() {
    for (PyObject* slot : slots_) Py_XDECREF(slot);
  }
  // Takes over the reference. Each place may be put only once, because a second put would
  // overwrite the first pointer without releasing it.
  void put(std::size_t i, PyRef value) noexcept { slots_[i + 1] = value.release(); }
  // A borrowed pointer, valid while this ArgVector lives; null if the place has not been put.
  PyObject* get(std::size_t i) const noexcept { return slots_[i + 1]; }

  // An instance of the table's class in `slot` (DataClassTable::build).
  ConvResult<PyRef> build(const T& table, T::Slot slot) const {
    // With N = 4 the array has 5 slots: slot 0 is the free one and arguments 0 to 3 sit in slots 1
    // to 4, so the vector starts at slots_ + 1. The slots keep their references through the call,
    // and the destructor drops them afterwards.
    return table.build(slot, slots_ + 1, N);
  }

 private:
  PyObject* slots_[N + 1];
};

template <std::size_t N>
ConvResult<PyRef> call_class(const T& table, T::Slot slot, const ArgVector<N>& args) {
  return args.build(table, slot);
}

// A one-field class (TextPart, CodePart) holding `value`.
ConvResult<PyRef> build_one(const T& table, T::Slot slot, PyRef value) {
  ArgVector<1> args;
  args.put(0, std::move(value));
  return args.build(table, slot);
}

// None when absent, else the text from the table's cache: for short texts that units repeat.
ConvResult<PyRef> opt_interned(const T& table, const OptString& text) {
  if (!text) return none();
  return table.intern(*text);
}

ConvResult<PyRef> opt_plural_to_py(const T& table, const std::optional<Plural>& plural) {
  if (!plural) return none();
  return plural_to_py(table, *plural);
}

ConvResult<PyRef> opt_context_to_py(const T& table, const std::optional<AdjacentContext>& context) {
  if (!context) return none();
  return adjacent_context_to_py(table, *context);
}

}  // namespace

// The length is passed explicitly, so a NUL byte inside the text is kept. The bytes must be valid
// UTF-8; otherwise no str is created and the failure is returned.
ConvResult<PyRef> str_to_py(std::string_view text) {
  PyRef obj = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
  if (!obj) return fail(creation_failure("str"));
  return obj;
}

// Only an absent text becomes None; a text that is present but empty becomes an empty str.
ConvResult<PyRef> opt_str_to_py(const OptString& text) {
  if (!text) return none();
  return str_to_py(*text);
}

ConvResult<PyRef> strings_to_tuple(const std::vector<std::string>& items) {
  PyRef tuple = PyRef::steal(PyTuple_New(Py_ssize_t(items.size())));
  if (!tuple) return fail(creation_failure("tuple"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef item = ZORVA_TRY(str_to_py(items[i]));
    PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), item.release());
  }
  return tuple;
}

// The status's numeric value indexes kMembers, so the array must keep the order of the enum: value
// 2 gives kStatusTranslated. A value of kTranslationStatusCount or more gives kStatusUnknown
// instead of reading past the array. The members already exist in the table, so this cannot fail.
PyRef status_to_py(const T& table, TranslationStatus status) noexcept {
  static constexpr T::Slot kMembers[kTranslationStatusCount] = {
      T::kStatusNew,      T::kStatusDraft,    T::kStatusTranslated, T::kStatusReviewed,
      T::kStatusApproved, T::kStatusRejected, T::kStatusUnknown,
  };
  const auto code = static_cast<std::size_t>(status);
  return PyRef::borrow(
      table.get(code < kTranslationStatusCount ? kMembers[code] : T::kStatusUnknown));
}

// Entries are inserted in map order, which the dict preserves; if a key came twice, the later
// value would replace the earlier one. Keys and values both come from the table's cache.
ConvResult<PyRef> extensions_to_py(const T& table, const ExtensionMap& map) {
  PyRef dict = ZORVA_TRY(new_dict());
  for (const auto& [key, value] : map.entries) {
    PyRef k = ZORVA_TRY(table.intern(key));
    PyRef v = ZORVA_TRY(table.intern(value));
    ZORVA_TRY(dict_set(dict.get(), k.get(), v.get()));
  }
  return dict;
}

// Looks a text up by its address, not its content, so a hit costs no comparison of long texts, and
// equal texts stored at two addresses get two strs. `owner` must be what keeps `text` alive.
ConvResult<PyRef> SharedStrCache::get(const std::string& text,
                                      const std::shared_ptr<const void>& owner) {
  auto found = built_.find(&text);
  if (found != built_.end()) return found->second;
  PyRef str = ZORVA_TRY(str_to_py(text));
  // Holding the owner stops the address from being reused for another text while it is a key. Only
  // the last owner is compared, so misses with owners A, A, B, A store A, B, A; the repeated A is
  // harmless. The owner is stored before the entry, so no entry exists without it.
  if (owners_.empty() || owners_.back() != owner) owners_.push_back(owner);
  built_.emplace(&text, str);
  return str;
}

namespace {

// The str already built for a unit's source, handed to the unit's extension values with the same
// text instead of a new str each (a PO unit's "po_msgid" is its source).
struct BuiltSource {
  // A view into the unit's source text, so the unit must outlive this struct.
  std::string_view text;
  PyObject* str;  // borrowed: the caller holds the reference
};

// A unit's own extensions: the long ancestor texts `shared` lists (when given) come from `cache`,
// values equal to `source` (when given) share its str, the rest come from the table's cache.
ConvResult<PyRef> unit_extensions_to_py(const T& table, const ExtensionMap& map,
                                        const SharedTexts* shared, SharedStrCache* cache,
                                        const BuiltSource* source) {
  PyRef dict = ZORVA_TRY(new_dict());
  // Left unset when `shared` is null, so every use below tests `shared` first. `cache` is likewise
  // used only when `shared` is given.
  std::vector<SharedText>::const_iterator field, end;
  if (shared != nullptr) {
    field = shared->fields.begin();
    end = shared->fields.end();
  }
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    const auto& [key, value] = map.entries[i];
    PyRef k = ZORVA_TRY(table.intern(key));
    PyRef v;
    // One cursor walks `fields` alongside the entries and moves only on a match, so the extension
    // fields must come first and in ascending index order. With fields (ExtensionValue, 1),
    // (ExtensionValue, 3), (CommentContext, 0), entries 1 and 3 come from `cache`, entries 0 and 2
    // take the branches below, and the cursor then rests on the comment field.
    if (shared != nullptr && field != end && field->place == SharedText::Place::ExtensionValue &&
        field->index == i) {
      // The text comes from the field and not from `value`: the cache needs the shared text's own
      // address to find the str that an earlier unit built.
      v = ZORVA_TRY(cache->get(*field->text, field->owner_in(*shared)));
      ++field;
    } else if (source != nullptr && value == source->text) {
      // borrow adds a reference for `v`, so the caller's hold on the source str is untouched.
      v = PyRef::borrow(source->str);
    } else {
      v = ZORVA_TRY(table.intern(value));
    }
    ZORVA_TRY(dict_set(dict.get(), k.get(), v.get()));
  }
  return dict;
}

}  // namespace

ConvResult<PyRef> extensions_to_py(const T& table, const ExtensionMap& map,
                                   const SharedTexts& shared, SharedStrCache& cache) {
  // No source str is passed here, so a value equal to the unit's source goes through the table's
  // cache like the rest.
  return unit_extensions_to_py(table, map, &shared, &cache, nullptr);
}

ConvResult<PyRef> parts_to_py(const T& table, const PartList& parts) {
  PyRef list = ZORVA_TRY(new_list(parts.size()));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    PyRef item;
    if (const auto* text = std::get_if<TextPart>(&parts[i])) {
      item = ZORVA_TRY(build_one(table, T::kTextPart, ZORVA_TRY(str_to_py(text->value))));
    } else {
      // A part that is not a TextPart is taken to be a CodePart; std::get would throw for any
      // other alternative.
      item = ZORVA_TRY(
          build_one(table, T::kCodePart, ZORVA_TRY(str_to_py(std::get<CodePart>(parts[i]).ref))));
    }
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), item.release());
  }
  return list;
}

ConvResult<PyRef> tag_map_to_py(const T& table, const TagMap& map) {
  PyRef dict = ZORVA_TRY(new_dict());
  for (const auto& [key, tie] : map.entries) {
    ArgVector<9> args;
    // The index given to put decides the argument's position, while the order of these lines
    // decides which error is reported: if both the type and the id failed to convert, the type's
    // error would be returned.
    args.put(1, ZORVA_TRY(table.tie_type(tie.type)));
    args.put(2, ZORVA_TRY(extensions_to_py(table, tie.attributes)));
    args.put(0, ZORVA_TRY(table.intern(tie.id)));
    // attribute_data gets a str of its own, as original_text does below, whereas the id, pair_id
    // and original_name go through the table's cache.
    args.put(3, ZORVA_TRY(str_to_py(tie.attribute_data)));
    args.put(4, ZORVA_TRY(int_to_py(tie.position)));
    args.put(5, ZORVA_TRY(int_to_py(tie.order)));
    args.put(6, ZORVA_TRY(opt_interned(table, tie.pair_id)));
    args.put(7, ZORVA_TRY(opt_interned(table, tie.original_name)));
    args.put(8, ZORVA_TRY(opt_str_to_py(tie.original_text)));
    PyRef obj = ZORVA_TRY(call_class(table, T::kTieData, args));
    PyRef k = ZORVA_TRY(table.intern(key));
    ZORVA_TRY(dict_set(dict.get(), k.get(), obj.get()));
  }
  return dict;
}

ConvResult<PyRef> tags_to_py(const T& table, const Tags& tags) {
  ArgVector<4> args;
  args.put(0, ZORVA_TRY(tag_map_to_py(table, tags.source_tag_map)));
  args.put(1, ZORVA_TRY(tag_map_to_py(table, tags.target_tag_map)));
  args.put(2, ZORVA_TRY(parts_to_py(table, tags.source_parts)));
  args.put(3, ZORVA_TRY(parts_to_py(table, tags.target_parts)));
  return call_class(table, T::kTags, args);
}

ConvResult<PyRef> target_tags_to_py(const T& table, const TargetTags& tags) {
  ArgVector<2> args;
  args.put(0, ZORVA_TRY(tag_map_to_py(table, tags.tag_map)));
  args.put(1, ZORVA_TRY(parts_to_py(table, tags.parts)));
  return call_class(table, T::kTargetTags, args);
}

ConvResult<PyRef> plural_to_py(const T& table, const Plural& plural) {
  ArgVector<4> args;
  // The category object comes from the table, and an absent category is passed as None. Every
  // place needs a value before the class call, so the else branch cannot be dropped.
  if (plural.category)
    args.put(2, ZORVA_TRY(table.plural_category(*plural.category)));
  else
    args.put(2, none());
  args.put(3, ZORVA_TRY(extensions_to_py(table, plural.extensions)));
  args.put(0, ZORVA_TRY(str_to_py(plural.variant)));
  args.put(1, ZORVA_TRY(opt_int_to_py(plural.count)));
  return call_class(table, T::kPlural, args);
}

ConvResult<PyRef> meta_to_py(const T& table, const Meta& meta) {
  ArgVector<8> args;
  args.put(7, ZORVA_TRY(extensions_to_py(table, meta.extensions)));
  // Zero and absent stay distinct: a usage_count of 0 becomes the int 0, and only a missing one
  // becomes None. The two length limits follow the same rule.
  args.put(0, ZORVA_TRY(opt_int_to_py(meta.usage_count)));
  args.put(1, ZORVA_TRY(opt_str_to_py(meta.last_used)));
  args.put(2, ZORVA_TRY(opt_str_to_py(meta.first_used)));
  args.put(3, ZORVA_TRY(opt_str_to_py(meta.created)));
  args.put(4, ZORVA_TRY(opt_str_to_py(meta.updated)));
  args.put(5, ZORVA_TRY(opt_int_to_py(meta.max_length)));
  args.put(6, ZORVA_TRY(opt_int_to_py(meta.min_length)));
  return call_class(table, T::kMeta, args);
}

ConvResult<PyRef> origin_to_py(const T& table, const Origin& origin) {
  ArgVector<4> args;
  args.put(3, ZORVA_TRY(extensions_to_py(table, origin.extensions)));
  // These three use the table's cache, so units that name the same system, project or creator need
  // not each build the str again.
  args.put(0, ZORVA_TRY(opt_interned(table, origin.system)));
  args.put(1, ZORVA_TRY(opt_interned(table, origin.project)));
  args.put(2, ZORVA_TRY(opt_interned(table, origin.creator_id)));
  return call_class(table, T::kOrigin, args);
}

ConvResult<PyRef> adjacent_context_to_py(const T& table, const AdjacentContext& context) {
  ArgVector<4> args;
  args.put(3, ZORVA_TRY(extensions_to_py(table, context.extensions)));
  // Unlike the fields of an Origin, the neighbour's id and texts are built as new strs and stay
  // out of the table's cache.
  args.put(0, ZORVA_TRY(opt_str_to_py(context.unit_id)));
  args.put(1, ZORVA_TRY(opt_str_to_py(context.source)));
  args.put(2, ZORVA_TRY(opt_str_to_py(context.target)));
  return call_class(table, T::kAdjacentContext, args);
}

namespace {

// The comments, with the contexts `shared` lists taken from `cache`.
ConvResult<PyRef> comments_to_py(const T& table, const std::vector<Comment>& comments,
                                 const SharedTexts* shared, SharedStrCache* cache) {
  PyRef list = ZORVA_TRY(new_list(comments.size()));
  std::vector<SharedText>::const_iterator field, end;
  if (shared != nullptr) {
    // The loop skips the extension fields in front. From there on only the index is compared, so
    // comment contexts must be the last group, in ascending order. With (ExtensionValue, 1),
    // (CommentContext, 0), (CommentContext, 2), the cursor starts at the second field, comments 0
    // and 2 use `cache`, and comment 1 gets its own str.
    field = shared->fields.begin();
    end = shared->fields.end();
    while (field != end && field->place != SharedText::Place::CommentContext) ++field;
  }
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const Comment& comment = comments[i];
    ArgVector<5> args;
    if (comment.origin)
      args.put(2, ZORVA_TRY(origin_to_py(table, *comment.origin)));
    else
      args.put(2, none());
    args.put(4, ZORVA_TRY(extensions_to_py(table, comment.extensions)));
    if (shared != nullptr && field != end && field->index == i) {
      args.put(0, ZORVA_TRY(cache->get(*field->text, field->owner_in(*shared))));
      ++field;
    } else {
      args.put(0, ZORVA_TRY(str_to_py(comment.context)));
    }
    args.put(1, ZORVA_TRY(opt_str_to_py(comment.timestamp)));
    args.put(3, ZORVA_TRY(opt_str_to_py(comment.context_key)));
    PyRef obj = ZORVA_TRY(call_class(table, T::kComment, args));
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), obj.release());
  }
  return list;
}

}  // namespace

ConvResult<PyRef> comments_to_py(const T& table, const std::vector<Comment>& comments) {
  // With `shared` null the cache is never touched, so passing null for it is allowed.
  return comments_to_py(table, comments, nullptr, nullptr);
}

ConvResult<PyRef> target_data_to_py(const T& table, const TargetData& target) {
  ArgVector<7> args;
  if (target.tags)
    args.put(2, ZORVA_TRY(target_tags_to_py(table, *target.tags)));
  else
    args.put(2, none());
  args.put(3, ZORVA_TRY(opt_plural_to_py(table, target.plural)));
  args.put(1, status_to_py(table, target.status));
  args.put(4, ZORVA_TRY(meta_to_py(table, target.meta)));
  // A target's comments and extensions take the plain conversions: the indexes in SharedTexts
  // refer to the unit's own comments and extensions, not to those of its targets.
  args.put(5, ZORVA_TRY(comments_to_py(table, target.comments)));
  args.put(6, ZORVA_TRY(extensions_to_py(table, target.extensions)));
  args.put(0, ZORVA_TRY(opt_str_to_py(target.text)));
  return call_class(table, T::kTargetData, args);
}

namespace {

// `source` is the str of the unit's source.
ConvResult<PyRef> data_to_py(const T& table, const Data& unit, const SharedTexts* shared,
                             SharedStrCache* cache, PyRef source) {
  // The pointer is borrowed from `source`, which keeps its reference until the extensions are
  // built and then moves it into place 0.
  const BuiltSource built_source{unit.source, source.get()};
  ArgVector<11> args;
  // The dict goes into its place while still empty and is filled through args.get(2), so `args`
  // already owns it and releases it if a target fails.
  args.put(2, ZORVA_TRY(new_dict()));
  for (const auto& [locale, target] : unit.targets) {
    PyRef key = ZORVA_TRY(table.intern(locale));
    PyRef value = ZORVA_TRY(target_data_to_py(table, target));
    ZORVA_TRY(dict_set(args.get(2), key.get(), value.get()));
  }
  args.put(3, ZORVA_TRY(opt_plural_to_py(table, unit.plural)));
  if (unit.tags)
    args.put(4, ZORVA_TRY(tags_to_py(table, *unit.tags)));
  else
    args.put(4, none());
  // Comments and extensions each start their own cursor over `shared`, so neither call depends on
  // how far the other one got.
  args.put(7, ZORVA_TRY(comments_to_py(table, unit.comments, shared, cache)));
  args.put(8, ZORVA_TRY(opt_context_to_py(table, unit.previous_context)));
  args.put(9, ZORVA_TRY(opt_context_to_py(table, unit.next_context)));
  args.put(5, ZORVA_TRY(meta_to_py(table, unit.meta)));
  args.put(6, status_to_py(table, unit.status));
  args.put(10,
           ZORVA_TRY(unit_extensions_to_py(table, unit.extensions, shared, cache, &built_source)));
  args.put(0, std::move(source));
  args.put(1, ZORVA_TRY(opt_str_to_py(unit.target)));
  return call_class(table, T::kData, args);
}

}  // namespace

ConvResult<PyRef> data_to_py(const T& table, const Data& unit) {
  PyRef source = ZORVA_TRY(str_to_py(unit.source));
  return data_to_py(table, unit, nullptr, nullptr, std::move(source));
}

ConvResult<PyRef> data_to_py(const T& table, const Data& unit, const SharedTexts& shared,
                             SharedStrCache& cache) {
  PyRef source = ZORVA_TRY(str_to_py(unit.source));
  // With nothing shared, null pointers spare the field walk and the result is the same.
  if (shared.empty()) return data_to_py(table, unit, nullptr, nullptr, std::move(source));
  return data_to_py(table, unit, &shared, &cache, std::move(source));
}

ConvResult<UnitObjects> unit_objects_to_py(const T& table, const UnitEntry& entry) {
  PyRef source = ZORVA_TRY(str_to_py(entry.data.source));
  // Built before the id because the id may share it. With unit_id "Open" and source "Open",
  // `out.id` copies the handle, adding a reference to the one str, so `source` is still full when
  // it is moved into the data conversion.
  UnitObjects out;
  // A unit id equal to the source (a PO message without msgctxt) is the same str.
  out.id = entry.unit_id == entry.data.source ? source : ZORVA_TRY(str_to_py(entry.unit_id));
  out.data = ZORVA_TRY(data_to_py(table, entry.data, nullptr, nullptr, std::move(source)));
  return out;
}

ConvResult<PyRef> unit_entry_to_py(const T& table, const UnitEntry& entry) {
  // Both handles own their objects until release() below, so a failed tuple creation drops the id
  // and the data.
  auto [id, data] = ZORVA_TRY(unit_objects_to_py(table, entry));
  PyRef tuple = PyRef::steal(PyTuple_New(2));
  if (!tuple) return fail(creation_failure("tuple"));
  PyTuple_SET_ITEM(tuple.get(), 0, id.release());
  PyTuple_SET_ITEM(tuple.get(), 1, data.release());
  return tuple;
}

ConvResult<PyRef> document_to_py(const T& table, const DocumentHeader& header, PyObject* data) {
  ArgVector<11> args;
  args.put(3, ZORVA_TRY(strings_to_tuple(header.target_locales)));
  args.put(9, ZORVA_TRY(strings_to_tuple(header.target_languages)));
  args.put(10, ZORVA_TRY(extensions_to_py(table, header.extensions)));
  args.put(0, ZORVA_TRY(str_to_py(header.source_locale)));
  args.put(1, ZORVA_TRY(opt_str_to_py(header.target_locale)));
  // The caller keeps its own reference to `data`; the argument slot gets an additional one.
  args.put(2, PyRef::borrow(data));
  args.put(4, ZORVA_TRY(str_to_py(header.format_version)));
  args.put(5, ZORVA_TRY(str_to_py(header.export_origin)));
  args.put(6, ZORVA_TRY(str_to_py(header.export_timestamp)));
  args.put(7, ZORVA_TRY(opt_str_to_py(header.source_language)));
  args.put(8, ZORVA_TRY(opt_str_to_py(header.target_language)));
  return call_class(table, T::kBaseStructure, args);
}

ConvResult<PyRef> placeholder_occurrence_to_py(std::string_view syntax, std::string_view role,
                                               std::string_view value_type,
                                               const PlaceholderOccurrence& occurrence) {
  // The items are collected in owning handles and the tuple is created only when all nine exist,
  // so an early failure never leaves a partly filled tuple.
  std::array<PyRef, 9> items;
  items[0] = ZORVA_TRY(str_to_py(syntax));
  items[1] = ZORVA_TRY(str_to_py(role));
  items[2] = ZORVA_TRY(str_to_py(value_type));
  items[3] = ZORVA_TRY(str_to_py(occurrence.key));
  items[4] = ZORVA_TRY(u64_to_py(occurrence.start));
  items[5] = ZORVA_TRY(u64_to_py(occurrence.end));
  // Places 6 and 7 are set together: a span of (7, 11) gives the ints 7 and 11, and no span gives
  // None twice, so the tuple has nine items either way.
  if (occurrence.key_span) {
    items[6] = ZORVA_TRY(u64_to_py(occurrence.key_span->first));
    items[7] = ZORVA_TRY(u64_to_py(occurrence.key_span->second));
  } else {
    items[6] = none();
    items[7] = none();
  }
  items[8] = ZORVA_TRY(str_to_py(occurrence.text));
  PyRef tuple = PyRef::steal(PyTuple_New(9));
  if (!tuple) return fail(creation_failure("tuple"));
  // The array's size and the 9 passed to PyTuple_New must stay equal, since PyTuple_SET_ITEM does
  // not check bounds in a release build.
  for (std::size_t i = 0; i < items.size(); ++i)
    PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), items[i].release());
  return tuple;
}

// Looks up the three names from the occurrence's own enum values; the overload above accepts names
// the caller already has.
ConvResult<PyRef> placeholder_occurrence_to_py(const PlaceholderOccurrence& occurrence) {
  return placeholder_occurrence_to_py(syntax_name(occurrence.syntax), role_name(occurrence.role),
                                      value_type_name(occurrence.value_type), occurrence);
}

}  // namespace zorva::py
