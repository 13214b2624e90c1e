// File-to-file conversion among PO, XLIFF and TMX without Python objects: PO to XLIFF 1.2 or
// TMX 1.4, XLIFF or TMX to PO, and XLIFF or TMX to XLIFF 1.2 or TMX 1.4, streaming entry by entry
// or in batches of units. The answer is the number of units (or PO entries) written, or nothing
// when the native path declines the job and leaves it to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/common/io_error.hpp"
#include "zorva/common/result.hpp"
#include "zorva/model/records.hpp"
#include "zorva/po/entry.hpp"

namespace zorva {

enum class ConvertRoute : std::uint8_t {
  Decline,                   // "po" to "po": nothing to do natively
  PoToInterchange,           // PO to XLIFF or TMX
  InterchangeToPo,           // XLIFF or TMX to PO
  InterchangeToInterchange,  // XLIFF or TMX to XLIFF or TMX
};

// The route of a job and its parsed mode, decided from the format words and the mode text before
// any file is touched.
struct ConvertPlan {
  ConvertRoute route = ConvertRoute::Decline;
  bool input_xliff = false;                   // XLIFF (else TMX) input of the interchange routes
  bool output_xliff = false;                  // XLIFF (else TMX) output of the interchange outputs
  PoImportMode po_mode = PoImportMode::Auto;  // PO input
  std::uint8_t read_mode = 0;                 // XLIFF/TMX input: full 0, text 1, text_status 2
};

// Checks the format words ("po", "tmx", "xliff", byte for byte) and the mode and chooses the
// route. "po" to "po" declines without looking at the mode. Errors (messages):
// "format_name must be 'tmx' or 'xliff', got {:?}", the PO mode message, and
// "mode must be 'full', 'text', or 'text_status', got {:?}".
Result<ConvertPlan, InterchangeError> plan_conversion(std::string_view input_format,
                                                      std::string_view output_format,
                                                      std::string_view mode);

// Whether a document read through agrees with the requested languages for a byte copy: with
// neither given they agree; with both given the header's source locale and its only target locale
// must equal the requests after normalize_locale_tag; with only one given they do not.
bool languages_agree(const std::optional<std::string>& header_source_locale,
                     const std::vector<std::string>& header_target_locales,
                     const std::optional<std::string>& source_language,
                     const std::optional<std::string>& target_language);

// Copies `source` to `target` byte for byte through an OutputFile: a regular-file target is
// replaced only by the whole copy and gets the source's permission bits (a target that is not a
// regular file, such as a pipe or /dev/null, is written as it is). When both name the same file,
// nothing is written.
Status<IoError> copy_file_contents(std::string_view source, std::string_view target);

// Fails with "target_path names the same file as source_path" when the target exists and is the
// source itself (the same file under any name): the output would replace the input it is read
// from. Called by every route just before it creates the target.
Status<InterchangeError> check_output_is_not_input(std::string_view source,
                                                   std::string_view target);

// One conversion job, every text owned.
struct ConvertJob {
  std::string source_path;
  std::string target_path;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  bool copy_if_same = false;
  std::string temp_dir;  // where a PO input's unit-id registry spills to disk
};

// Runs the planned route; nothing for a declined job. Called with the interpreter lock released.
Result<std::optional<std::uint64_t>, InterchangeError> convert_interchange_files(
    const ConvertPlan& plan, const ConvertJob& job);

}  // namespace zorva
