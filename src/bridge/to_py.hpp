// Native records to objects of the package's data classes. Every object is built by the
// DataClassTable from positional arguments only, as calling its class would build it (see
// dataclasses.hpp); plain values (str, int, dict, list, tuple, None) are created directly, lists
// at their final size. Short texts that units
// repeat come from the table's interned-string cache: target locales, the keys and values of
// extensions and tag attributes, tag-map keys, tie ids, pair ids and element names, plural category
// and tie type names, and the fields of an origin.
//
// All functions run with the interpreter lock held and return a new reference or the failure of the
// first step that failed (a class that raised, or a panic when the interpreter could not create a
// basic object). They read the native records without changing them, so a caller that must not lose
// its units on failure keeps them (see pending.hpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/dataclasses.hpp"
#include "zorva/interchange/read/shared_text.hpp"
#include "zorva/model/records.hpp"
#include "zorva/placeholder/detector.hpp"

namespace zorva::py {

// A unit as a `Data` object (11 positional arguments). Extension values equal to the source are
// the source's str.
ConvResult<PyRef> data_to_py(const DataClassTable& table, const Data& unit);

// The `str` objects of texts that native units share (zorva/interchange/read/shared_text.hpp): each
// is built once for as long as the cache lives and handed to every unit that carries the text. The
// cache keeps the storage of what it built alive, so a text's address is never reused meanwhile.
class SharedStrCache {
 public:
  // A new reference to the `str` of `text`, which lives in `owner`.
  ConvResult<PyRef> get(const std::string& text, const std::shared_ptr<const void>& owner);

 private:
  std::unordered_map<const std::string*, PyRef> built_;
  std::vector<std::shared_ptr<const void>> owners_;
};

// A unit whose long ancestor texts were left in `shared` (captured_unit_into_data), as the Data
// object data_to_py gives for the unit with those texts in place.
ConvResult<PyRef> data_to_py(const DataClassTable& table, const Data& unit,
                             const SharedTexts& shared, SharedStrCache& cache);
// Its extensions the same way, as the dict extensions_to_py gives.
ConvResult<PyRef> extensions_to_py(const DataClassTable& table, const ExtensionMap& map,
                                   const SharedTexts& shared, SharedStrCache& cache);

// The header fields and the caller's dict of units (passed on unread, third argument) as a
// `BaseStructure` object.
ConvResult<PyRef> document_to_py(const DataClassTable& table, const DocumentHeader& header,
                                 PyObject* data);

// A `(unit_id, Data)` tuple, the item of the batch readers' lists.
ConvResult<PyRef> unit_entry_to_py(const DataClassTable& table, const UnitEntry& entry);

// The unit id as a str and the unit as a Data object, for callers keying their own containers.
// A unit id equal to the source is the source's str.
struct UnitObjects {
  PyRef id;
  PyRef data;
};
ConvResult<UnitObjects> unit_objects_to_py(const DataClassTable& table, const UnitEntry& entry);

// The pieces of a unit, for callers that build them on their own.
ConvResult<PyRef> target_data_to_py(const DataClassTable& table, const TargetData& target);
ConvResult<PyRef> tags_to_py(const DataClassTable& table, const Tags& tags);
ConvResult<PyRef> target_tags_to_py(const DataClassTable& table, const TargetTags& tags);
ConvResult<PyRef> tag_map_to_py(const DataClassTable& table, const TagMap& map);    // dict
ConvResult<PyRef> parts_to_py(const DataClassTable& table, const PartList& parts);  // list
ConvResult<PyRef> plural_to_py(const DataClassTable& table, const Plural& plural);
ConvResult<PyRef> meta_to_py(const DataClassTable& table, const Meta& meta);
ConvResult<PyRef> comments_to_py(const DataClassTable& table, const std::vector<Comment>& comments);
ConvResult<PyRef> origin_to_py(const DataClassTable& table, const Origin& origin);
ConvResult<PyRef> adjacent_context_to_py(const DataClassTable& table,
                                         const AdjacentContext& context);
ConvResult<PyRef> extensions_to_py(const DataClassTable& table, const ExtensionMap& map);  // dict
// The TranslationStatus member of the code (a new reference); cannot fail.
PyRef status_to_py(const DataClassTable& table, TranslationStatus status) noexcept;

// The 9-tuple of one detected placeholder: (syntax, role, value_type, key, start, end, key_start or
// None, key_end or None, text); needs no table. Fails only as a panic.
ConvResult<PyRef> placeholder_occurrence_to_py(std::string_view syntax, std::string_view role,
                                               std::string_view value_type,
                                               const PlaceholderOccurrence& occurrence);
// Same, with the names of the occurrence's own syntax, role and value type.
ConvResult<PyRef> placeholder_occurrence_to_py(const PlaceholderOccurrence& occurrence);

// Plain values, for callers building their own rows and tuples.
ConvResult<PyRef> str_to_py(std::string_view text);      // a new (not interned) str
ConvResult<PyRef> opt_str_to_py(const OptString& text);  // None when absent
ConvResult<PyRef> strings_to_tuple(const std::vector<std::string>& items);

}  // namespace zorva::py
