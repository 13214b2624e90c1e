#include "bridge/placeholder_options.hpp"

#include <optional>
#include <string>
#include <vector>

#include "zorva/placeholder/syntax.hpp"

namespace zorva::py {

Result<PlaceholderOptions, PendingError> extract_placeholder_options(const Args& args,
                                                                     std::size_t first) {
  // Types first, in parameter order, as the binding layer reads them.
  std::optional<std::vector<std::string>> names = ZORVA_TRY(args.opt_str_list(first));
  std::optional<std::vector<std::string>> flags = ZORVA_TRY(args.opt_str_list(first + 1));
  const bool auto_requested = ZORVA_TRY(args.boolean(first + 2, true));
  std::optional<std::uint64_t> limits[4];
  for (std::size_t k = 0; k < 4; ++k) limits[k] = ZORVA_TRY(args.opt_u64(first + 3 + k));

  std::vector<PlaceholderSyntax> syntaxes;
  if (names) {
    syntaxes.reserve(names->size());
    for (const std::string& name : *names) {
      auto parsed = parse_placeholder_syntax(name);
      if (!parsed.ok()) return fail(placeholder_error_to_pyerr(parsed.error()));
      syntaxes.push_back(parsed.value());
    }
  }
  PlaceholderOptions options = syntaxes_from_gettext_flags(
      syntaxes, flags ? *flags : std::vector<std::string>{}, auto_requested);

  static constexpr const char* kNames[4] = {"max_input_bytes", "max_occurrences",
                                            "max_placeholder_bytes", "max_nesting"};
  std::uint64_t* targets[4] = {&options.max_input_bytes, &options.max_occurrences,
                               &options.max_placeholder_bytes, &options.max_nesting};
  for (std::size_t k = 0; k < 4; ++k) {
    if (!limits[k]) continue;
    if (*limits[k] == 0)
      return fail(value_error(std::string(kNames[k]) + " must be greater than zero"));
    *targets[k] = *limits[k];
  }
  return options;
}

PendingError placeholder_error_to_pyerr(const PlaceholderError& error) {
  return value_error(format_placeholder_error(error));
}

}  // namespace zorva::py
