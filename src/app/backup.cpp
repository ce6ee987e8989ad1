#include "app/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "history/schema.hpp"
#include "history/sqlite.hpp"
#include "records/json_reader.hpp"

namespace bidwatch {
namespace {

// The copies' names in a backup's folder: those of the service's files.
constexpr const char* k_database_name = "bidwatch.db";
constexpr const char* k_accounts_name = "accounts.json";
// What a copy is written as before it is renamed into place.
constexpr std::string_view k_partial = ".partial";

std::string in_folder(const std::string& folder, const char* name) { return folder + "/" + name; }

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status os_failure(const std::string& path, int error_number) {
  return Status::error(path + ": " + os_error_text(error_number));
}

bool is_regular_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The whole file at `path` into `text`, in one pass.
Status read_whole(const std::string& path, std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_failure(path, errno);
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_failure(path, errno);
    if (got == 0) return {};
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The accounts in `text` read as the service reads them at start.
Status check_accounts(const std::string& path, const std::string& text) {
  auto accounts = read_account_map(text);
  if (!accounts) return Status::error(path + ": " + accounts.error().describe());
  return {};
}

void sync_folder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// A new empty file at `path`, its owner's alone whatever the umask; one left there by an
// earlier attempt goes first.
Status create_private_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(path, errno);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return os_failure(path, errno);
  return {};
}

// Writes `text` at `path` through a file beside it renamed into place, so that `path` is
// either the old file or the whole new one.
Status write_private_file(const std::string& path, std::string_view text) {
  const std::string partial = path + std::string(k_partial);
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) return os_failure(partial, errno);
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return os_failure(partial, errno);
  auto fail = [&](int error_number) {
    ::unlink(partial.c_str());
    return os_failure(partial, error_number);
  };
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd.get(), text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(errno);
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(partial.c_str(), path.c_str()) != 0) return fail(errno);
  sync_folder(folder_of(path));
  return {};
}

// The write-ahead log and shared memory of a database at `path`: a database put in its place
// must not meet those of the one before.
Status remove_companions(const std::string& path) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT) return os_failure(companion, errno);
  }
  return {};
}

// Copies the database open as `source` into a new file at `path` through a file beside it.
Status copy_database(Database& source, const std::string& path) {
  const std::string partial = path + std::string(k_partial);
  if (Status made = create_private_file(partial); !made) return made;
  Status copied = [&]() -> Status {
    auto target = Database::open(partial, Database::Access::read_write);
    if (!target) return Status::error(partial + ": " + target.error());
    Status done = source.copy_into(*target);
    // A copy in rollback mode is one file alone: opening it, also for reading only, leaves
    // no -wal or -shm beside it. The service turns write-ahead logging on as it opens it.
    if (done) done = target->run_script("PRAGMA journal_mode = DELETE");
    if (!done) return Status::error(partial + ": " + done.message());
    return {};
  }();
  if (copied) copied = remove_companions(partial);
  if (copied) copied = remove_companions(path);
  if (copied && ::rename(partial.c_str(), path.c_str()) != 0) copied = os_failure(path, errno);
  if (!copied) {
    ::unlink(partial.c_str());
    (void)remove_companions(partial);
    return copied;
  }
  sync_folder(folder_of(path));
  return {};
}

Status make_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return os_failure(folder, errno);
}

// A read transaction on `db` from here on: what SQLite reads on it later is of this moment.
Status begin_reading(Database& db) {
  if (Status begun = db.run_script("BEGIN"); !begun) return begun;
  auto statement = db.prepare("SELECT count(*) FROM sqlite_schema");
  if (!statement) return Status::error(statement.error());
  if (statement->step() != Statement::Step::row) return Status::error(db.error_message());
  return {};
}

// Checks the database copy at `path`, named `path` in the error: SQLite's integrity check,
// and a schema this build knows how to use.
Status check_database(const std::string& at, const std::string& path) {
  auto db = Database::open(at, Database::Access::read_write);
  if (!db) return Status::error(path + ": " + db.error());
  auto version = schema_version(*db);
  if (!version) return Status::error(path + ": " + version.error());
  const auto known = static_cast<int>(history_migrations().size());
  if (*version > known) {
    return Status::error(path + ": schema version " + std::to_string(*version) +
                         " is newer than this build's " + std::to_string(known));
  }
  auto check = db->prepare("PRAGMA integrity_check");
  if (!check) return Status::error(path + ": " + check.error());
  if (check->step() != Statement::Step::row)
    return Status::error(path + ": " + db->error_message());
  if (const std::string verdict = check->text(0); verdict != "ok") {
    return Status::error(path + ": integrity check: " + verdict);
  }
  return {};
}

// Whether another process has the database at `path` open: the service, as long as it
// runs, keeps connections whose locks forbid leaving write-ahead logging, so that change
// waits out the busy time and fails. A database nobody holds is left in rollback mode with
// its log folded in, which the service turns back on its next start.
Status check_unused(const std::string& path) {
  if (!is_regular_file(path)) return {};
  auto db = Database::open(path, Database::Access::read_write, 500);
  if (!db) return Status::error(path + ": " + db.error());
  auto mode = db->prepare("PRAGMA journal_mode = DELETE");
  if (!mode) return Status::error(path + ": " + mode.error());
  if (mode->step() != Statement::Step::row || mode->text(0) != "delete") {
    return Status::error(path + " is in use: stop the service first");
  }
  return {};
}

}  // namespace

Status back_up(const BackupFiles& files, const std::string& folder) {
  if (!is_regular_file(files.database)) return Status::error(files.database + ": no such file");
  if (Status made = make_folder(folder); !made) return made;
  // Writable, though only read: the last connection to close folds the write-ahead log in
  // and removes it with the shared memory, which one for reading only would leave behind.
  auto source = Database::open(files.database, Database::Access::read_write);
  if (!source) return Status::error(files.database + ": " + source.error());
  if (Status begun = begin_reading(*source); !begun) {
    return Status::error(files.database + ": " + begun.message());
  }
  // Read while the database's moment is held: the two copies are as close as the two files
  // allow. The service renames a whole new accounts file into place, so one read sees one.
  std::string accounts;
  if (Status read = read_whole(files.accounts, accounts); !read) return read;
  if (Status parsed = check_accounts(files.accounts, accounts); !parsed) return parsed;
  if (Status copied = copy_database(*source, in_folder(folder, k_database_name)); !copied) {
    return copied;
  }
  (void)source->run_script("COMMIT");
  return write_private_file(in_folder(folder, k_accounts_name), accounts);
}

Status restore(const BackupFiles& files, const std::string& folder) {
  const std::string database_copy = in_folder(folder, k_database_name);
  const std::string accounts_copy = in_folder(folder, k_accounts_name);
  for (const std::string& copy : {database_copy, accounts_copy}) {
    if (!is_regular_file(copy)) return Status::error(copy + ": no such file");
  }
  std::string accounts;
  if (Status read = read_whole(accounts_copy, accounts); !read) return read;
  if (Status parsed = check_accounts(accounts_copy, accounts); !parsed) return parsed;
  if (Status unused = check_unused(files.database); !unused) return unused;

  // The copy is checked where it is going, so that the backup's folder is only read.
  const std::string incoming = files.database + ".restoring";
  auto copied = [&]() -> Status {
    auto source = Database::open(database_copy, Database::Access::read_only);
    if (!source) return Status::error(database_copy + ": " + source.error());
    return copy_database(*source, incoming);
  }();
  if (copied) copied = check_database(incoming, database_copy);
  if (copied) copied = remove_companions(incoming);
  if (copied) copied = remove_companions(files.database);
  if (copied && ::rename(incoming.c_str(), files.database.c_str()) != 0) {
    copied = os_failure(files.database, errno);
  }
  if (!copied) {
    ::unlink(incoming.c_str());
    (void)remove_companions(incoming);
    return copied;
  }
  sync_folder(folder_of(files.database));
  return write_private_file(files.accounts, accounts);
}

}  // namespace bidwatch
