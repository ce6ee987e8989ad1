#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bidwatch {

// A token that admits a calendar app to one account's feed, as it is made: the token itself,
// which goes to the user once, and the hash, which is all that is kept.
struct MadeCalendarToken {
  std::string token;  // 32 lowercase hex digits: 128 random bits
  std::string hash;   // calendar_token_hash(token)
};

// A new token from libsodium's random source; no value when libsodium cannot be set up.
[[nodiscard]] std::optional<MadeCalendarToken> make_calendar_token();

// The hash a token is kept as: BLAKE2b-256 of its text, in lowercase hex. A token of 128
// random bits needs no salt and no slow hash: there is nothing to guess from the hash.
[[nodiscard]] std::string calendar_token_hash(std::string_view token);

// Whether `presented` is the token `kept_hash` was made from, in time that does not depend
// on where the hashes differ. False for an empty `kept_hash`.
[[nodiscard]] bool calendar_token_matches(std::string_view presented, std::string_view kept_hash);

}  // namespace bidwatch
