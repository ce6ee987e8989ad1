#include "main/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace bidwatch {

Result<UniqueFd, int> PosixFileSystem::open_for_write(const std::string& path) {
  // The process's umask narrows 0666 when the file is created; an existing file keeps its mode.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return errno;
  return fd;
}

int PosixFileSystem::write(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same data is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part: if 4 of 10 bytes went, the next round sends the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int PosixFileSystem::fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int PosixFileSystem::close(UniqueFd file) { return file.close(); }

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void PosixFileSystem::unlink(const std::string& path) { ::unlink(path.c_str()); }

void PosixFileSystem::sync_directory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

FileSystem& posix_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace bidwatch
