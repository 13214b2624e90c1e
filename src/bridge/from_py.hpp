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

#include <string>
#include <utility>

#include "bridge/dataclasses.hpp"
#include "zorva/model/records.hpp"

namespace zorva::py {

// A `Data` object: source, target, targets, plural, tags, meta, status, comments,
// previous_context, next_context, extensions, in this order.
ConvResult<Data> data_from_py(PyObject* obj);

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
