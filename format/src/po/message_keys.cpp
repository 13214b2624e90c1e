// Messages of one PO output kept unique.
#include "zorva/po/message_keys.hpp"

#include <utility>

namespace zorva {

PoMessageKeys::PoMessageKeys(std::string temp_dir) : registry_(std::move(temp_dir)) {}

// A message is recorded as "n" and the msgid without a msgctxt, or as "c", the msgctxt's length in
// decimal, ':', the msgctxt and the msgid: no two messages give the same key.
Result<bool, InterchangeError> PoMessageKeys::record(const std::optional<std::string>& msgctxt,
                                                     std::string_view msgid) {
  key_.clear();
  if (msgctxt) {
    key_ += 'c';
    key_ += std::to_string(msgctxt->size());
    key_ += ':';
    key_ += *msgctxt;
  } else {
    key_ += 'n';
  }
  key_ += msgid;
  auto registered = registry_.register_unit_id(key_, 0);
  if (!registered) return fail(InterchangeError::io(std::move(registered).error()));
  return registered->inserted;
}

Result<bool, InterchangeError> PoMessageKeys::add(const PoEntry& entry) {
  if (!header_recorded_) {
    header_recorded_ = true;
    ZORVA_TRY(record(std::nullopt, std::string_view()));
  }
  return record(entry.msgctxt, entry.msgid);
}

Status<InterchangeError> PoMessageKeys::rename(PoEntry& entry, std::string_view unit_id) {
  std::optional<std::string> context(std::in_place, unit_id);
  for (std::uint64_t n = 2; !ZORVA_TRY(record(context, entry.msgid)); ++n) {
    context->assign(unit_id);
    context->append(" (");
    context->append(std::to_string(n));
    context->append(")");
  }
  entry.msgctxt = std::move(context);
  return {};
}

Result<bool, InterchangeError> PoMessageKeys::make_unique(PoEntry& entry,
                                                          std::string_view unit_id) {
  if (ZORVA_TRY(add(entry))) return false;
  ZORVA_TRY(rename(entry, unit_id));
  return true;
}

}  // namespace zorva
