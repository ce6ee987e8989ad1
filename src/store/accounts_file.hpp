#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/status.hpp"
#include "records/records.hpp"
#include "store/file_system.hpp"
#include "store/store.hpp"

namespace bidwatch {

inline constexpr const char* k_accounts_file = "accounts.json";

// Why the accounts file could not be read.
struct ReadFailure {
  enum class Kind { open, decode } kind;
  std::string report;  // the operating system's error, or the reader's message and position
};

// Reads and decodes the accounts file at `path`. Nothing is created when it is missing.
[[nodiscard]] Result<AccountMap, ReadFailure> read_accounts_file(const std::string& path);

// Writes `accounts` in the indented layout to `path`, replacing the old file atomically:
// a kill at any moment leaves the old or the new content whole. A symbolic link is followed
// to its target, which is replaced and keeps its mode (and owner and group where permitted).
// Where the file cannot be replaced (a bind mount, a directory that refuses the temporary)
// it is rewritten in place from then on, and the first time for that file one line on
// standard output says so. On failure the old file stays (unless the in-place write itself
// failed part way), the temporary is removed and the error gives the reason. Every file
// operation goes through `files`.
[[nodiscard]] Status write_accounts_file(const StoreMap& accounts, const std::string& path,
                                         FileSystem& files = posix_file_system());

// What one write of the accounts file came to.
struct FileWriteOutcome {
  bool ok = false;
  std::size_t bytes = 0;  // the length of the text written, or meant to be
};

// What write_store_file_silently() came to: the outcome, and on failure the reason.
struct StoreFileWrite {
  FileWriteOutcome outcome{};
  std::string error{};
};

// The snapshot of `store` written to `path`, taken after the call began; nothing printed.
[[nodiscard]] StoreFileWrite write_store_file_silently(const AccountStore& store,
                                                       const std::string& path,
                                                       FileSystem& files = posix_file_system());

// The snapshot of `store` written to `path`; a failure prints one line on standard output.
FileWriteOutcome write_store_file(const AccountStore& store,
                                  const std::string& path = k_accounts_file,
                                  FileSystem& files = posix_file_system());

// The indented JSON text of `accounts`, as the accounts file holds it.
[[nodiscard]] std::string encode_accounts_file(const StoreMap& accounts);

}  // namespace bidwatch
