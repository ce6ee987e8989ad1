/*
 * Turns file operations into system calls and hands a failure back as the errno value it left. The
 * two open calls give out a descriptor owned by a UniqueFd, the calls that work on the open file
 * borrow it as a plain int, and close takes the owner over. Removing a file and syncing a
 * directory report nothing.
 */
#include "store/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace bidwatch {

Result<std::string, int> PosixFileSystem::read_link(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return errno;
  // readlink(2) cuts a longer text to the buffer without saying so.
  if (static_cast<std::size_t>(n) == sizeof buffer) return ENAMETOOLONG;
  // readlink(2) adds no terminating zero, so the length must come from n.
  return std::string(buffer, static_cast<std::size_t>(n));
}

Result<struct stat, int> PosixFileSystem::status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  return status;
}

Result<UniqueFd, int> PosixFileSystem::open_for_write(const std::string& path) {
  // The umask narrows 0666, which counts only when the file is created; an existing one keeps its
  // mode.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return errno;
  return fd;
}

Result<UniqueFd, int> PosixFileSystem::open_existing_for_write(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return errno;
  return fd;
}

int PosixFileSystem::fchown(int fd, uid_t user, gid_t group) {
  return ::fchown(fd, user, group) == 0 ? 0 : errno;
}

int PosixFileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

int PosixFileSystem::write(int fd, std::string_view data) {
  // A call may take less than offered: of 10 bytes with 4 taken, the next turn offers the last 6.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before a byte was taken, so the same bytes go again.
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int PosixFileSystem::ftruncate(int fd, off_t length) {
  return ::ftruncate(fd, length) == 0 ? 0 : errno;
}

int PosixFileSystem::fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int PosixFileSystem::close(UniqueFd file) { return file.close(); }

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void PosixFileSystem::unlink(const std::string& path) { ::unlink(path.c_str()); }

void PosixFileSystem::sync_directory(const std::string& directory) {
  // O_DIRECTORY makes the open fail on anything but a directory.
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

FileSystem& posix_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace bidwatch
