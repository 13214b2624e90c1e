// Argument matching and conversion for every function, method and constructor of the module.
//
// Each entry point has one ArgSpec, built at compile time from its docstring (the text signature
// followed by "\n--\n\n"), so the signature users see and the parameters matched are one text:
//
//   constexpr ArgSpec kReadBatch = signature("ZorvaReader", "read_batch($self,
//   batch_size=...)\n--\n\n");
//
// Parameters without "=" are required; all may be given by position or keyword. The entry matches
// the call against its signature (the TypeErrors for bad calls) and hands the body an Args with one
// slot per parameter, empty when omitted. The body converts the slots in parameter order with the
// Args helpers, which attach the note "while processing '<param>'" to a failure, and applies the
// defaults itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/pyref.hpp"

namespace zorva::py {

inline constexpr std::size_t kMaxParams = 12;
inline constexpr std::uint64_t kDefaultBatchSize = 256;
inline constexpr std::uint64_t kMaxBatchSize = 16384;

struct ArgSpec {
  std::string_view cls;                               // empty for module functions
  std::string_view name;                              // "__new__" for constructors
  std::array<char, 48> name_z{};                      // the Python-visible name, NUL-terminated
  const char* doc = nullptr;                          // text signature + "\n--\n\n"
  std::array<std::string_view, kMaxParams> params{};  // in signature order, without $self
  std::size_t count = 0;
  std::size_t required = 0;

  // Slot of a parameter by name, checked when compiling:
  //   constexpr std::size_t kLocale = kReadTargetBatch.index_of("locale");
  consteval std::size_t index_of(std::string_view param) const {
    for (std::size_t i = 0; i < count; ++i)
      if (params[i] == param) return i;
    throw "no parameter of that name";
  }
};

// Parses "name($self, a, b=1)\n--\n\n". `cls` names the class of a method or constructor, "" for a
// module function; a signature whose name equals `cls` is the constructor.
consteval ArgSpec signature(std::string_view cls, const char* doc) {
  ArgSpec spec;
  spec.cls = cls;
  spec.doc = doc;
  std::string_view text(doc);
  std::size_t open = text.find('(');
  std::size_t close = text.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      text.substr(close) != ")\n--\n\n")
    throw "a docstring must be the text signature followed by \"\\n--\\n\\n\"";
  std::string_view fname = text.substr(0, open);
  if (fname.size() + 1 > spec.name_z.size()) throw "function name too long";
  for (std::size_t i = 0; i < fname.size(); ++i) spec.name_z[i] = fname[i];
  spec.name = (!cls.empty() && fname == cls) ? std::string_view("__new__") : fname;
  std::string_view list = text.substr(open + 1, close - open - 1);
  bool seen_optional = false;
  while (!list.empty()) {
    std::size_t comma = list.find(", ");
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
    if (item == "$self") continue;
    std::size_t eq = item.find('=');
    std::string_view pname = item.substr(0, eq);
    if (pname.empty() || spec.count == kMaxParams) throw "bad parameter list";
    spec.params[spec.count++] = pname;
    if (eq == std::string_view::npos) {
      if (seen_optional) throw "required parameter after an optional one";
      ++spec.required;
    } else {
      seen_optional = true;
    }
  }
  return spec;
}

// "{class}.{function}()" or "{function}()".
std::string full_name(const ArgSpec& spec);

// The matched arguments of one call: a strong reference per parameter slot (empty when omitted).
class Args {
 public:
  explicit Args(const ArgSpec& spec) noexcept : spec_(&spec) {}
  Args(Args&&) noexcept = default;
  Args& operator=(Args&&) noexcept = default;

  const ArgSpec& spec() const noexcept { return *spec_; }
  std::size_t size() const noexcept { return spec_->count; }
  // Borrowed from the slot, which Args owns: valid while the Args lives. Null when omitted.
  PyObject* get(std::size_t i) const noexcept { return slots_[i].get(); }
  // The argument was given and is not None.
  bool present(std::size_t i) const noexcept { return slots_[i] && slots_[i].get() != Py_None; }
  bool given(std::size_t i) const noexcept { return static_cast<bool>(slots_[i]); }
  void set(std::size_t i, PyRef value) noexcept { slots_[i] = std::move(value); }

  // Adds "while processing '<name of parameter i>'" to a conversion failure.
  PendingError note(std::size_t i, PendingError error) const;

  // Conversions in the entry's rules; each failure carries the note. Omitted optional parameters
  // take `fallback`; "opt_" conversions give nullopt for an omitted argument or None.
  Result<std::string, PendingError> str(std::size_t i) const;
  // UTF-8 view into the str object held by this Args (no copy): valid while the Args lives, also
  // while the interpreter lock is released.
  Result<std::string_view, PendingError> str_view(std::size_t i) const;
  Result<std::optional<std::string>, PendingError> opt_str(std::size_t i) const;
  Result<std::string, PendingError> str_or(std::size_t i, std::string_view fallback) const;
  Result<bool, PendingError> boolean(std::size_t i, bool fallback) const;
  Result<std::uint64_t, PendingError> u64(std::size_t i, std::uint64_t fallback) const;
  Result<std::optional<std::uint64_t>, PendingError> opt_u64(std::size_t i) const;
  Result<std::int64_t, PendingError> i64(std::size_t i, std::int64_t fallback) const;
  // A sequence of str (a str itself refused); omitted gives an empty list.
  Result<std::vector<std::string>, PendingError> str_list(std::size_t i) const;
  Result<std::optional<std::vector<std::string>>, PendingError> opt_str_list(std::size_t i) const;
  // A bytes object (or subclass): view into it, valid while the Args lives.
  Result<std::string_view, PendingError> bytes_view(std::size_t i) const;
  // A dict of str to str, in dict order.
  Result<std::vector<std::pair<std::string, std::string>>, PendingError> str_dict(
      std::size_t i) const;
  // `batch_size` (default 256); the caller checks the range with check_batch_size.
  Result<std::uint64_t, PendingError> batch_size(std::size_t i) const {
    return u64(i, kDefaultBatchSize);
  }

 private:
  const ArgSpec* spec_;
  std::array<PyRef, kMaxParams> slots_{};
};

// ValueError "batch_size must be between 1 and 16384" outside that range.
Status<PendingError> check_batch_size(std::uint64_t batch_size);

// Matching. Vector calls: `argv` holds `nargs` positional values followed by the values of
// `kwnames`.
Status<PendingError> match_vector(Args& args, PyObject* const* argv, Py_ssize_t nargs,
                                  PyObject* kwnames);
// Constructor calls: a tuple and an optional dict.
Status<PendingError> match_tuple(Args& args, PyObject* tuple, PyObject* kwargs);

// Conversions of single objects (no note; use Args::note or PendingError::with_note to add one).
Result<std::string, PendingError> to_str(PyObject* obj);
Result<std::string_view, PendingError> to_str_view(PyObject* obj);  // view valid while obj lives
Result<bool, PendingError> to_bool(PyObject* obj);
Result<std::uint64_t, PendingError> to_u64(PyObject* obj);
Result<std::int64_t, PendingError> to_i64(PyObject* obj);
// The items of a sequence (a str refused with "Can't extract `str` to `Vec`", a non-sequence with
// the type mismatch naming "Sequence"), each held by a strong reference.
Result<std::vector<PyRef>, PendingError> to_sequence_items(PyObject* obj);
Result<std::vector<std::string>, PendingError> to_str_list(PyObject* obj);
Result<std::string_view, PendingError> to_bytes_view(PyObject* obj);  // view valid while obj lives

}  // namespace zorva::py
