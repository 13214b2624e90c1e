#include "zorva/json/target_index.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>

#include "zorva/common/file.hpp"
#include "zorva/common/tempfile.hpp"
#include "zorva/common/utf8.hpp"
#include "zorva/json/leaf_reader.hpp"
#include "zorva/model/estimate.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {
namespace {

JsonError duplicate_target() {
  return JsonError::value("Duplicate structural JSON target");
}

// Lets the map be searched with a string_view.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace

struct JsonTargetIndex::Impl {
  std::string temp_dir;
  // The trie of objects: (parent node, member name) -> node; node 0 is the object the key paths
  // start from. A leaf's key is (parent node, its name); the empty path has a key of its own.
  UnitIdRegistry nodes;
  std::uint64_t next_node = 1;
  // Nodes of the prefixes of the previous insert's and the previous lookup's key path: entry k is
  // the node of the first k keys (kNoNode in a lookup: no such object in this file).
  std::vector<std::uint64_t> insert_path{0};
  std::vector<std::uint64_t> lookup_path{0};
  std::string key;  // the key being built (reused)

  explicit Impl(std::string dir) : temp_dir(std::move(dir)), nodes(temp_dir) {}

  static constexpr std::uint64_t kNoNode = ~std::uint64_t{0};

  // The key of (parent, name): the parent's 8 bytes, little-endian, then the name. The empty key
  // path uses kNoNode as its parent, which no real node has.
  const std::string& make_key(std::uint64_t parent, std::string_view name) {
    key.clear();
    for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((parent >> (8 * i)) & 0xFF));
    key.append(name);
    return key;
  }

  // How many entries of `prefix` still hold for `keys`, given that `unchanged` keys are the same.
  static std::size_t still_valid(const std::vector<std::uint64_t>& prefix, std::size_t unchanged) {
    return unchanged >= prefix.size() ? prefix.size() : unchanged + 1;
  }

  // The key of the leaf at `keys`, creating the nodes of its objects as needed.
  Result<std::string_view, JsonError> insert_key(std::span<const std::string> keys,
                                                 std::size_t unchanged) {
    if (keys.empty()) return std::string_view(make_key(kNoNode, {}));
    const std::size_t depth = keys.size() - 1;
    std::size_t k = std::min(still_valid(insert_path, unchanged), depth + 1);
    insert_path.resize(depth + 1);
    for (; k <= depth; ++k) {
      auto outcome = nodes.register_unit_id(make_key(insert_path[k - 1], keys[k - 1]), next_node);
      if (!outcome.ok()) {
        insert_path.resize(1);
        return fail(JsonError::io_error(std::move(outcome.error())));
      }
      if (outcome.value().present()) {
        insert_path[k] = outcome.value().value;
      } else {
        insert_path[k] = next_node++;
      }
    }
    return std::string_view(make_key(insert_path[depth], keys[depth]));
  }

  // The key of the leaf at `keys`, or nullopt when one of its objects is not in this file.
  Result<std::optional<std::string_view>, JsonError> lookup_key(std::span<const std::string> keys,
                                                                std::size_t unchanged) {
    if (keys.empty()) return std::optional<std::string_view>(make_key(kNoNode, {}));
    const std::size_t depth = keys.size() - 1;
    std::size_t k = std::min(still_valid(lookup_path, unchanged), depth + 1);
    lookup_path.resize(depth + 1);
    for (; k <= depth; ++k) {
      const std::uint64_t parent = lookup_path[k - 1];
      if (parent == kNoNode) {
        lookup_path[k] = kNoNode;
        continue;
      }
      auto found = nodes.lookup_unit_id(make_key(parent, keys[k - 1]));
      if (!found.ok()) {
        lookup_path.resize(1);
        return fail(JsonError::io_error(std::move(found.error())));
      }
      lookup_path[k] = found.value() ? *found.value() : kNoNode;
    }
    if (lookup_path[depth] == kNoNode) return std::optional<std::string_view>();
    return std::optional<std::string_view>(make_key(lookup_path[depth], keys[depth]));
  }
  std::unordered_map<std::string, std::string, PathHash, std::equal_to<>> entries;
  std::uint64_t memory_bytes = 0;

  struct Spill {
    TempFile file;
    UnitIdRegistry offsets;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    std::uint64_t end = 0;  // offset of the next record
    std::uint64_t count = 0;
    explicit Spill(const std::string& dir) : offsets(dir) {}
  };
  std::unique_ptr<Spill> spill;

  Status<IoError> flush() {
    if (spill->used == 0) return {};
    ZORVA_TRY(write_all(spill->file.fd(), std::string_view(spill->buffer.get(), spill->used)));
    spill->used = 0;
    return {};
  }

  Status<IoError> append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (spill->used == kFileBufferSize) ZORVA_TRY(flush());
      const std::size_t n = std::min(bytes.size(), kFileBufferSize - spill->used);
      std::memcpy(spill->buffer.get() + spill->used, bytes.data(), n);
      spill->used += n;
      bytes.remove_prefix(n);
    }
    return {};
  }

  Status<JsonError> store_on_disk(std::string_view path, std::string_view value) {
    auto outcome = spill->offsets.register_unit_id(path, spill->end);
    if (!outcome.ok()) return fail(JsonError::io_error(std::move(outcome.error())));
    if (outcome.value().present()) return fail(duplicate_target());
    char header[8];
    std::uint64_t length = value.size();
    for (int i = 0; i < 8; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    auto written = append(std::string_view(header, 8));
    if (written.ok()) written = append(value);
    if (!written.ok()) return fail(JsonError::io_error(std::move(written.error())));
    spill->end += length + 8;
    ++spill->count;
    return {};
  }

  Status<JsonError> move_to_disk() {
    auto file = create_anonymous_temp_file(temp_dir);
    if (!file.ok()) return fail(JsonError::io_error(std::move(file.error())));
    spill = std::make_unique<Spill>(temp_dir);
    spill->file = std::move(file.value());
    spill->buffer = std::make_unique<char[]>(kFileBufferSize);
    // Each pair leaves the map as it is written, so the memory of both is never doubled.
    while (!entries.empty()) {
      auto node = entries.extract(entries.begin());
      ZORVA_TRY(store_on_disk(node.key(), node.mapped()));
    }
    memory_bytes = 0;
    return {};
  }

  Status<JsonError> insert(std::span<const std::string> keys, std::string value,
                           std::size_t unchanged) {
    const std::string_view path = ZORVA_TRY(insert_key(keys, unchanged));
    if (!spill) {
      const std::uint64_t total =
          saturating_add(memory_bytes, saturating_add(path.size(), value.size()));
      if (total <= kJsonIndexMemoryBytes && entries.size() < kJsonIndexMemoryEntries) {
        // A repeated path is refused in both phases (walked files never repeat one).
        if (!entries.try_emplace(std::string(path), std::move(value)).second)
          return fail(duplicate_target());
        memory_bytes = total;
        return {};
      }
      if (entries.count(path)) return fail(duplicate_target());
      ZORVA_TRY(move_to_disk());
    }
    return store_on_disk(path, value);
  }

  Result<std::optional<std::string>, JsonError> lookup(std::span<const std::string> keys,
                                                       std::size_t unchanged) {
    if (!spill && entries.empty()) return std::optional<std::string>();
    const auto leaf_key = ZORVA_TRY(lookup_key(keys, unchanged));
    if (!leaf_key) return std::optional<std::string>();
    const std::string_view path = *leaf_key;
    if (!spill) {
      auto found = entries.find(path);
      if (found == entries.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    }
    auto offset = spill->offsets.lookup_unit_id(path);
    if (!offset.ok()) return fail(JsonError::io_error(std::move(offset.error())));
    if (!offset.value()) return std::optional<std::string>();
    auto flushed = flush();
    if (!flushed.ok()) return fail(JsonError::io_error(std::move(flushed.error())));
    unsigned char header[8];
    auto read =
        read_exact_at(spill->file.fd(), reinterpret_cast<char*>(header), 8, *offset.value());
    if (!read.ok()) return fail(JsonError::io_error(std::move(read.error())));
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
    if (length > kJsonTokenLimit) return fail(JsonError::value("JSON index value exceeds 64 MiB"));
    std::string value(static_cast<std::size_t>(length), '\0');
    read = read_exact_at(spill->file.fd(), value.data(), value.size(), *offset.value() + 8);
    if (!read.ok()) return fail(JsonError::io_error(std::move(read.error())));
    if (const Utf8Scan scan = scan_utf8(value); !scan.ok())
      return fail(
          JsonError::value("invalid utf-8 sequence from index " + std::to_string(scan.valid)));
    return std::optional<std::string>(std::move(value));
  }
};

JsonTargetIndex::JsonTargetIndex(std::string temp_dir)
    : impl_(std::make_unique<Impl>(std::move(temp_dir))) {}
JsonTargetIndex::JsonTargetIndex(JsonTargetIndex&&) noexcept = default;
JsonTargetIndex& JsonTargetIndex::operator=(JsonTargetIndex&&) noexcept = default;
JsonTargetIndex::~JsonTargetIndex() = default;

Status<JsonError> JsonTargetIndex::insert(std::span<const std::string> keys, std::string value,
                                          std::size_t unchanged) {
  return impl_->insert(keys, std::move(value), unchanged);
}
Result<std::optional<std::string>, JsonError> JsonTargetIndex::lookup(
    std::span<const std::string> keys, std::size_t unchanged) {
  return impl_->lookup(keys, unchanged);
}
bool JsonTargetIndex::on_disk() const noexcept {
  return impl_->spill != nullptr;
}
std::uint64_t JsonTargetIndex::size() const noexcept {
  return impl_->spill ? impl_->spill->count : impl_->entries.size();
}

Result<JsonTargetIndex, JsonError> build_target_index(std::string_view path,
                                                      const std::optional<std::string>& root,
                                                      std::string temp_dir) {
  JsonLeafReader reader = ZORVA_TRY(JsonLeafReader::open(path, temp_dir));
  JsonTargetIndex index(std::move(temp_dir));
  JsonLeaf leaf;
  // Names shared with the previous indexed leaf: the fewest kept by any leaf read since.
  std::size_t same = 0;
  while (ZORVA_TRY(reader.next_leaf(leaf))) {
    same = std::min(same, leaf.unchanged);
    std::span<const std::string> keys(leaf.path);
    if (root) {
      if (keys.front() != *root) continue;
      keys = keys.subspan(1);
    }
    const std::size_t unchanged = root ? (same > 0 ? same - 1 : 0) : same;
    ZORVA_TRY(index.insert(keys, std::move(leaf.value), unchanged));
    leaf.value = std::string();
    same = ~std::size_t{0};
  }
  return index;
}

}  // namespace zorva
