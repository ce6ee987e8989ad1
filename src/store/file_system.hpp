#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace bidwatch {

// The file operations that write a file safely, behind an interface so that a test can
// make any one of them fail. Error numbers are errno values; 0 means success.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What the symbolic link at `path` points to, as stored in it: the text or the error
  // number (EINVAL when `path` is no link, ENOENT when it is missing).
  virtual Result<std::string, int> read_link(const std::string& path) = 0;
  // The status of the file at `path`, links followed: stat(2)'s or the error number.
  virtual Result<struct stat, int> status(const std::string& path) = 0;
  // A new or emptied file at `path`, open for writing.
  virtual Result<UniqueFd, int> open_for_write(const std::string& path) = 0;
  // The file at `path` open for writing as it is: neither created nor emptied.
  virtual Result<UniqueFd, int> open_existing_for_write(const std::string& path) = 0;
  // Gives the file open at `fd` the owner `user` and the group `group`: 0 or the error number.
  virtual int fchown(int fd, uid_t user, gid_t group) = 0;
  // Gives the file open at `fd` the permission bits `mode`: 0 or the error number.
  virtual int fchmod(int fd, mode_t mode) = 0;
  // Writes all of `data` to `fd`: 0 or the error number.
  virtual int write(int fd, std::string_view data) = 0;
  // Cuts or extends the file open at `fd` to `length` bytes: 0 or the error number.
  virtual int ftruncate(int fd, off_t length) = 0;
  // Puts the content of `fd` on the disk: 0 or the error number.
  virtual int fsync(int fd) = 0;
  // Closes `file`: 0 or the error number close(2) reported.
  virtual int close(UniqueFd file) = 0;
  // Moves `from` over `to` in one step: 0 or the error number.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Removes `path` if it can; a file that stays is no error worth reporting.
  virtual void unlink(const std::string& path) = 0;
  // Puts the entries of `directory` on the disk, as far as it can.
  virtual void sync_directory(const std::string& directory) = 0;
};

// The operating system's calls, one each (write repeats until all is written).
class PosixFileSystem : public FileSystem {
 public:
  Result<std::string, int> read_link(const std::string& path) override;
  Result<struct stat, int> status(const std::string& path) override;
  Result<UniqueFd, int> open_for_write(const std::string& path) override;
  Result<UniqueFd, int> open_existing_for_write(const std::string& path) override;
  int fchown(int fd, uid_t user, gid_t group) override;
  int fchmod(int fd, mode_t mode) override;
  int write(int fd, std::string_view data) override;
  int ftruncate(int fd, off_t length) override;
  int fsync(int fd) override;
  int close(UniqueFd file) override;
  int rename(const std::string& from, const std::string& to) override;
  void unlink(const std::string& path) override;
  void sync_directory(const std::string& directory) override;
};

// The program's one PosixFileSystem.
[[nodiscard]] FileSystem& posix_file_system();

}  // namespace bidwatch
