// The messages of one PO output, so that no two entries share a (msgctxt, msgid) pair: msgfmt
// refuses a file that defines a message twice, and an entry with an empty msgid and no msgctxt is a
// second header entry that readers drop. An entry that would repeat a message is told apart by a
// msgctxt made of its unit id.
#pragma once

#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/po/entry.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace zorva {

class PoMessageKeys {
 public:
  // The header's message (empty msgid, no msgctxt) counts as taken from the start. `temp_dir` is
  // where the registry of messages spills to disk.
  explicit PoMessageKeys(std::string temp_dir);

  // Records the message of `entry`; false when it was recorded before.
  Result<bool, InterchangeError> add(const PoEntry& entry);
  // Gives `entry` the msgctxt `unit_id`, or `unit_id` followed by " (2)", " (3)" and so on, the
  // first that makes a message not recorded yet, and records that message.
  Status<InterchangeError> rename(PoEntry& entry, std::string_view unit_id);
  // add, then rename when the message was recorded before. Returns whether the msgctxt changed.
  Result<bool, InterchangeError> make_unique(PoEntry& entry, std::string_view unit_id);

 private:
  Result<bool, InterchangeError> record(const std::optional<std::string>& msgctxt,
                                        std::string_view msgid);

  UnitIdRegistry registry_;
  std::string key_;  // reused for every message
  bool header_recorded_ = false;
};

}  // namespace zorva
