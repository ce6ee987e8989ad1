#include "history/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <climits>
#include <utility>

#include "base/unique_fd.hpp"

namespace bidwatch {

// The _v2 form accepts a connection that still has statements and puts off the real close until
// the last is finalized; sqlite3_close would refuse and leave it open.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Result<Database, std::string> Database::open(const std::string& path, Access access,
                                             int busy_limit_ms) {
  const int flags = (access == Access::read_only ? SQLITE_OPEN_READONLY
                                                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  // A new database holds alert channels' tokens: only its owner may read it, whatever the
  // umask. SQLite gives its -wal and -shm files the same mode. An existing file keeps its,
  // and is never opened here: closing any descriptor of it would drop every POSIX lock this
  // process holds on it, those of its other connections too, and an outside sqlite3 would
  // then take the file for unused and delete the write-ahead log under them.
  if (access == Access::read_write) {
    static_cast<void>(UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)));
  }
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);  // closed on every way out, also when opening failed
  if (code != SQLITE_OK) {
    return std::string(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_limit_ms);
  return db;
}

Result<Statement, std::string> Database::prepare(std::string_view sql) {
  // The length goes to SQLite as an int. A larger size could turn negative, which SQLite takes as
  // "read up to the first NUL", and a view need not have one.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::string("statement too long");
  sqlite3_stmt* raw = nullptr;
  const int code =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (code != SQLITE_OK) return error_message();
  return statement;
}

Status Database::run_script(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int code =
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement statement(raw);
    if (code != SQLITE_OK) return Status::error(error_message());
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (raw == nullptr) continue;  // blanks or a comment
    if (!statement.run()) return Status::error(error_message());
  }
  return {};
}

Status Database::copy_into(Database& target) {
  sqlite3_backup* backup = sqlite3_backup_init(target.db_.get(), "main", db_.get(), "main");
  if (backup == nullptr) return Status::error(target.error_message());
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) {
    return Status::error(stepped == SQLITE_OK ? "the copy stopped before its end"
                                              : sqlite3_errstr(stepped));
  }
  if (finished != SQLITE_OK) return Status::error(target.error_message());
  return {};
}

bool Database::read_only() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::string Database::error_message() const { return sqlite3_errmsg(db_.get()); }

// A later bind that succeeds does not clear the flag; only clear_bindings() does.
void Statement::note(int code) {
  if (code != SQLITE_OK) bind_failed_ = true;
}

// Bound values survive a reset. SQLite refuses to bind while a run is under way, so bind_all()
// resets first. The code returned here only repeats the last step's failure.
void Statement::reset() { sqlite3_reset(statement_.get()); }

void Statement::clear_bindings() {
  sqlite3_clear_bindings(statement_.get());
  bind_failed_ = false;
}

void Statement::bind(int index, std::nullopt_t) {
  note(sqlite3_bind_null(statement_.get(), index));
}

void Statement::bind(int index, std::int64_t value) {
  note(sqlite3_bind_int64(statement_.get(), index, value));
}

void Statement::bind(int index, double value) {
  note(sqlite3_bind_double(statement_.get(), index, value));
}

void Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the text, so the caller's string may go at once.
  note(sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                           SQLITE_UTF8));
}

Statement::Step Statement::step() {
  // Running anyway would use NULL for the parameter that could not be bound.
  if (bind_failed_) return Step::failed;
  switch (sqlite3_step(statement_.get())) {
    case SQLITE_ROW:
      return Step::row;
    case SQLITE_DONE:
      return Step::done;
    default:
      return Step::failed;
  }
}

bool Statement::run() {
  for (;;) {
    const Step step_result = step();
    if (step_result != Step::row) return step_result == Step::done;
  }
}

// The getters give 0 or an empty string for NULL, so only this tells them apart. Ask before
// reading the value: SQLite leaves the type undefined after a conversion.
bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double Statement::real(int column) const { return sqlite3_column_double(statement_.get(), column); }

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_.get(), column);
  // Asked after the text, whose conversion to UTF-8 can change the size. Taking the size from
  // SQLite also keeps text with a NUL inside whole.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

Result<Transaction, std::string> Transaction::begin(Database& db) {
  if (Status begun = db.run_script("BEGIN IMMEDIATE"); !begun) return begun.message();
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->run_script("ROLLBACK");
}

Status Transaction::commit() {
  Database* db = std::exchange(db_, nullptr);
  Status committed = db->run_script("COMMIT");
  if (!committed) (void)db->run_script("ROLLBACK");
  return committed;
}

}  // namespace bidwatch
