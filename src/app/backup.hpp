#pragma once

#include <string>

#include "base/status.hpp"

namespace bidwatch {

// Where the service of a working directory keeps what a backup holds.
struct BackupFiles {
  std::string database;  // bidwatch.db
  std::string accounts;  // accounts.json
};

// Writes into `folder` (made, its owner's alone, when missing) a copy of `files.database`
// taken with SQLite's online backup and a copy of `files.accounts`, both under their own
// names and readable by their owner only. The service may run meanwhile: the copy of the
// database is of one read transaction, and the accounts file is read once, whole, while that
// transaction is open; each copy is written beside its name and renamed into place. The error
// is one line why, and no copy of that backup is left half written.
[[nodiscard]] Status back_up(const BackupFiles& files, const std::string& folder);

// Puts the copies a backup wrote into `folder` back in place of `files`, while the service is
// stopped. Refused, with nothing changed, when the folder lacks either file, its database
// does not pass SQLite's integrity check or has a schema newer than this build's, its
// accounts file does not read, or `files.database` is held open by another process (the
// running service). The error is one line why.
[[nodiscard]] Status restore(const BackupFiles& files, const std::string& folder);

}  // namespace bidwatch
