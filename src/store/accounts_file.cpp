#include "store/accounts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "base/console.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace bidwatch {
namespace {

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Links followed before giving up, the kernel's own limit within one path.
constexpr int k_max_links = 40;

// Where a link at `link` that holds `target` points: a relative target is read from the
// link's directory.
std::string link_destination(const std::string& link, const std::string& target) {
  auto slash = link.rfind('/');
  if (target.starts_with('/') || slash == std::string::npos) return target;
  return link.substr(0, slash + 1) + target;
}

// The file `path` names once its symbolic links are followed, so that the link stays a
// link and its target is what gets replaced. A missing file ends the chain like a plain
// one; ELOOP for a chain too long.
Result<std::string, int> final_target(const std::string& path, FileSystem& files) {
  std::string current = path;
  for (int links = 0; links <= k_max_links; ++links) {
    auto target = files.read_link(current);
    // No link, or none that can be read: opening the file reports what is wrong with it.
    if (!target) return current;
    current = link_destination(current, *target);
  }
  return ELOOP;
}

// The files rewritten in place for the rest of the process. What defeats the rename (a
// file bind-mounted on its own, a directory the service may not write) lasts as long as
// the set-up does, so the rename is not tried again: it would write the whole text twice
// every cycle for nothing. A restart tries it afresh.
class InPlaceFiles {
 public:
  bool contains(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
  }
  // Adds `path`: true the first time.
  bool add(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.insert(path).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

InPlaceFiles& in_place_files() {
  static InPlaceFiles files;
  return files;
}

// Why replacing the file failed, as reported, and when rewriting it in place can stand in
// for the rename, why it cannot be replaced (empty otherwise).
struct ReplaceFailure {
  std::string report;
  std::string in_place_reason;
};

// The temporary cannot be created in the directory, though the file may be writable.
bool directory_refuses(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// The rename is refused for where the file lives (a mount point of its own), not for
// what is written.
bool rename_refused(int error_number) {
  return error_number == EBUSY || error_number == EXDEV || error_number == EPERM;
}

// Gives the file open at `fd` the owner, group and mode of the regular file at `path`, so
// that replacing it opens it to nobody new; nothing for a new file. Owner and group stay
// where permitted: a service that is not root may not give a file away (EPERM), nor set
// ids its user namespace does not map (EINVAL). 0 or the error number.
int keep_permissions(int fd, const std::string& path, FileSystem& files) {
  auto old = files.status(path);
  if (!old || !S_ISREG(old->st_mode)) return 0;
  // The owner first: changing it clears the set-user-ID and set-group-ID bits.
  int owner_error = files.fchown(fd, old->st_uid, old->st_gid);
  if (owner_error != 0 && owner_error != EPERM && owner_error != EINVAL) return owner_error;
  return files.fchmod(fd, old->st_mode & 07777);
}

// Replaces the file at `path` with `text` through a temporary beside it and a rename. On
// failure the temporary is removed.
std::optional<ReplaceFailure> replace_file(const std::string& text, const std::string& path,
                                           FileSystem& files) {
  const std::string temporary = path + ".tmp";
  auto fail = [&](const std::string& what, int error_number, std::string in_place_reason = {}) {
    files.unlink(temporary);
    return ReplaceFailure{what + ": " + os_error_text(error_number), std::move(in_place_reason)};
  };
  auto opened = files.open_for_write(temporary);
  if (!opened) {
    const int error_number = opened.error();
    const std::string report = temporary + ": " + os_error_text(error_number);
    if (!directory_refuses(error_number)) return ReplaceFailure{report, {}};
    return ReplaceFailure{report,
                          temporary + " cannot be created (" + os_error_text(error_number) + ")"};
  }
  UniqueFd fd = std::move(opened).value();
  if (int error_number = keep_permissions(fd.get(), path, files)) {
    return fail(temporary, error_number);
  }
  if (int error_number = files.write(fd.get(), text)) return fail(temporary, error_number);
  if (int error_number = files.fsync(fd.get())) return fail(temporary, error_number);
  if (int error_number = files.close(std::move(fd))) return fail(temporary, error_number);
  if (int error_number = files.rename(temporary, path)) {
    if (!rename_refused(error_number)) return fail(path, error_number);
    return fail(path, error_number,
                temporary + " cannot be renamed over it (" + os_error_text(error_number) + ")");
  }
  // The rename is durable only once the directory entry is on disk too.
  files.sync_directory(directory_of(path));
  return std::nullopt;
}

// Writes `text` over the file at `path`, open at `fd`, and cuts it to that length. Writing
// over the old content rather than emptying the file first reuses its blocks, so a full
// disk can stop only the part beyond the old length.
Status rewrite_in_place(const std::string& text, const std::string& path, UniqueFd fd,
                        FileSystem& files) {
  auto fail = [&](int error_number) {
    return Status::error(path + ": " + os_error_text(error_number));
  };
  if (int error_number = files.write(fd.get(), text)) return fail(error_number);
  if (int error_number = files.ftruncate(fd.get(), static_cast<off_t>(text.size()))) {
    return fail(error_number);
  }
  if (int error_number = files.fsync(fd.get())) return fail(error_number);
  if (int error_number = files.close(std::move(fd))) return fail(error_number);
  return {};
}

// Room past the size the file had when opened: the read that finds its end needs some, and a
// file that grew meanwhile mostly fits.
constexpr std::size_t k_spare_room = std::size_t{64} * 1024;

// The size of the regular file open at `fd`; 0 for anything else (a pipe, a file of /proc).
std::size_t size_when_opened(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return 0;
  return static_cast<std::size_t>(status.st_size);
}

// Everything read from `fd` until its end, straight into a string sized for the file up
// front, so that a large file takes a few reads and no regrowth; the string grows only for
// what the file gained since it was opened. The error number of a failed read.
Result<std::string, int> read_to_end(int fd) {
  std::string text(size_when_opened(fd) + k_spare_room, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() + text.size() / 2);
    ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return text;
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
  auto text = read_to_end(fd.get());
  if (!text) {
    const int error_number = text.error();
    return ReadFailure{ReadFailure::Kind::decode, os_error_text(error_number) + " (os error " +
                                                      std::to_string(error_number) + ")"};
  }
  auto accounts = read_account_map(*text);
  if (!accounts) return ReadFailure{ReadFailure::Kind::decode, accounts.error().describe()};
  return std::move(accounts).value();
}

namespace {

// write_accounts_file() of the accounts encoded as `text`.
Status write_accounts_text(const std::string& text, const std::string& path, FileSystem& files) {
  auto target = final_target(path, files);
  if (!target) return Status::error(path + ": " + os_error_text(target.error()));
  if (in_place_files().contains(*target)) {
    auto opened = files.open_existing_for_write(*target);
    if (!opened) return Status::error(*target + ": " + os_error_text(opened.error()));
    return rewrite_in_place(text, *target, std::move(opened).value(), files);
  }
  auto failure = replace_file(text, *target, files);
  if (!failure) return {};
  if (failure->in_place_reason.empty()) return Status::error(failure->report);
  auto opened = files.open_existing_for_write(*target);
  // Neither way can write the file: the rename's failure is the one to report.
  if (!opened) return Status::error(failure->report);
  if (in_place_files().add(*target)) {
    print_line("Writing " + *target + " in place, as " + failure->in_place_reason +
                   "; a crash while writing can leave it incomplete.",
               Priority::warning);
  }
  return rewrite_in_place(text, *target, std::move(opened).value(), files);
}

}  // namespace

Status write_accounts_file(const StoreMap& accounts, const std::string& path, FileSystem& files) {
  return write_accounts_text(encode_accounts_file(accounts), path, files);
}

StoreFileWrite write_store_file_silently(const AccountStore& store, const std::string& path,
                                         FileSystem& files) {
  StoreSnapshot snapshot = store.snapshot();
  const std::string text = encode_accounts_file(*snapshot);
  Status written = write_accounts_text(text, path, files);
  return {.outcome = {.ok = written.ok(), .bytes = text.size()}, .error = written.message()};
}

FileWriteOutcome write_store_file(const AccountStore& store, const std::string& path,
                                  FileSystem& files) {
  StoreFileWrite written = write_store_file_silently(store, path, files);
  if (!written.outcome.ok) {
    print_line("Writing accounts file failed. " + written.error, Priority::error);
  }
  return written.outcome;
}

}  // namespace bidwatch
