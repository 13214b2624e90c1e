// Rules that turn a raw id into a unit id unique within one scope (a UnitIdRegistry created with
// the default limits). Every id a rule returns has been registered in the scope with the value 2;
// the value stored for an id is the next suffix number to try for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {

// The id itself when it is new in the scope, else the first free "{id}#{n}" (n from 2 upwards, one
// counter per id; a taken candidate is skipped and its number consumed). A candidate registered
// this way starts its own counter, so a repeat of "a#2" becomes "a#2#2".
Result<std::string, IoError> resolve_unique_id(UnitIdRegistry& scope, std::string id);

// TMX tuid rule: a non-empty raw id goes through resolve_unique_id; an empty one becomes
// "auto_{counter}" (the counter increases before registration, even when it fails), then
// resolve_unique_id.
Result<std::string, IoError> resolve_tmx_id(UnitIdRegistry& scope, std::uint64_t& counter,
                                            std::string_view raw);

// XLIFF key before uniqueness (pure). XLIFF 2: "{parent}:{raw}", raw, parent or the resource
// number, by which of raw and parent are non-empty; XLIFF 1.2: raw, or the resource number when raw
// is empty.
std::string xliff_unit_key(std::string_view raw, std::string_view parent, std::uint64_t resource,
                           bool v2);

// XLIFF uniqueness rule: the key itself when new, else resolve_unique_id("{resource}:{key}").
Result<std::string, IoError> resolve_scoped_id(UnitIdRegistry& scope, std::string_view key,
                                               std::uint64_t resource);

// Path rule: the items joined with "." (no escaping; no items give ""), then resolve_unique_id.
Result<std::string, IoError> resolve_path_id(UnitIdRegistry& scope,
                                             std::span<const std::string_view> items);
Result<std::string, IoError> resolve_path_id(UnitIdRegistry& scope,
                                             std::span<const std::string> items);

// Tabular rule: a non-empty id cell as it stands, else "{format_label}:{index}", then
// resolve_unique_id. `cell` is nullopt when the row has no id cell.
Result<std::string, IoError> resolve_tabular_id(UnitIdRegistry& scope,
                                                std::optional<std::string_view> cell,
                                                std::string_view format_label, std::uint64_t index);

}  // namespace zorva
