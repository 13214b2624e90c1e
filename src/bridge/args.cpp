/*
 * Binds the arguments of a Python call to the numbered slots of an Args and turns those slots into
 * C++ values. match_vector and match_tuple serve the two CPython calling conventions in the same
 * order: positional arguments fill slots from the left, keywords are matched by name, and missing
 * required slots are checked last. The Args accessors then read one slot by index, choose between
 * a fallback and a conversion, and add the parameter's name to a conversion failure. Failures
 * travel as PendingError values, and an error that a CPython call has set is fetched into one.
 */
#include "bridge/args.hpp"

#include "bridge/dict_walk.hpp"

namespace zorva::py {

// Gives the callable's name as the error texts show it: class "Reader" and name "next" make
// "Reader.next()", and an empty class leaves "next()".
std::string full_name(const ArgSpec& spec) {
  std::string out;
  if (!spec.cls.empty()) {
    out.append(spec.cls);
    out += '.';
  }
  out.append(spec.name);
  out += "()";
  return out;
}

namespace {

std::string quoted(std::string_view name) {
  std::string out = "'";
  out.append(name);
  out += "'";
  return out;
}

// Without optional parameters the text names one number, otherwise a range: required 1, count 3
// and four given make "f() takes from 1 to 3 positional arguments but 4 were given".
PendingError too_many_positional(const ArgSpec& spec, Py_ssize_t given) {
  std::string text = full_name(spec);
  if (spec.required == spec.count) {
    text += " takes " + std::to_string(spec.count) + " positional arguments but ";
  } else {
    text += " takes from " + std::to_string(spec.required) + " to " + std::to_string(spec.count) +
            " positional arguments but ";
  }
  text += std::to_string(given);
  text += given == 1 ? " was given" : " were given";
  return type_error(std::move(text));
}

// Fills the slot named by `key`, or reports the unknown or repeated keyword.
Status<PendingError> match_keyword(Args& args, PyObject* key, PyObject* value) {
  const ArgSpec& spec = args.spec();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
  if (utf8 == nullptr) {
    // A str that has no UTF-8 form, such as one with a lone surrogate, leaves a Python error set,
    // which is passed on. A key that is not a str leaves none, so the error is made here.
    if (PyErr_Occurred()) return fail(PendingError::fetch());
    return fail(type_error("keywords must be strings"));
  }
  std::string_view name(utf8, static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < spec.count; ++i) {
    if (spec.params[i] != name) continue;
    // The slot may have been filled by a positional argument or by an earlier keyword; both count
    // as a repeat.
    if (args.given(i)) {
      return fail(
          type_error(full_name(spec) + " got multiple values for argument " + quoted(name)));
    }
    args.set(i, PyRef::borrow(value));
    return {};
  }
  return fail(type_error(full_name(spec) + " got an unexpected keyword argument " + quoted(name)));
}

// Slots below `positional` are already filled, so the search starts there. With three required
// parameters, one positional argument and the third given by keyword, only the second is reported.
Status<PendingError> check_missing(const Args& args, std::size_t positional) {
  const ArgSpec& spec = args.spec();
  if (positional >= spec.required) return {};
  std::vector<std::string_view> missing;
  for (std::size_t i = positional; i < spec.required; ++i) {
    if (!args.given(i)) missing.push_back(spec.params[i]);
  }
  if (missing.empty()) return {};
  std::string text = full_name(spec) + " missing " + std::to_string(missing.size()) +
                     " required positional argument" + (missing.size() == 1 ? "" : "s") + ": ";
  // Joins the names as a list in prose: 'a', then 'a' and 'b', then 'a', 'b', and 'c', with commas
  // only from three names up.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() > 2) text += ",";
      text += " ";
      if (i + 1 == missing.size()) text += "and ";
    }
    text += quoted(missing[i]);
  }
  return fail(type_error(std::move(text)));
}

}  // namespace

// Takes a vectorcall argument array: `nargs` positional values, followed by one value for each
// name in `kwnames`, which may be null. `nargs` must be the plain count, with no flag bit left in
// it.
Status<PendingError> match_vector(Args& args, PyObject* const* argv, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  const ArgSpec& spec = args.spec();
  auto positional = static_cast<std::size_t>(nargs);
  // This must come before the loop, which would otherwise write past the last slot.
  if (positional > spec.count) return fail(too_many_positional(spec, nargs));
  for (std::size_t i = 0; i < positional; ++i) args.set(i, PyRef::borrow(argv[i]));
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      auto matched = match_keyword(args, PyTuple_GET_ITEM(kwnames, k), argv[nargs + k]);
      if (!matched.ok()) return matched;
    }
  }
  return check_missing(args, positional);
}

// The same matching for a positional tuple and a keyword dict, either of which may be null.
Status<PendingError> match_tuple(Args& args, PyObject* tuple, PyObject* kwargs) {
  const ArgSpec& spec = args.spec();
  Py_ssize_t nargs = tuple != nullptr ? PyTuple_GET_SIZE(tuple) : 0;
  auto positional = static_cast<std::size_t>(nargs);
  if (positional > spec.count) return fail(too_many_positional(spec, nargs));
  for (std::size_t i = 0; i < positional; ++i)
    args.set(i, PyRef::borrow(PyTuple_GET_ITEM(tuple, i)));
  if (kwargs != nullptr) {
    // Hold each key and value while it is matched.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyRef held_key = PyRef::borrow(key);
      PyRef held_value = PyRef::borrow(value);
      auto matched = match_keyword(args, held_key.get(), held_value.get());
      if (!matched.ok()) return matched;
    }
  }
  return check_missing(args, positional);
}

// Adds a note such as "while processing 'path'" to the error instead of building a new one.
PendingError Args::note(std::size_t i, PendingError error) const {
  std::string text = "while processing '";
  text.append(spec_->params[i]);
  text += "'";
  return std::move(error).with_note(text);
}

namespace {

// Applies the parameter's note to a failed conversion.
template <class T>
Result<T, PendingError> noted(const Args& args, std::size_t i, Result<T, PendingError> r) {
  if (r.ok()) return r;
  return fail(args.note(i, std::move(r.error())));
}

}  // namespace

Result<std::string, PendingError> Args::str(std::size_t i) const {
  return noted(*this, i, to_str(get(i)));
}

// The view points into the str object held in the slot, so it must not outlive that object.
Result<std::string_view, PendingError> Args::str_view(std::size_t i) const {
  return noted(*this, i, to_str_view(get(i)));
}

// An empty optional keeps an absent argument apart from an empty string.
Result<std::optional<std::string>, PendingError> Args::opt_str(std::size_t i) const {
  if (!present(i)) return std::optional<std::string>();
  auto r = str(i);
  if (!r.ok()) return fail(std::move(r.error()));
  return std::optional<std::string>(std::move(r.value()));
}

Result<std::string, PendingError> Args::str_or(std::size_t i, std::string_view fallback) const {
  if (!given(i)) return std::string(fallback);
  return str(i);
}

Result<bool, PendingError> Args::boolean(std::size_t i, bool fallback) const {
  if (!given(i)) return fallback;
  return noted(*this, i, to_bool(get(i)));
}

Result<std::uint64_t, PendingError> Args::u64(std::size_t i, std::uint64_t fallback) const {
  if (!given(i)) return fallback;
  return noted(*this, i, to_u64(get(i)));
}

Result<std::optional<std::uint64_t>, PendingError> Args::opt_u64(std::size_t i) const {
  if (!present(i)) return std::optional<std::uint64_t>();
  auto r = noted(*this, i, to_u64(get(i)));
  if (!r.ok()) return fail(std::move(r.error()));
  return std::optional<std::uint64_t>(r.value());
}

Result<std::int64_t, PendingError> Args::i64(std::size_t i, std::int64_t fallback) const {
  if (!given(i)) return fallback;
  return noted(*this, i, to_i64(get(i)));
}

// An omitted list reads as an empty one here; opt_str_list is the choice when the caller must tell
// the two apart.
Result<std::vector<std::string>, PendingError> Args::str_list(std::size_t i) const {
  if (!given(i)) return std::vector<std::string>();
  return noted(*this, i, to_str_list(get(i)));
}

Result<std::optional<std::vector<std::string>>, PendingError> Args::opt_str_list(
    std::size_t i) const {
  if (!present(i)) return std::optional<std::vector<std::string>>();
  auto r = noted(*this, i, to_str_list(get(i)));
  if (!r.ok()) return fail(std::move(r.error()));
  return std::optional<std::vector<std::string>>(std::move(r.value()));
}

Result<std::string_view, PendingError> Args::bytes_view(std::size_t i) const {
  return noted(*this, i, to_bytes_view(get(i)));
}

// The slot must be filled, because the type check reads the object. Pairs keep the order of the
// walk, and the first key or value that is not a str ends it.
Result<std::vector<std::pair<std::string, std::string>>, PendingError> Args::str_dict(
    std::size_t i) const {
  PyObject* obj = get(i);
  if (!PyDict_Check(obj)) return fail(note(i, type_mismatch(obj, "dict")));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(obj)));
  // A conversion failure carries the parameter's note; a breach of the walk does not.
  ZORVA_TRY(walk_dict(obj, [&](PyObject* key, PyObject* value) -> Status<PendingError> {
    auto k = to_str(key);
    if (!k.ok()) return fail(note(i, std::move(k.error())));
    auto v = to_str(value);
    if (!v.ok()) return fail(note(i, std::move(v.error())));
    out.emplace_back(std::move(k.value()), std::move(v.value()));
    return {};
  }));
  return out;
}

// Both bounds are allowed and 0 is refused. The message spells out the upper bound, so it has to
// change together with kMaxBatchSize.
Status<PendingError> check_batch_size(std::uint64_t batch_size) {
  if (batch_size < 1 || batch_size > kMaxBatchSize) {
    return fail(value_error("batch_size must be between 1 and 16384"));
  }
  return {};
}

// A null object is reported as None. The view uses the UTF-8 buffer cached in the str object and
// lives only as long as that object.
Result<std::string_view, PendingError> to_str_view(PyObject* obj) {
  if (obj == nullptr || !PyUnicode_Check(obj))
    return fail(type_mismatch(obj ? obj : Py_None, "str"));
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return fail(PendingError::fetch());
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

Result<std::string, PendingError> to_str(PyObject* obj) {
  auto view = to_str_view(obj);
  if (!view.ok()) return fail(std::move(view.error()));
  return std::string(view.value());
}

namespace {

// numpy's bool types, recognised by name and module without importing numpy.
bool is_numpy_bool(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  PyRef name = compat::type_name(type);
  if (!name) {
    // A failed lookup only means "not numpy", so its error is cleared; left set, it would surface
    // in a later, unrelated call.
    PyErr_Clear();
    return false;
  }
  // The scalar type is named "bool_" or "bool" depending on the numpy version. The module check
  // below keeps out other types with these names.
  if (PyUnicode_CompareWithASCIIString(name.get(), "bool_") != 0 &&
      PyUnicode_CompareWithASCIIString(name.get(), "bool") != 0)
    return false;
  PyRef module =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(module.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

// Accepts True, False and numpy bools only. Other values with a truth value, such as 1 or an empty
// list, are a type mismatch.
Result<bool, PendingError> to_bool(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (obj != nullptr && obj != Py_None && is_numpy_bool(obj)) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_as_number == nullptr || type->tp_as_number->nb_bool == nullptr) {
      PyRef name = compat::type_name(type);
      const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
      if (text == nullptr) return fail(PendingError::fetch());
      return fail(type_error(std::string("object of type '") + text +
                             "' does not define a '__bool__' conversion"));
    }
    int truth = type->tp_as_number->nb_bool(obj);
    if (truth < 0) return fail(PendingError::fetch());
    return truth != 0;
  }
  return fail(type_mismatch(obj ? obj : Py_None, "bool"));
}

Result<std::uint64_t, PendingError> to_u64(PyObject* obj) {
  // Owns the int made by __index__, since `obj` points to it until the conversion is done.
  PyRef index;
  if (!PyLong_Check(obj)) {
    index = PyRef::steal(PyNumber_Index(obj));
    if (!index) return fail(PendingError::fetch());
    obj = index.get();
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(obj);
  // The largest value, 18446744073709551615, equals the error marker, so only a set Python error
  // proves failure. Negative and larger ints fail this way.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())
    return fail(PendingError::fetch());
  return static_cast<std::uint64_t>(value);
}

Result<std::int64_t, PendingError> to_i64(PyObject* obj) {
  long long value = PyLong_AsLongLong(obj);
  // -1 is also a valid result, so the error state decides.
  if (value == -1 && PyErr_Occurred()) return fail(PendingError::fetch());
  return static_cast<std::int64_t>(value);
}

Result<std::vector<PyRef>, PendingError> to_sequence_items(PyObject* obj) {
  // A str is itself a sequence, and without this test "abc" would be taken as three items.
  if (PyUnicode_Check(obj)) return fail(type_error("Can't extract `str` to `Vec`"));
  if (!PySequence_Check(obj)) return fail(type_mismatch(obj, "Sequence"));
  std::vector<PyRef> items;
  // The size only reserves memory. If it can't be had, the error is cleared and iteration still
  // decides the result.
  Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    items.reserve(static_cast<std::size_t>(hint));
  }
  PyRef iter = PyRef::steal(PyObject_GetIter(obj));
  if (!iter) return fail(PendingError::fetch());
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) items.push_back(std::move(item));
  // PyIter_Next returns null both at the end and on an error, so a failed iteration would
  // otherwise pass as a shorter list.
  if (PyErr_Occurred()) return fail(PendingError::fetch());
  return items;
}

// All items are collected and held before the first is converted; one that is not a str fails the
// whole list.
Result<std::vector<std::string>, PendingError> to_str_list(PyObject* obj) {
  auto items = to_sequence_items(obj);
  if (!items.ok()) return fail(std::move(items.error()));
  std::vector<std::string> out;
  out.reserve(items.value().size());
  for (const PyRef& item : items.value()) {
    auto text = to_str(item.get());
    if (!text.ok()) return fail(std::move(text.error()));
    out.push_back(std::move(text.value()));
  }
  return out;
}

// Takes bytes but not bytearray. The length comes from the object, so NUL bytes are kept, and the
// view is valid only while the object lives.
Result<std::string_view, PendingError> to_bytes_view(PyObject* obj) {
  if (!PyBytes_Check(obj)) return fail(type_mismatch(obj, "bytes"));
  return std::string_view(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
}

}  // namespace zorva::py
