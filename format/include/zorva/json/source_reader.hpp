// JsonSourceReader: the native core of JsonReader. It owns the source file's leaf reader, one
// target index per target (built completely when opened) and the registry of unit ids handed out,
// and turns each string leaf of the source into one unit: id = key path joined with "." (made
// unique with "#2", "#3", ...), source = the leaf's string, targets or the selected target taken
// from the indexes at the same structural path, extensions "input_format" = "json_i18n" and
// "json_path" = the structural path text. Placeholder projection and batching are the caller's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/common/result.hpp"
#include "zorva/json/leaf_reader.hpp"
#include "zorva/json/target_index.hpp"
#include "zorva/json/token.hpp"
#include "zorva/model/records.hpp"

namespace zorva {

struct JsonTargetSpec {
  std::string locale;
  std::string path;
  std::optional<std::string> root;
};

struct JsonSourceOptions {
  std::optional<std::string> source_root;
  std::optional<std::string> selected_target;
  std::string temp_dir;  // read with the interpreter lock held by the owner
};

class JsonSourceReader {
 public:
  // Builds every target index in order, then opens the source; the first failure drops everything.
  static Result<JsonSourceReader, JsonError> open(std::string_view source_path,
                                                  const std::vector<JsonTargetSpec>& targets,
                                                  JsonSourceOptions options);
  // The same with the source in memory (it must outlive the reader); targets are still files.
  static Result<JsonSourceReader, JsonError> open_bytes(std::string_view source,
                                                        const std::vector<JsonTargetSpec>& targets,
                                                        JsonSourceOptions options);

  JsonSourceReader(JsonSourceReader&&) noexcept;
  JsonSourceReader& operator=(JsonSourceReader&&) noexcept;
  ~JsonSourceReader();

  // Builds the next unit into `out` (replaced whole) and gives true, or gives false when the source
  // has no more leaves (and on a closed reader). After a failure the caller closes the reader.
  Result<bool, JsonError> next_unit(UnitEntry& out);

  // Drops the source reader and the target indexes (their temporary files vanish) and forgets the
  // unit ids handed out.
  void close();
  bool closed() const noexcept;

 private:
  struct Impl;
  explicit JsonSourceReader(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva
