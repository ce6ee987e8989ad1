#include "main/accounts_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "query/base/console.hpp"
#include "query/base/os_error.hpp"
#include "query/base/unique_fd.hpp"
#include "query/records/json_reader.hpp"
#include "query/records/json_writer.hpp"

namespace bidwatch {
namespace {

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

Result<AccountMap, ReadFailure> read_accounts_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ReadFailure{ReadFailure::Kind::open, describe_os_error(errno)};
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      return ReadFailure{ReadFailure::Kind::decode, os_error_text(error_number) + " (os error " +
                                                        std::to_string(error_number) + ")"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto accounts = read_account_map(text);
  if (!accounts) return ReadFailure{ReadFailure::Kind::decode, accounts.error().describe()};
  return std::move(accounts).value();
}

std::optional<std::string> write_accounts_file(const StoreMap& accounts, const std::string& path,
                                               FileSystem& files) {
  const std::string text = encode_accounts_file(accounts);
  const std::string temporary = path + ".tmp";
  auto fail = [&](const std::string& what, int error_number) {
    std::string reason = what + ": " + os_error_text(error_number);
    files.unlink(temporary);
    return reason;
  };
  auto opened = files.open_for_write(temporary);
  if (!opened) return temporary + ": " + os_error_text(opened.error());
  UniqueFd fd = std::move(opened).value();
  if (int error_number = files.write(fd.get(), text)) return fail(temporary, error_number);
  if (int error_number = files.fsync(fd.get())) return fail(temporary, error_number);
  if (int error_number = files.close(std::move(fd))) return fail(temporary, error_number);
  if (int error_number = files.rename(temporary, path)) return fail(path, error_number);
  // The rename is durable only once the directory entry is on disk too.
  files.sync_directory(directory_of(path));
  return std::nullopt;
}

void write_store_file(const AccountStore& store, const std::string& path, FileSystem& files) {
  StoreSnapshot snapshot = store.snapshot();
  if (auto failure = write_accounts_file(*snapshot, path, files)) {
    print_line("Writing accounts file failed. " + *failure);
  }
}

}  // namespace bidwatch
