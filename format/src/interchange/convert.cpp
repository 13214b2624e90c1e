// convert_interchange: the route table, the copy of an unchanged file and the three routes.
#include "zorva/interchange/convert.hpp"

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

// Fails for "po" as well, so plan_conversion has to settle the "po" cases before it asks this.
bool is_interchange_format(std::string_view format) {
  return format == "tmx" || format == "xliff";
}

// The match is exact: "Full" or an empty string is refused and quoted back in the message.
Result<std::uint8_t, InterchangeError> parse_convert_read_mode(std::string_view mode) {
  if (mode == "full") return std::uint8_t{0};
  if (mode == "text") return std::uint8_t{1};
  if (mode == "text_status") return std::uint8_t{2};
  return fail(InterchangeError::message("mode must be 'full', 'text', or 'text_status', got " +
                                        debug_quote(mode)));
}

}  // namespace

// Looks for "po" on the input side first, then on the output side; what remains must be a pair of
// XML formats. Formats are checked before the mode, so a bad format is the error reported when
// both are bad. For example ("tmx", "xliff", "text") gives read_mode 1, input_xliff false,
// output_xliff true and the InterchangeToInterchange route.
Result<ConvertPlan, InterchangeError> plan_conversion(std::string_view input_format,
                                                      std::string_view output_format,
                                                      std::string_view mode) {
  ConvertPlan plan;
  if (input_format == "po") {
    // The default plan is returned before the mode is looked at, so an unknown mode is accepted
    // here.
    if (output_format == "po") return plan;
    if (!is_interchange_format(output_format)) return fail(bad_format(output_format));
    // This route has its own set of modes, read by parse_po_mode; read_mode keeps its default.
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
  if (!is_interchange_format(input_format)) return fail(bad_format(input_format));
  if (!is_interchange_format(output_format)) return fail(bad_format(output_format));
  plan.read_mode = ZORVA_TRY(parse_convert_read_mode(mode));
  plan.input_xliff = input_format == "xliff";
  plan.output_xliff = output_format == "xliff";
  plan.route = ConvertRoute::InterchangeToInterchange;
  return plan;
}

bool languages_agree(const std::optional<std::string>& header_source_locale,
                     const std::vector<std::string>& header_target_locales,
                     const std::optional<std::string>& source_language,
                     const std::optional<std::string>& target_language) {
  // With no language given on either side there is nothing to contradict the header; with just one
  // given, the answer is no.
  if (!source_language && !target_language) return true;
  if (!source_language || !target_language) return false;
  if (!header_source_locale || normalize_locale_tag(std::string_view(*header_source_locale)) !=
                                   normalize_locale_tag(std::string_view(*source_language)))
    return false;
  // A header listing "de" and "fr" does not agree with target "de": the list must hold exactly
  // that one locale.
  return header_target_locales.size() == 1 &&
         normalize_locale_tag(std::string_view(header_target_locales.front())) ==
             normalize_locale_tag(std::string_view(*target_language));
}

// Compares device and inode instead of path text, so a symbolic link, a hard link or another
// spelling of the same path is also recognised.
Status<InterchangeError> check_output_is_not_input(std::string_view source,
                                                   std::string_view target) {
  if (source.find('\0') != std::string_view::npos || target.find('\0') != std::string_view::npos)
    return {};  // the open or the creation reports the NUL byte
  struct stat source_stat {};
  struct stat target_stat {};
  // A path that cannot be examined passes the check; typically the target does not exist yet, and
  // then it cannot be the source.
  if (::stat(std::string(source).c_str(), &source_stat) != 0) return {};
  if (::stat(std::string(target).c_str(), &target_stat) != 0) return {};
  if (source_stat.st_dev == target_stat.st_dev && source_stat.st_ino == target_stat.st_ino)
    return fail(InterchangeError::message("target_path names the same file as source_path"));
  return {};
}

Status<IoError> copy_file_contents(std::string_view source, std::string_view target) {
  FileDescriptor in = ZORVA_TRY(open_for_reading(source));
  struct stat in_stat {};
  if (::fstat(in.get(), &in_stat) != 0) return fail(IoError::last_os_error());
  // Keeps the set-user-ID, set-group-ID and sticky bits along with the ordinary permissions, and
  // drops the file type bits.
  const mode_t permissions = in_stat.st_mode & 07777;
  if (target.find('\0') != std::string_view::npos) return fail(nul_in_path_error());
  const std::string target_path(target);
  int fd;
  do {
    // Opened without truncation first: when the target is the source itself, truncating would
    // destroy the very bytes to be copied.
    fd = ::open(target_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last_os_error());
  FileDescriptor out(fd);
  struct stat out_stat {};
  if (::fstat(out.get(), &out_stat) != 0) return fail(IoError::last_os_error());
  // Source and target are one file, so its contents are already right; this must be decided before
  // the truncation below.
  if (out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino) return out.close();
  // Only a regular file is truncated and given the source's permission bits: a pipe or a device
  // such as /dev/null cannot be truncated, and its permissions are not the copy's to change.
  if (S_ISREG(out_stat.st_mode)) {
    // Without this, a longer old target would keep its tail after the copied bytes.
    if (::ftruncate(out.get(), 0) != 0) return fail(IoError::last_os_error());
    // The mode passed to open counts only for a newly created file and is reduced by the umask, so
    // the bits are set again explicitly.
    if (::fchmod(out.get(), permissions) != 0) return fail(IoError::last_os_error());
  }

  // Once this turns false the loop stays with reads and writes until the end.
  bool kernel_copy = true;
  std::unique_ptr<char[]> buffer;
  while (true) {
    if (kernel_copy) {
      // Null offsets make the kernel advance both file positions, so each pass, of at most 1 GiB,
      // resumes where the last one stopped.
      const ssize_t n =
          ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EPERM) {
        kernel_copy = false;  // continue from the current offsets with plain reads and writes
        continue;
      }
      return fail(IoError::last_os_error());
    }
    // Allocated on the first fallback pass and reused, so a copy done wholly by the kernel needs
    // no buffer.
    if (!buffer) buffer = std::make_unique<char[]>(kFileBufferSize);
    const std::size_t n = ZORVA_TRY(read_some(in.get(), buffer.get(), kFileBufferSize));
    if (n == 0) break;
    ZORVA_TRY(write_all(out.get(), std::string_view(buffer.get(), n)));
  }
  // The result of closing is passed on, because some file systems report a failed write only then.
  return out.close();
}

}  // namespace zorva
