// The data-class table and its interned-string cache.
#include "bridge/dataclasses.hpp"

#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

namespace zorva::py {

// ---- InternedStringCache

std::uint32_t InternedStringCache::hash_text(std::string_view text) noexcept {
  // Texts are short and the table small and bounded: a multiply-xor over eight bytes at a time.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = n * kMul;
  // Each step xors in a whole word, multiplies, then folds high bits back down, because a
  // multiplication carries changes only upwards. memcpy allows the load at any address. The result
  // depends on the machine's byte order, so a hash has meaning only within this process.
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    // The last one to seven bytes as whole loads (overlapping when short), never byte by byte
    // through memory: the length is in `h` already, so overlaps cannot make texts collide.
    std::uint64_t word;
    if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      // With five bytes left, "abcde", head is "abcd" and tail is "bcde".
      std::memcpy(&tail, p + n - 4, 4);
      word = (std::uint64_t{head} << 32) | tail;
    } else {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      // Covers one to three bytes without a branch per length: "ab" gives a, b, b and "abc" gives
      // a, b, c.
      word = (std::uint64_t{u[0]} << 16) | (std::uint64_t{u[n / 2]} << 8) | u[n - 1];
    }
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  h *= kMul;
  // The upper half is returned because the last multiplication mixes it best; intern then takes
  // its slot index from the low bits of this value.
  return static_cast<std::uint32_t>(h >> 32);
}

// Returns a str for `text`, shared with earlier calls when the text is short enough and was
// stored. Longer texts, and new ones once the table has reached its limit, get a fresh str each
// time, so callers must not rely on identity. Entries are not evicted here.
ConvResult<PyRef> InternedStringCache::intern(std::string_view text) {
  // Creating a str runs no Python code, so a nested call can only come from a broken invariant.
  if (in_use_) internal_fault("interned string cache used re-entrantly");
  in_use_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{in_use_};

  const bool storable = text.size() <= kMaxTextBytes;
  std::uint32_t hash = 0;
  Slot* free_slot = nullptr;
  if (storable && slots_) {
    hash = hash_text(text);
    // Linear probing from the hash's home slot, wrapping at the end; the mask needs kSlots to be a
    // power of two. The loop stops only at a match or an empty slot, so the entry limit must keep
    // at least one slot empty.
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      Slot& slot = slots_[i];
      if (!slot.str) {
        free_slot = &slot;
        break;
      }
      // Hash and length are compared first, so the bytes are read only for a likely match, and
      // memcmp stays within the stored text.
      if (slot.hash == hash && slot.length == text.size() &&
          std::memcmp(bytes_.data() + slot.offset, text.data(), text.size()) == 0)
        return slot.str;
    }
  }
  PyRef str = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
  if (!str) return fail(creation_failure("str"));
  if (storable && count_ <= kMaxEntriesBeforeAdd) {
    // The table is allocated on the first storable text. The lookup above was skipped in that
    // case, so the hash is computed here and the home slot is free without probing.
    if (!slots_) {
      slots_ = std::make_unique<Slot[]>(kSlots);
      bytes_.reserve(1024);
      hash = hash_text(text);
      free_slot = &slots_[hash & (kSlots - 1)];
    }
    free_slot->hash = hash;
    free_slot->length = static_cast<std::uint32_t>(text.size());
    // An offset, not a pointer, because appending to bytes_ may move its buffer.
    free_slot->offset = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(text);
    // Set last: a slot counts as free while its str is empty, so an append that throws leaves the
    // slot unused.
    free_slot->str = str;
    ++count_;
  }
  return str;
}

// ---- DataClassTable

DataClassTable::~DataClassTable() {
  // Cached strings, enum members and field names go first, the classes last. Dropping them changes
  // Python reference counts, so the interpreter lock must be held.
  cache_ = InternedStringCache{};
  for (PyRef& member : tie_types_) member = PyRef{};
  for (PyRef& member : categories_) member = PyRef{};
  for (ClassPlan& plan : plans_) plan.fields.clear();
  empty_args_ = PyRef{};
  for (PyRef& ref : refs_) ref = PyRef{};
}

namespace {

using T = DataClassTable;

// The fields of each data class, in declaration (and so argument) order; none for the enums and
// the status members, which are never built.
std::span<const char* const> class_fields(T::Slot slot) {
  // These lists must match the Python declarations in name and order. fills_directly compares them
  // with the class, and a difference sends build to the slower constructor call; the values passed
  // to build follow the same order.
  static constexpr const char* kAdjacentContext[] = {"unit_id", "source", "target", "extensions"};
  static constexpr const char* kBaseStructure[] = {
      "source_locale",    "target_locale",   "data",
      "target_locales",   "format_version",  "export_origin",
      "export_timestamp", "source_language", "target_language",
      "target_languages", "extensions"};
  static constexpr const char* kCodePart[] = {"ref"};
  static constexpr const char* kComment[] = {"context", "timestamp", "origin", "context_key",
                                             "extensions"};
  static constexpr const char* kData[] = {
      "source", "target",   "targets",          "plural",       "tags",      "meta",
      "status", "comments", "previous_context", "next_context", "extensions"};
  static constexpr const char* kMeta[] = {"usage_count", "last_used",  "first_used", "created",
                                          "updated",     "max_length", "min_length", "extensions"};
  static constexpr const char* kOrigin[] = {"system", "project", "creator_id", "extensions"};
  static constexpr const char* kPlural[] = {"variant", "count", "category", "extensions"};
  static constexpr const char* kTags[] = {"source_tag_map", "target_tag_map", "source_parts",
                                          "target_parts"};
  static constexpr const char* kTargetData[] = {"text", "status",   "tags",      "plural",
                                                "meta", "comments", "extensions"};
  static constexpr const char* kTargetTags[] = {"tag_map", "parts"};
  static constexpr const char* kTextPart[] = {"value"};
  static constexpr const char* kTieData[] = {
      "id",    "type",    "attributes",    "attribute_data", "position",
      "order", "pair_id", "original_name", "original_text"};
  switch (slot) {
    case T::kAdjacentContext:
      return kAdjacentContext;
    case T::kBaseStructure:
      return kBaseStructure;
    case T::kCodePart:
      return kCodePart;
    case T::kComment:
      return kComment;
    case T::kData:
      return kData;
    case T::kMeta:
      return kMeta;
    case T::kOrigin:
      return kOrigin;
    case T::kPlural:
      return kPlural;
    case T::kTags:
      return kTags;
    case T::kTargetData:
      return kTargetData;
    case T::kTargetTags:
      return kTargetTags;
    case T::kTextPart:
      return kTextPart;
    case T::kTieData:
      return kTieData;
    default:
      return {};
  }
}

// Whether `names` (a tuple or the keys of a dict, in order) starts with exactly `expected`, and
// holds nothing more when `whole`.
ConvResult<bool> names_match(PyObject* names, std::span<const char* const> expected,
                             std::size_t skip, bool whole) {
  // For a dict this gives a list of its keys in insertion order, which is how the field table is
  // compared.
  PyRef sequence = PyRef::steal(PySequence_Fast(names, "expected a sequence"));
  if (!sequence) return fail(PendingError::fetch());
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.get());
  const auto wanted = static_cast<Py_ssize_t>(skip + expected.size());
  // Checked before the loop so that skip + i stays in range. For TextPart's variable names skip is
  // 1, so at least two entries are needed: self and value.
  if (whole ? size != wanted : size < wanted) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    PyObject* name = PySequence_Fast_GET_ITEM(sequence.get(), Py_ssize_t(skip + i));
    if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, expected[i]) != 0)
      return false;
  }
  return true;
}

// The attribute `name` of `obj`, or null when it has none (other errors fail).
ConvResult<PyRef> optional_attribute(PyObject* obj, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(obj, name));
  if (value) return value;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(PendingError::fetch());
  PyErr_Clear();
  return PyRef{};
}

// Whether calling `cls` with the fields positionally only allocates an instance and stores each
// field under its name in order: see the header. Reads the class without running its code.
ConvResult<bool> fills_directly(PyObject* cls, std::span<const char* const> fields) {
  // The metaclass must be exactly `type`, since another one could override what calling the class
  // does. An empty field list means an enum or status member, which is not filled.
  if (fields.empty() || !PyType_Check(cls) || Py_TYPE(cls) != &PyType_Type) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  // A class with its own __new__ or __setattr__, as a frozen dataclass has, differs in these
  // slots. Filling it with the generic setter would bypass that code.
  if (type->tp_new != PyBaseObject_Type.tp_new || type->tp_setattro != PyObject_GenericSetAttr ||
      (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) != 0 || type->tp_dict == nullptr)
    return false;
  // Looked up in the class's own dict, so an inherited __init__ or field table does not qualify.
  PyObject* init = PyDict_GetItemString(type->tp_dict, "__init__");  // borrowed
  PyObject* declared = PyDict_GetItemString(type->tp_dict, "__dataclass_fields__");
  if (init == nullptr || declared == nullptr || !PyFunction_Check(init) || !PyDict_Check(declared))
    return false;
  // The generated __init__: compiled from text ("<string>"), self and one parameter per field,
  // nothing keyword-only or variadic.
  PyObject* code = PyFunction_GetCode(init);  // borrowed
  PyRef filename = ZORVA_TRY(optional_attribute(code, "co_filename"));
  PyRef argcount = ZORVA_TRY(optional_attribute(code, "co_argcount"));
  PyRef kwonly = ZORVA_TRY(optional_attribute(code, "co_kwonlyargcount"));
  PyRef flags = ZORVA_TRY(optional_attribute(code, "co_flags"));
  PyRef varnames = ZORVA_TRY(optional_attribute(code, "co_varnames"));
  if (!filename || !argcount || !kwonly || !flags || !varnames ||
      !PyUnicode_Check(filename.get()) ||
      PyUnicode_CompareWithASCIIString(filename.get(), "<string>") != 0 ||
      !PyLong_Check(argcount.get()) || !PyLong_Check(kwonly.get()) || !PyLong_Check(flags.get()))
    return false;
  constexpr long kVariadic = 0x0004 | 0x0008;  // CO_VARARGS | CO_VARKEYWORDS
  // co_argcount includes self but not keyword-only parameters, which are tested separately. Data
  // has 11 fields, so 12 is expected.
  if (PyLong_AsLong(argcount.get()) != long(fields.size() + 1) ||
      PyLong_AsLong(kwonly.get()) != 0 || (PyLong_AsLong(flags.get()) & kVariadic) != 0)
    return false;
  // co_varnames lists the parameters first and other locals after them, so self is skipped and
  // extra names at the end are accepted.
  if (!ZORVA_TRY(names_match(varnames.get(), fields, 1, false))) return false;
  // Here the match must be whole: the field table also records ClassVar and InitVar entries, and
  // any such extra rejects the class.
  if (!ZORVA_TRY(names_match(declared, fields, 0, true))) return false;
  // A generated __init__ calls __post_init__ after storing the fields, and filling would skip that
  // call. The attribute lookup also finds an inherited one.
  PyRef post_init = ZORVA_TRY(optional_attribute(cls, "__post_init__"));
  return !post_init;
}

}  // namespace

// Decides once per class how build makes its instances and records it in `plan.way`; the returned
// true only means that no error occurred. `way` is set last, so a failure leaves the class
// unchecked and the next build tries again.
ConvResult<bool> DataClassTable::plan_class(Slot slot) const {
  ClassPlan& plan = plans_[slot];
  std::span<const char* const> fields = class_fields(slot);
  if (!ZORVA_TRY(fills_directly(refs_[slot].get(), fields))) {
    plan.way = ClassPlan::Way::Call;
    return true;
  }
  if (!empty_args_) {
    empty_args_ = PyRef::steal(PyTuple_New(0));
    if (!empty_args_) return fail(creation_failure("tuple"));
  }
  std::vector<PyRef> names;
  names.reserve(fields.size());
  for (const char* field : fields) {
    // Interned names let attribute storage find its keys by pointer and share them between
    // instances.
    PyRef name = PyRef::steal(PyUnicode_InternFromString(field));
    if (!name) return fail(creation_failure("str"));
    names.push_back(std::move(name));
  }
  plan.fields = std::move(names);
  plan.way = ClassPlan::Way::Fill;
  return true;
}

// `args` holds `count` values in class_fields order. The first build of a class plans it; later
// ones go straight to filling or calling.
ConvResult<PyRef> DataClassTable::build(Slot slot, PyObject* const* args, std::size_t count) const {
  if (plans_[slot].way == ClassPlan::Way::Unchecked) ZORVA_TRY(plan_class(slot));
  const ClassPlan& plan = plans_[slot];
  PyObject* cls = refs_[slot].get();
  // A count other than the full field list also goes to the constructor, which then applies its
  // defaults or raises its own TypeError.
  if (plan.way == ClassPlan::Way::Call || plan.fields.size() != count) {
    // The offset flag lets the callee overwrite args[-1] for the duration of the call, so `args`
    // must point one past the start of a writable array.
    PyRef obj = PyRef::steal(PyObject_Vectorcall(cls, const_cast<PyObject**>(args),
                                                 count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!obj) return fail(PendingError::fetch());
    return obj;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  // Allocates without running __init__. tp_new needs a real tuple even with no arguments, hence
  // the shared empty one.
  PyRef obj = PyRef::steal(type->tp_new(type, empty_args_.get(), nullptr));
  if (!obj) return fail(PendingError::fetch());
  // If a store fails, returning drops `obj`, so no half-filled instance gets out.
  for (std::size_t i = 0; i < count; ++i)
    if (PyObject_GenericSetAttr(obj.get(), plan.fields[i].get(), args[i]) < 0)
      return fail(PendingError::fetch());
  return obj;
}

namespace {

// Whether `cls` is a plain enum class (metaclass enum.EnumType itself, member lookup by
// enum.Enum.__new__): calling it with a member's value then returns that same member every time and
// runs nothing else.
ConvResult<bool> is_plain_enum(PyObject* cls) {
  PyRef module = PyRef::steal(PyImport_ImportModule("enum"));
  if (!module) return fail(PendingError::fetch());
  PyRef meta = ZORVA_TRY(optional_attribute(module.get(), "EnumType"));
  PyRef base = ZORVA_TRY(optional_attribute(module.get(), "Enum"));
  // A subclass of EnumType could override the call itself, so the type must be identical. A
  // missing attribute only makes the answer false, and members are then looked up on each use.
  if (!meta || !base || Py_TYPE(cls) != reinterpret_cast<PyTypeObject*>(meta.get())) return false;
  PyRef lookup = ZORVA_TRY(optional_attribute(cls, "__new__"));
  PyRef base_lookup = ZORVA_TRY(optional_attribute(base.get(), "__new__"));
  return lookup && lookup.get() == base_lookup.get();
}

}  // namespace

// For an enum, Fill means its members may be cached after the first lookup; `fields` stays empty.
ConvResult<bool> DataClassTable::plan_enum(Slot slot) const {
  const bool plain = ZORVA_TRY(is_plain_enum(refs_[slot].get()));
  plans_[slot].way = plain ? ClassPlan::Way::Fill : ClassPlan::Way::Call;
  return true;
}

// True only when each data class can be filled and both enums are plain. Unchecked classes are
// planned on the way. The first Call ends the loop, leaving later slots to be planned at their
// first use.
ConvResult<bool> DataClassTable::builds_without_python_code() const {
  for (int i = 0; i < kSlotCount; ++i) {
    const auto slot = static_cast<Slot>(i);
    const bool is_enum = slot == kTieType || slot == kPluralCategory;
    if (!is_enum && class_fields(slot).empty()) continue;  // a status member
    if (plans_[slot].way == ClassPlan::Way::Unchecked)
      ZORVA_TRY(is_enum ? plan_enum(slot) : plan_class(slot));
    if (plans_[slot].way != ClassPlan::Way::Fill) return false;
  }
  return true;
}

// `member` is the caller's cache slot for this one enum value. `name` is passed as the member's
// value, as in TieType(text), not as its attribute name.
ConvResult<PyRef> DataClassTable::enum_member(Slot slot, PyRef& member,
                                              std::string_view name) const {
  if (member) return member;
  ClassPlan& plan = plans_[slot];
  if (plan.way == ClassPlan::Way::Unchecked) ZORVA_TRY(plan_enum(slot));
  // The cache is free again once intern returns, so Python code run by the call below may use it.
  PyRef text = ZORVA_TRY(cache_.intern(name));
  PyRef found = PyRef::steal(PyObject_CallOneArg(refs_[slot].get(), text.get()));
  if (!found) return fail(PendingError::fetch());
  // Kept only for a plain enum. Any other class may answer differently each time, so it is called
  // again.
  if (plan.way == ClassPlan::Way::Fill) member = found;
  return found;
}

ConvResult<PyRef> DataClassTable::tie_type(TieType type) const {
  const auto code = static_cast<std::size_t>(type);
  // The code indexes an array, so a value cast from outside the enum must stop here. A negative
  // one becomes a huge size_t and fails the same test.
  if (code >= tie_types_.size()) internal_fault("tie type code out of range");
  return enum_member(kTieType, tie_types_[code], tie_type_name(type));
}

ConvResult<PyRef> DataClassTable::plural_category(PluralCategory category) const {
  const auto code = static_cast<std::size_t>(category);
  if (code >= categories_.size()) internal_fault("plural category code out of range");
  return enum_member(kPluralCategory, categories_[code], plural_category_name(category));
}

namespace {

// For a dotted name PyImport_Import returns the last module, so "zorva.data.structure" gives
// structure, not the zorva package.
ConvResult<PyRef> import_module(const char* dotted) {
  PyRef name = PyRef::steal(PyUnicode_FromString(dotted));
  if (!name) return fail(creation_failure("str"));
  PyRef module = PyRef::steal(PyImport_Import(name.get()));
  if (!module) return fail(PendingError::fetch());
  return module;
}

// Unlike optional_attribute, a missing name is a failure here and its AttributeError is passed on.
ConvResult<PyRef> lookup(PyObject* owner, const char* attr) {
  PyRef name = PyRef::steal(PyUnicode_FromString(attr));
  if (!name) return fail(creation_failure("str"));
  PyRef value = PyRef::steal(PyObject_GetAttr(owner, name.get()));
  if (!value) return fail(PendingError::fetch());
  return value;
}

}  // namespace

// Imports the two Python modules and fills refs_ with the classes and status members. Importing
// may run their code. No class is inspected yet; that waits for the first build or for
// builds_without_python_code.
ConvResult<DataClassTable> load_data_classes() {
  // Every reference taken so far is held by an owning handle, so an early return releases them.
  PyRef structure = ZORVA_TRY(import_module("zorva.data.structure"));
  PyRef tag_types = ZORVA_TRY(import_module("zorva.data.tag_types"));
  PyRef status = ZORVA_TRY(lookup(structure.get(), "TranslationStatus"));
  DataClassTable table;
  struct Step {
    T::Slot slot;
    int owner;  // 0 structure, 1 TranslationStatus, 2 tag_types
    const char* name;
  };
  // Each row names its slot, so row order is free, but a new slot needs a row or its reference
  // stays empty. `owner` indexes `owners` below and must follow its order.
  static constexpr Step kSteps[] = {
      {T::kAdjacentContext, 0, "AdjacentContext"},
      {T::kBaseStructure, 0, "BaseStructure"},
      {T::kCodePart, 0, "CodePart"},
      {T::kComment, 0, "Comment"},
      {T::kData, 0, "Data"},
      {T::kMeta, 0, "Meta"},
      {T::kOrigin, 0, "Origin"},
      {T::kPlural, 0, "Plural"},
      {T::kPluralCategory, 0, "PluralCategory"},
      {T::kStatusApproved, 1, "APPROVED"},
      {T::kStatusDraft, 1, "DRAFT"},
      {T::kStatusNew, 1, "NEW"},
      {T::kStatusRejected, 1, "REJECTED"},
      {T::kStatusReviewed, 1, "REVIEWED"},
      {T::kStatusTranslated, 1, "TRANSLATED"},
      {T::kStatusUnknown, 1, "UNKNOWN"},
      {T::kTags, 0, "Tags"},
      {T::kTargetData, 0, "TargetData"},
      {T::kTargetTags, 0, "TargetTags"},
      {T::kTextPart, 0, "TextPart"},
      {T::kTieData, 2, "TieData"},
      {T::kTieType, 2, "TieType"},
  };
  PyObject* owners[] = {structure.get(), status.get(), tag_types.get()};
  // The first missing name ends the load with its error, so a returned table has a reference for
  // each row.
  for (const Step& step : kSteps)
    table.refs_[step.slot] = ZORVA_TRY(lookup(owners[step.owner], step.name));
  return table;
}

}  // namespace zorva::py
