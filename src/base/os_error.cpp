#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace bidwatch {
namespace {

// glibc's strerror_r returns the text, which need not be in the buffer; the POSIX one
// fills the buffer and returns 0. Overloads on the result take whichever is declared.
[[maybe_unused]] std::string text_of(const char* text, const char* /*buffer*/,
                                     int /*error_number*/) {
  return text;
}
[[maybe_unused]] std::string text_of(int result, const char* buffer, int error_number) {
  if (result == 0) return buffer;
  return "Unknown error " + std::to_string(error_number);
}

std::string_view error_class(int error_number) {
  switch (error_number) {
    case ENOENT:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case EEXIST:
      return "already exists";
    case ENOSPC:
      return "storage full";
    case EROFS:
      return "read-only filesystem";
    case EINTR:
      return "interrupted";
    default:
      return "other";
  }
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = "";
  return text_of(::strerror_r(error_number, buffer, sizeof buffer), buffer, error_number);
}

std::string describe_os_error(int error_number) {
  return "error " + std::to_string(error_number) + " (" + std::string(error_class(error_number)) +
         "): " + os_error_text(error_number);
}

}  // namespace bidwatch
