// Python objects of the package's data classes to native records. The conversion goes by attribute
// name only (any object with the right attributes is accepted), reads the attributes one at a time
// in a fixed order and converts each value before the next read; the first failure ends it.
//
// Every function runs with the interpreter lock held, takes borrowed objects and returns the native
// record or a PendingError to return after the caller's own clean-up: the Python exception of the
// failed step, or, when a walked dict changed under the walk ("dictionary changed size during
// iteration", "dictionary keys changed during iteration"), PanicException. Every reference
// taken during a conversion (including each dict key and value for the length of its conversion) is
// released before it returns.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "bridge/dataclasses.hpp"
#include "bridge/dict_walk.hpp"
#include "zorva/model/records.hpp"

namespace zorva::py {

// Every attribute name the conversions read.
// clang-format off
#define ZORVA_FROM_PY_ATTRS(X)                                                                 \
  X(source) X(target) X(targets) X(plural) X(tags) X(meta) X(status) X(comments)              \
  X(previous_context) X(next_context) X(extensions) X(text) X(tag_map) X(parts) X(category)   \
  X(variant) X(count) X(usage_count) X(last_used) X(first_used) X(created) X(updated)         \
  X(max_length) X(min_length) X(context) X(timestamp) X(origin) X(system) X(project)          \
  X(creator_id) X(context_key) X(unit_id) X(source_tag_map) X(target_tag_map) X(source_parts) \
  X(target_parts) X(value) X(ref) X(id) X(type) X(attributes) X(attribute_data) X(position)   \
  X(order) X(pair_id) X(original_name) X(original_text)
// clang-format on

#define ZORVA_FROM_PY_ATTR_ID(name) name,
enum class Attr : unsigned char { ZORVA_FROM_PY_ATTRS(ZORVA_FROM_PY_ATTR_ID) kCount };
#undef ZORVA_FROM_PY_ATTR_ID

// The attribute's name as text.
inline const char* attr_text(Attr attr) {
#define ZORVA_FROM_PY_ATTR_TEXT(name) #name,
  static constexpr const char* kTexts[] = {ZORVA_FROM_PY_ATTRS(ZORVA_FROM_PY_ATTR_TEXT)};
#undef ZORVA_FROM_PY_ATTR_TEXT
  return kTexts[static_cast<std::size_t>(attr)];
}

// The attribute names of the conversions as interned `str` objects, each made on its first use and
// released with the table. One table serves every conversion of a call (all units of a batch), so
// a read finds its name by identity in the type's attribute cache and the instance dict instead of
// building and hashing a new `str` for every attribute of every object. Used with the interpreter
// lock held only.
class AttrNames {
 public:
  AttrNames() = default;
  AttrNames(const AttrNames&) = delete;
  AttrNames& operator=(const AttrNames&) = delete;

  // The name (borrowed from the table), or null with the interpreter's error pending when it could
  // not be created.
  PyObject* get(Attr attr) {
    PyRef& slot = names_[static_cast<std::size_t>(attr)];
    if (!slot) [[unlikely]]
      slot = PyRef::steal(PyUnicode_InternFromString(attr_text(attr)));
    return slot.get();
  }

 private:
  std::array<PyRef, static_cast<std::size_t>(Attr::kCount)> names_;
};

// A `Data` object: source, target, targets, plural, tags, meta, status, comments,
// previous_context, next_context, extensions, in this order.
ConvResult<Data> data_from_py(PyObject* obj);
// The same into a default-constructed record, with the caller's table of names kept across the
// units of one call. After a failure the record holds what was converted before it.
ConvResult<Done> data_from_py(PyObject* obj, AttrNames& names, Data& unit);

// A dict of text to text (the ZorvaWriter's `extensions` argument, every `extensions` and
// `attributes`); `name` is used in ValueError "{name} must be a dict".
ConvResult<ExtensionMap> extensions_from_py(PyObject* value, const char* name);

// The readers of the pieces, for callers converting parts of a unit.
ConvResult<std::pair<std::string, TargetData>> target_data_from_py(PyObject* key, PyObject* value);
ConvResult<Tags> tags_from_py(PyObject* obj);
ConvResult<TagMap> tag_map_from_py(PyObject* value, const char* name);
ConvResult<std::pair<std::string, TieData>> tie_data_from_py(PyObject* key, PyObject* value);
ConvResult<PartList> parts_from_py(PyObject* iterable);
ConvResult<Plural> plural_from_py(PyObject* obj);
ConvResult<Meta> meta_from_py(PyObject* obj);
ConvResult<std::vector<Comment>> comments_from_py(PyObject* iterable);
ConvResult<Comment> comment_from_py(PyObject* obj);
ConvResult<AdjacentContext> adjacent_context_from_py(PyObject* obj);
ConvResult<TranslationStatus> status_from_py(PyObject* value);

// Shared rules.
// `value` as text: a str or str subclass (its stored text, never __str__), else TypeError
// "'{}' object is not an instance of 'str'" ("'None' is not an instance of 'str'" for None).
ConvResult<std::string> text_from_py(PyObject* value);
// The attribute's value (a new reference), or a null PyRef when it is None; a missing attribute
// is an error, never absent.
ConvResult<PyRef> optional_attr(PyObject* obj, const char* name);
// The value itself (borrowed) when it is a dict or dict subclass, else ValueError
// "{name} must be a dict".
ConvResult<PyObject*> require_dict(PyObject* value, const char* name);

// ValueError "BaseStructure.data must be a dict".
PendingError data_not_dict_error();
// RuntimeError "native materialization did not produce a document".
PendingError no_document_error();

}  // namespace zorva::py
