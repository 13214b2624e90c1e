// convert_interchange: the route table, the copy of an unchanged file and the three routes.
#include "zorva/convert/convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "zorva/common/file.hpp"
#include "zorva/common/quote.hpp"
#include "zorva/model/locale.hpp"

namespace zorva {
namespace {

InterchangeError bad_format(std::string_view format) {
  return InterchangeError::message("format_name must be 'tmx' or 'xliff', got " +
                                   debug_quote(format));
}

bool is_interchange_format(std::string_view format) {
  return format == "tmx" || format == "xliff";
}

// Matches the names exactly, case included, and turns them into the numbers 0 to 2 that
// ConvertPlan carries as read_mode.
Result<std::uint8_t, InterchangeError> parse_convert_read_mode(std::string_view mode) {
  if (mode == "full") return std::uint8_t{0};
  if (mode == "text") return std::uint8_t{1};
  if (mode == "text_status") return std::uint8_t{2};
  return fail(InterchangeError::message("mode must be 'full', 'text', or 'text_status', got " +
                                        debug_quote(mode)));
}

}  // namespace

// Chooses the route from the two format names and fills only the plan fields that route sets. PO
// to PO returns the default plan before mode is looked at. Elsewhere the formats are checked
// before the mode, so a bad format is the error reported when both are wrong.
Result<ConvertPlan, InterchangeError> plan_conversion(std::string_view input_format,
                                                      std::string_view output_format,
                                                      std::string_view mode) {
  ConvertPlan plan;
  if (input_format == "po") {
    if (output_format == "po") return plan;
    if (!is_interchange_format(output_format)) return fail(bad_format(output_format));
    // The accepted mode names depend on the input: PO input has its own parser, the other two
    // routes share parse_convert_read_mode.
    plan.po_mode = ZORVA_TRY(parse_po_mode(mode));
    plan.output_xliff = output_format == "xliff";
    plan.route = ConvertRoute::PoToInterchange;
    return plan;
  }
  if (output_format == "po") {
    if (!is_interchange_format(input_format)) return fail(bad_format(input_format));
    plan.read_mode = ZORVA_TRY(parse_convert_read_mode(mode));
    plan.input_xliff = input_format == "xliff";
    plan.route = ConvertRoute::InterchangeToPo;
    return plan;
  }
  // The input is checked first, so it is the one named when neither format is known.
  if (!is_interchange_format(input_format)) return fail(bad_format(input_format));
  if (!is_interchange_format(output_format)) return fail(bad_format(output_format));
  plan.read_mode = ZORVA_TRY(parse_convert_read_mode(mode));
  plan.input_xliff = input_format == "xliff";
  plan.output_xliff = output_format == "xliff";
  plan.route = ConvertRoute::InterchangeToInterchange;
  return plan;
}

// Tells whether the requested languages match what the header declares. No request at all agrees;
// a request for just one of the two does not. With both given, the normalized source tags must be
// equal and the header must list exactly one target: targets de and fr do not agree with a request
// for de.
bool languages_agree(const std::optional<std::string>& header_source_locale,
                     const std::vector<std::string>& header_target_locales,
                     const std::optional<std::string>& source_language,
                     const std::optional<std::string>& target_language) {
  if (!source_language && !target_language) return true;
  if (!source_language || !target_language) return false;
  if (!header_source_locale || normalize_locale_tag(std::string_view(*header_source_locale)) !=
                                   normalize_locale_tag(std::string_view(*source_language)))
    return false;
  return header_target_locales.size() == 1 &&
         normalize_locale_tag(std::string_view(header_target_locales.front())) ==
             normalize_locale_tag(std::string_view(*target_language));
}

// Compares device and inode numbers, so another spelling of the path, a symbolic link or a hard
// link to the source is recognized too. If either path cannot be examined, the check passes; a
// target that does not exist yet is the usual case.
Status<InterchangeError> check_output_is_not_input(std::string_view source,
                                                   std::string_view target) {
  if (source.find('\0') != std::string_view::npos || target.find('\0') != std::string_view::npos)
    return {};  // the open or the creation reports the NUL byte
  struct stat source_stat {};
  struct stat target_stat {};
  if (::stat(std::string(source).c_str(), &source_stat) != 0) return {};
  if (::stat(std::string(target).c_str(), &target_stat) != 0) return {};
  if (source_stat.st_dev == target_stat.st_dev && source_stat.st_ino == target_stat.st_ino)
    return fail(InterchangeError::message("target_path names the same file as source_path"));
  return {};
}

// Copies through the kernel where it can and through a buffer otherwise. The source is opened
// before the target is created, so an unreadable source fails with the target untouched.
Status<IoError> copy_file_contents(std::string_view source, std::string_view target) {
  FileDescriptor in = ZORVA_TRY(open_for_reading(source));
  struct stat in_stat {};
  // Taken from the open descriptor, so the identity and the permission bits belong to the very
  // file being read.
  if (::fstat(in.get(), &in_stat) != 0) return fail(IoError::last_os_error());
  if (target.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  // The source itself as the target: it already holds the copy.
  struct stat out_stat {};
  if (::stat(std::string(target).c_str(), &out_stat) == 0 && out_stat.st_dev == in_stat.st_dev &&
      out_stat.st_ino == in_stat.st_ino)
    return {};
  // A regular file gets the source's permission bits; a pipe or a device such as /dev/null is
  // written as it is.
  OutputFile out = ZORVA_TRY(OutputFile::create(target, in_stat.st_mode & 07777));

  // Null offsets make copy_file_range use and advance both descriptors' own positions. Each call
  // may copy less than the 1 GiB asked for, so the loop runs until a call returns 0.
  bool kernel_copy = true;
  std::unique_ptr<char[]> buffer;
  while (true) {
    if (kernel_copy) {
      const ssize_t n =
          ::copy_file_range(in.get(), nullptr, out.fd(), nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      // These errors mean the call cannot serve this pair of files, for example across file
      // systems; any other error ends the copy.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EPERM) {
        kernel_copy = false;  // continue from the current offsets with plain reads and writes
        continue;
      }
      return fail(IoError::last_os_error());
    }
    // Allocated on the first pass of the fallback and reused, so a pure kernel copy needs no
    // buffer.
    if (!buffer) buffer = std::make_unique<char[]>(kFileBufferSize);
    const std::size_t n = ZORVA_TRY(read_some(in.get(), buffer.get(), kFileBufferSize));
    if (n == 0) break;
    ZORVA_TRY(write_all(out.fd(), std::string_view(buffer.get(), n)));
  }
  // Reached only after the whole source is copied; the error returns above leave without
  // committing.
  return out.commit();
}

}  // namespace zorva
