#include "main/accounts_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "query/base/console.hpp"
#include "query/records/json_reader.hpp"
#include "query/records/json_writer.hpp"

namespace bidwatch {
namespace {

// Closes the descriptor it owns; a moved-from one owns nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string encode_accounts_file(const StoreMap& accounts) {
  // The file changes little from one write to the next: room for the last size and a
  // bit spares the copies of a growing buffer.
  static std::atomic<std::size_t> last_size{0};
  std::string out;
  out.reserve(last_size.load(std::memory_order_relaxed) / 8 * 9);
  JsonWriter writer(JsonLayout::indented, out);
  writer.begin_map();
  for (const auto& [name, stored] : accounts) {
    writer.map_key(name);
    writer.write(*stored.account);
  }
  writer.end_map();
  last_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

std::string describe_os_error(int error_number) {
  return "error " + std::to_string(error_number) + " (" + std::string(error_class(error_number)) +
         "): " + std::strerror(error_number);
}

Result<AccountMap, ReadFailure> read_accounts_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ReadFailure{ReadFailure::Kind::open, describe_os_error(errno)};
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      return ReadFailure{ReadFailure::Kind::decode, std::string(std::strerror(error_number)) +
                                                        " (os error " +
                                                        std::to_string(error_number) + ")"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto accounts = read_account_map(text);
  if (!accounts) return ReadFailure{ReadFailure::Kind::decode, accounts.error().describe()};
  return std::move(accounts).value();
}

std::optional<std::string> write_accounts_file(const StoreMap& accounts, const std::string& path) {
  const std::string text = encode_accounts_file(accounts);
  const std::string temporary = path + ".tmp";
  auto fail = [&](const std::string& what) {
    std::string reason = what + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return reason;
  };
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return temporary + ": " + std::strerror(errno);
  if (!write_all(fd.get(), text)) return fail(temporary);
  if (::fsync(fd.get()) != 0) return fail(temporary);
  if (!fd.close()) return fail(temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(path);
  // The rename is durable only once the directory entry is on disk too.
  FileDescriptor dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return std::nullopt;
}

void write_store_file(const AccountStore& store, const std::string& path) {
  StoreSnapshot snapshot = store.snapshot();
  if (auto failure = write_accounts_file(*snapshot, path)) {
    print_line("Writing accounts file failed. " + *failure);
  }
}

}  // namespace bidwatch
