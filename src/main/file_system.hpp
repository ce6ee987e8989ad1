#pragma once

#include <string>
#include <string_view>

#include "query/base/result.hpp"
#include "query/base/unique_fd.hpp"

namespace bidwatch {

// The file operations that replace a file safely, behind an interface so that a test can
// make any one of them fail. Error numbers are errno values; 0 means success.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A new or emptied file at `path`, open for writing.
  virtual Result<UniqueFd, int> open_for_write(const std::string& path) = 0;
  // Writes all of `data` to `fd`: 0 or the error number.
  virtual int write(int fd, std::string_view data) = 0;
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
  Result<UniqueFd, int> open_for_write(const std::string& path) override;
  int write(int fd, std::string_view data) override;
  int fsync(int fd) override;
  int close(UniqueFd file) override;
  int rename(const std::string& from, const std::string& to) override;
  void unlink(const std::string& path) override;
  void sync_directory(const std::string& directory) override;
};

// The program's one PosixFileSystem.
[[nodiscard]] FileSystem& posix_file_system();

}  // namespace bidwatch
