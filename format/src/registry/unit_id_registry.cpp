#include "zorva/registry/unit_id_registry.hpp"

#include <stdexcept>

namespace zorva {

// Placeholder bodies until the registry lands; they fail loudly rather than answer wrongly.
struct UnitIdRegistry::Impl {};

UnitIdRegistry::UnitIdRegistry(std::string temp_dir) : UnitIdRegistry(std::move(temp_dir), {}) {}
UnitIdRegistry::UnitIdRegistry(std::string, UnitIdRegistryLimits, RegistryIo*)
    : impl_(std::make_unique<Impl>()) {}
UnitIdRegistry::~UnitIdRegistry() = default;
UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;

Result<RegisterOutcome, IoError> UnitIdRegistry::register_unit_id(std::string_view, std::uint64_t) {
  throw std::logic_error("UnitIdRegistry::register_unit_id is not implemented");
}
Result<std::optional<std::uint64_t>, IoError> UnitIdRegistry::lookup_unit_id(std::string_view) {
  throw std::logic_error("UnitIdRegistry::lookup_unit_id is not implemented");
}
Result<std::uint64_t, IoError> UnitIdRegistry::next_unit_id_suffix(std::string_view) {
  throw std::logic_error("UnitIdRegistry::next_unit_id_suffix is not implemented");
}
bool UnitIdRegistry::on_disk() const noexcept {
  return false;
}
std::uint64_t UnitIdRegistry::size() const noexcept {
  return 0;
}
std::uint64_t UnitIdRegistry::slot_count() const noexcept {
  return 0;
}
bool UnitIdRegistry::poisoned() const noexcept {
  return false;
}

std::uint64_t unit_id_hash(const HashKey&, std::string_view) noexcept {
  return 0;
}
ssize_t RegistryIo::pread(int, void*, std::size_t, off_t) {
  return -1;
}
ssize_t RegistryIo::pwrite(int, const void*, std::size_t, off_t) {
  return -1;
}
int RegistryIo::ftruncate(int, off_t) {
  return -1;
}
std::uint64_t RegistryIo::hash(const HashKey& key, std::string_view bytes) {
  return unit_id_hash(key, bytes);
}
RegistryIo& system_registry_io() noexcept {
  static RegistryIo io;
  return io;
}

}  // namespace zorva
