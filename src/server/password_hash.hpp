#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bidwatch {

// Sets libsodium up (its random source among it); false when that fails. Called before any
// thread uses it; calling it again does nothing.
[[nodiscard]] bool init_password_hashing();

// What a new hash costs to make, and each check against it again.
enum class HashCost {
  interactive,  // libsodium's interactive limits: 64 MiB and some tens of ms
  lowest,       // its minimum, for tests only
};

// An Argon2id hash of `password` in libsodium's string form ("$argon2id$v=19$..."), with a
// salt of its own; no value when the memory it needs cannot be had.
[[nodiscard]] std::optional<std::string> hash_password(std::string_view password, HashCost cost);

// Whether `password` is the one `hash` was made from, in time that does not depend on
// where the two differ. False for a hash that is not a valid Argon2id string.
[[nodiscard]] bool verify_password(const std::string& hash, std::string_view password);

// Whether `text` is a whole Argon2id hash string as hash_password() makes it: its
// parameters, salt and hash all readable.
[[nodiscard]] bool is_argon2id_hash(std::string_view text);

// Overwrites the bytes of `text` in a way the compiler keeps, then empties it.
void wipe(std::string& text);

}  // namespace bidwatch
