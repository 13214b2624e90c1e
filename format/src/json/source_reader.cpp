/*
 * Joins the leaves of a source JSON document with translations held in target indexes and yields
 * one unit per leaf. Opening builds the indexes first and then starts the source reader. next_unit
 * pulls leaves one at a time, gives each accepted one an id and looks its key path up in the
 * indexes. The count of leading keys shared with the previous unit travels from the leaf reader to
 * those lookups.
 */
#include "zorva/json/source_reader.hpp"

#include <algorithm>
#include <span>

#include "zorva/registry/unit_id_registry.hpp"
#include "zorva/registry/unit_id_rules.hpp"

namespace zorva {

struct JsonSourceReader::Impl {
  std::vector<std::pair<std::string, JsonTargetIndex>> target_indexes;
  std::optional<JsonLeafReader> source;
  JsonSourceOptions options;
  UnitIdRegistry unit_ids;
  JsonLeaf leaf;  // reused between units
  // Names shared with the key path of the previous unit (the fewest kept by any leaf read since),
  // so each target lookup walks only the part of the path that changed.
  std::size_t same = 0;

  // options must stay declared before unit_ids: members are initialised in declaration order, and
  // unit_ids takes its directory from options.
  explicit Impl(JsonSourceOptions opts) : options(std::move(opts)), unit_ids(options.temp_dir) {}

  // An empty translation counts as New, like a missing one, though next_unit still stores the
  // empty text.
  static TranslationStatus status_of(const std::optional<std::string>& text) {
    return text && !text->empty() ? TranslationStatus::Translated : TranslationStatus::New;
  }

  Result<bool, JsonError> next_unit(UnitEntry& entry) {
    if (!source) return false;
    std::span<const std::string> keys;
    for (;;) {
      if (!ZORVA_TRY(source->next_leaf(leaf))) return false;
      // unchanged compares a leaf with the one read just before it, which the root filter may have
      // skipped. The minimum over the leaves read since the last unit is what still holds against
      // that unit.
      same = std::min(same, leaf.unchanged);
      keys = leaf.path;
      if (!options.source_root) break;
      if (keys.front() == *options.source_root) {
        // If the root is itself a string, as in {"en":"Hi"} with root "en", no keys are left and
        // the joined id is empty.
        keys = keys.subspan(1);
        break;
      }
    }
    // same counts the root name, which keys no longer has: going from en.a.x to en.a.y gives 2, so
    // 1 for the lookup. The test for 0 keeps the subtraction from wrapping.
    const std::size_t unchanged = options.source_root ? (same > 0 ? same - 1 : 0) : same;
    same = ~std::size_t{0};
    std::string path_text = encode_json_string_array(keys);
    std::string id;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) id.push_back('.');
      id.append(keys[i]);
    }
    // Joining with dots is ambiguous: the keys "a.b", "c" and "a", "b.c" both give a.b.c. The
    // json_path entry is encoded from the separate keys instead.
    auto unique = resolve_unique_id(unit_ids, std::move(id));
    if (!unique.ok()) return fail(JsonError::io_error(std::move(unique.error())));

    entry.unit_id = std::move(unique.value());
    Data& unit = entry.data;
    unit = Data();
    // Only the value is moved out. leaf.path must stay intact, because the leaf reader rewrites
    // just the part that changed.
    unit.source = std::move(leaf.value);
    leaf.value = std::string();
    unit.status = TranslationStatus::New;
    const auto& selected = options.selected_target;
    // The locale tests give the same answer for each unit, so an index takes part in all lookups
    // or in none, as the shared-key count requires. Without a selected locale, each named one gets
    // an entry even when it has no text.
    for (auto& [locale, index] : target_indexes) {
      if (selected) {
        if (locale != *selected) continue;
        auto text = ZORVA_TRY(index.lookup(keys, unchanged));
        unit.status = status_of(text);
        unit.target = std::move(text);
      } else if (!locale.empty()) {
        auto text = ZORVA_TRY(index.lookup(keys, unchanged));
        TargetData target;
        target.status = status_of(text);
        target.text = std::move(text);
        unit.targets.emplace_back(locale, std::move(target));
      }
    }
    unit.extensions.entries.reserve(2);
    unit.extensions.entries.emplace_back("input_format", "json_i18n");
    unit.extensions.entries.emplace_back("json_path", std::move(path_text));
    return true;
  }
};

JsonSourceReader::JsonSourceReader(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
JsonSourceReader::JsonSourceReader(JsonSourceReader&&) noexcept = default;
JsonSourceReader& JsonSourceReader::operator=(JsonSourceReader&&) noexcept = default;
JsonSourceReader::~JsonSourceReader() = default;

namespace {

// options is moved only in the last call, since its temp_dir is needed until then. The member
// functions supply make, so that Impl is built with their access rights.
template <class OpenSource>
Result<JsonSourceReader, JsonError> open_with(const std::vector<JsonTargetSpec>& targets,
                                              JsonSourceOptions options, OpenSource open_source,
                                              auto make) {
  std::vector<std::pair<std::string, JsonTargetIndex>> indexes;
  indexes.reserve(targets.size());
  for (const JsonTargetSpec& target : targets) {
    JsonTargetIndex index =
        ZORVA_TRY(build_target_index(target.path, target.root, options.temp_dir));
    indexes.emplace_back(target.locale, std::move(index));
  }
  JsonLeafReader source = ZORVA_TRY(open_source(options.temp_dir));
  return make(std::move(indexes), std::move(source), std::move(options));
}

}  // namespace

Result<JsonSourceReader, JsonError> JsonSourceReader::open(
    std::string_view source_path, const std::vector<JsonTargetSpec>& targets,
    JsonSourceOptions options) {
  return open_with(
      targets, std::move(options),
      [&](const std::string& dir) { return JsonLeafReader::open(source_path, dir); },
      [](auto indexes, JsonLeafReader source, JsonSourceOptions opts) {
        auto impl = std::make_unique<Impl>(std::move(opts));
        impl->target_indexes = std::move(indexes);
        impl->source.emplace(std::move(source));
        return JsonSourceReader(std::move(impl));
      });
}

// Only the source is in memory; targets are still read from their paths. The source bytes are not
// copied and must outlive the reading.
Result<JsonSourceReader, JsonError> JsonSourceReader::open_bytes(
    std::string_view source, const std::vector<JsonTargetSpec>& targets,
    JsonSourceOptions options) {
  return open_with(
      targets, std::move(options),
      [&](const std::string& dir) { return JsonLeafReader::open_bytes(source, dir); },
      [](auto indexes, JsonLeafReader reader, JsonSourceOptions opts) {
        auto impl = std::make_unique<Impl>(std::move(opts));
        impl->target_indexes = std::move(indexes);
        impl->source.emplace(std::move(reader));
        return JsonSourceReader(std::move(impl));
      });
}

Result<bool, JsonError> JsonSourceReader::next_unit(UnitEntry& out) {
  return impl_->next_unit(out);
}

// Afterwards next_unit returns false. Reaching the end of the source does not close the reader by
// itself.
void JsonSourceReader::close() {
  impl_->source.reset();
  impl_->target_indexes.clear();
  impl_->unit_ids = UnitIdRegistry(impl_->options.temp_dir);
}

bool JsonSourceReader::closed() const noexcept {
  return !impl_->source.has_value();
}

}  // namespace zorva
