#include "zorva/registry/unit_id_rules.hpp"

#include <stdexcept>

namespace zorva {

Result<std::string, IoError> resolve_unique_id(UnitIdRegistry&, std::string) {
  throw std::logic_error("resolve_unique_id is not implemented");
}
Result<std::string, IoError> resolve_tmx_id(UnitIdRegistry&, std::uint64_t&, std::string_view) {
  throw std::logic_error("resolve_tmx_id is not implemented");
}
std::string xliff_unit_key(std::string_view, std::string_view, std::uint64_t, bool) {
  throw std::logic_error("xliff_unit_key is not implemented");
}
Result<std::string, IoError> resolve_scoped_id(UnitIdRegistry&, std::string_view, std::uint64_t) {
  throw std::logic_error("resolve_scoped_id is not implemented");
}
Result<std::string, IoError> resolve_path_id(UnitIdRegistry&, std::span<const std::string_view>) {
  throw std::logic_error("resolve_path_id is not implemented");
}
Result<std::string, IoError> resolve_path_id(UnitIdRegistry&, std::span<const std::string>) {
  throw std::logic_error("resolve_path_id is not implemented");
}
Result<std::string, IoError> resolve_tabular_id(UnitIdRegistry&, std::optional<std::string_view>,
                                                std::string_view, std::uint64_t) {
  throw std::logic_error("resolve_tabular_id is not implemented");
}

}  // namespace zorva
