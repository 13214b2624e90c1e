// Positional reads and writes of the registry's files through its I/O seam: interrupted calls are
// retried and partial transfers continued.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva::registry_detail {

Status<IoError> read_exact(RegistryIo& io, int fd, void* buf, std::size_t count,
                           std::uint64_t offset);
Status<IoError> write_all(RegistryIo& io, int fd, const void* buf, std::size_t count,
                          std::uint64_t offset);

}  // namespace zorva::registry_detail
