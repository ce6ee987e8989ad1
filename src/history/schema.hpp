#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/status.hpp"
#include "history/sqlite.hpp"

namespace bidwatch {

// The steps from an empty database to this build's schema: step i (from 0) takes a database
// of `user_version` i to i + 1. A new schema version is one more entry at the end.
[[nodiscard]] std::span<const std::string_view> history_migrations();

// The database's `user_version`; no value when it cannot be read (not a database).
[[nodiscard]] Result<int, std::string> schema_version(Database& db);

// Brings `db` forward from its `user_version` through the steps after it, each step with
// its new version in one transaction, so that a failed step leaves the version before it.
// The error is one line: a version newer than `steps` knows, or the step that failed and why.
[[nodiscard]] Status migrate(Database& db, std::span<const std::string_view> steps);

}  // namespace bidwatch
