#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "base/status.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace bidwatch {

class Statement;

// An open SQLite connection, closed (its statements first) when the object goes. A
// connection is used by one thread at a time; SQLite's own locks are left out.
class Database {
 public:
  enum class Access { read_write, read_only };

  // Opens the database file at `path`: `read_write` creates it when it is missing,
  // `read_only` never writes it. Waits up to `busy_limit_ms` for another connection's lock.
  // The error is SQLite's message.
  static Result<Database, std::string> open(const std::string& path, Access access,
                                            int busy_limit_ms = 2000);

  // Prepares one statement; SQL text never holds data, which is bound to its parameters.
  [[nodiscard]] Result<Statement, std::string> prepare(std::string_view sql);

  // Runs every statement of `sql` in turn, none with parameters (schema steps, pragmas);
  // the error names the first that failed.
  [[nodiscard]] Status run_script(std::string_view sql);

  // Copies the whole main database into `target`'s with SQLite's online backup, in one step:
  // one read transaction here (the one open on this connection, if any), so the copy is the
  // database of one moment while other connections go on writing. The error is SQLite's.
  [[nodiscard]] Status copy_into(Database& target);

  // Whether the main database was opened for reading only (a file the process may not write).
  [[nodiscard]] bool read_only() const;

  // The rowid of the last row this connection inserted.
  [[nodiscard]] std::int64_t last_insert_rowid() const;

  // SQLite's message about the last failure on this connection.
  [[nodiscard]] std::string error_message() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Close> db_;
};

// A prepared statement of a Database, finalized when the object goes; it must not outlive
// its connection. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  // What one step brought.
  enum class Step { row, done, failed };

  // Resets the statement and binds `values` to parameters 1, 2, ...: integers, floating
  // point numbers, text, std::nullopt as NULL, std::optional of any of them.
  template <class... Values>
  Statement& bind_all(const Values&... values) {
    unbind();
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Resets the statement and clears its parameters, for values then bound one at a time
  // (a walk over a table of members) with bind_at.
  Statement& unbind() {
    reset();
    clear_bindings();
    return *this;
  }
  // Binds `value`, any type bind_all takes, to parameter `index`.
  template <class Value>
  Statement& bind_at(int index, const Value& value) {
    bind(index, value);
    return *this;
  }

  // The next row; `failed` also when a value could not be bound.
  [[nodiscard]] Step step();
  // Ends a run of steps before its end, so that the statement holds on to nothing it read.
  void reset();
  // Steps to the end, for statements that give no rows; false on failure.
  [[nodiscard]] bool run();

  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] double real(int column) const;
  [[nodiscard]] std::string text(int column) const;

 private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

  void clear_bindings();
  void bind(int index, std::nullopt_t);
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view value);
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, bool value) { bind(index, std::int64_t{value ? 1 : 0}); }
  void bind(int index, float value) { bind(index, static_cast<double>(value)); }
  template <class Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> &&
           !std::is_same_v<Integer, std::int64_t>) void bind(int index, Integer value) {
    bind(index, static_cast<std::int64_t>(value));
  }
  template <class Value>
  void bind(int index, const std::optional<Value>& value) {
    if (value) {
      bind(index, *value);
    } else {
      bind(index, std::nullopt);
    }
  }
  void note(int code);

  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  bool bind_failed_ = false;
};

// Steps `statement` (of `db`) through its rows, each to `add`; the error is SQLite's.
template <class Add>
Status each_row(Database& db, Statement& statement, Add add) {
  for (;;) {
    const Statement::Step step = statement.step();
    if (step == Statement::Step::failed) return Status::error(db.error_message());
    if (step == Statement::Step::done) return {};
    add(statement);
  }
}

// BEGIN IMMEDIATE on a connection until commit(); rolled back when the object goes first.
class Transaction {
 public:
  // The error is SQLite's message; no transaction is open then.
  static Result<Transaction, std::string> begin(Database& db);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Makes the changes durable (as `synchronous` says); on failure they are rolled back.
  [[nodiscard]] Status commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}

  Database* db_;  // none once committed or rolled back
};

}  // namespace bidwatch
