/*
 * Builds ids that are unique within one UnitIdRegistry. Each resolve function forms a base id for
 * its case and ends in resolve_unique_id, except that resolve_scoped_id returns early when its
 * bare key is new. resolve_unique_id takes the id as it stands or tries id#n, with n drawn from
 * the counter stored under the base id. The ids handed out are registered themselves, so results
 * depend on the order of calls on the shared scope. Registry errors pass straight to the caller.
 */
#include "zorva/registry/unit_id_rules.hpp"

#include <charconv>

namespace zorva {

namespace {

// Every id a rule hands out is registered with this value: the first suffix number to try for it.
constexpr std::uint64_t kFirstSuffix = 2;

// The largest 64-bit value has 20 digits, so 24 bytes are enough and the to_chars result needs no
// error test.
void append_decimal(std::string& out, std::uint64_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

std::string number_prefixed(std::uint64_t n, std::string_view rest) {
  std::string out;
  append_decimal(out, n);
  out.push_back(':');
  out.append(rest);
  return out;
}

// The items "a" and "b" give "a.b". Empty items keep their dot, and an empty span gives the empty
// id, which is registered like any other.
template <class Item>
Result<std::string, IoError> join_and_resolve(UnitIdRegistry& scope, std::span<const Item> items) {
  std::string id;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) id.push_back('.');
    id.append(items[i]);
  }
  return resolve_unique_id(scope, std::move(id));
}

}  // namespace

// Three calls with "a" give "a", "a#2" and "a#3". If "a#3" was already registered by itself,
// number 3 is used up and the loop goes on to "a#4".
Result<std::string, IoError> resolve_unique_id(UnitIdRegistry& scope, std::string id) {
  // A present id gives its next suffix number in the same look-up.
  RegisterOutcome first = ZORVA_TRY(scope.register_or_next_suffix(id, kFirstSuffix));
  if (first.inserted) return id;
  std::string candidate;
  candidate.reserve(id.size() + 8);
  for (std::uint64_t n = first.value;; n = ZORVA_TRY(scope.next_unit_id_suffix(id))) {
    // A taken candidate consumes its number, so the loop runs at most once per registered key.
    candidate.assign(id);
    candidate.push_back('#');
    append_decimal(candidate, n);
    // The candidate gets its own counter, so a later raw "a#2" finds itself taken and becomes
    // "a#2#2".
    RegisterOutcome outcome = ZORVA_TRY(scope.register_unit_id(candidate, kFirstSuffix));
    if (outcome.inserted) return candidate;
  }
}

// The counter moves only for an empty raw id: at 4 it gives "auto_4" and becomes 5.
Result<std::string, IoError> resolve_tmx_id(UnitIdRegistry& scope, std::uint64_t& counter,
                                            std::string_view raw) {
  if (!raw.empty()) return resolve_unique_id(scope, std::string(raw));
  std::string id = "auto_";
  append_decimal(id, counter);
  ++counter;  // advances even when the registration below fails
  return resolve_unique_id(scope, std::move(id));
}

// Only builds the key and registers nothing, so two units can get the same one. With v2, parent
// "p" and raw "u" give "p:u"; without v2 the parent is ignored. With neither raw id nor usable
// parent, the resource number stands in.
std::string xliff_unit_key(std::string_view raw, std::string_view parent, std::uint64_t resource,
                           bool v2) {
  if (v2 && !parent.empty()) {
    if (raw.empty()) return std::string(parent);
    std::string key(parent);
    key.push_back(':');
    key.append(raw);
    return key;
  }
  if (!raw.empty()) return std::string(raw);
  std::string key;
  append_decimal(key, resource);
  return key;
}

// The first try is a plain registration, so a clash does not use up a suffix number of the bare
// key. If "u1" is taken, resource 3 gives "3:u1", and after that "3:u1#2".
Result<std::string, IoError> resolve_scoped_id(UnitIdRegistry& scope, std::string_view key,
                                               std::uint64_t resource) {
  RegisterOutcome first = ZORVA_TRY(scope.register_unit_id(key, kFirstSuffix));
  if (first.inserted) return std::string(key);
  return resolve_unique_id(scope, number_prefixed(resource, key));
}

Result<std::string, IoError> resolve_path_id(UnitIdRegistry& scope,
                                             std::span<const std::string_view> items) {
  return join_and_resolve(scope, items);
}

Result<std::string, IoError> resolve_path_id(UnitIdRegistry& scope,
                                             std::span<const std::string> items) {
  return join_and_resolve(scope, items);
}

// A missing cell and an empty one are treated alike: the id becomes the label and index, such as
// "csv:7". A cell holding only spaces is not empty and is used as it is.
Result<std::string, IoError> resolve_tabular_id(UnitIdRegistry& scope,
                                                std::optional<std::string_view> cell,
                                                std::string_view format_label,
                                                std::uint64_t index) {
  if (cell && !cell->empty()) return resolve_unique_id(scope, std::string(*cell));
  std::string id(format_label);
  id.push_back(':');
  append_decimal(id, index);
  return resolve_unique_id(scope, std::move(id));
}

}  // namespace zorva
