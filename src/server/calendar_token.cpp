/*
 * Makes the tokens of calendar feeds and checks those presented. Making one draws random bytes,
 * writes them as hex and hashes that text; checking hashes the presented text the same way and
 * compares the two hex digests, so the kept hash is enough.
 */
#include "server/calendar_token.hpp"

#include <sodium.h>

#include <array>

#include "server/password_hash.hpp"

namespace bidwatch {
namespace {

constexpr std::size_t k_token_bytes = 16;

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex writes a terminating zero too and needs room for it: 16 bytes take 33
  // characters, of which 32 stay.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();  // the terminating zero
  return hex;
}

}  // namespace

std::optional<MadeCalendarToken> make_calendar_token() {
  if (!init_password_hashing()) return std::nullopt;
  std::array<unsigned char, k_token_bytes> random{};
  randombytes_buf(random.data(), random.size());
  MadeCalendarToken made;
  made.token = hex_of(random.data(), random.size());
  sodium_memzero(random.data(), random.size());
  // The hash covers the 32 hex characters, not the 16 raw bytes, because that text is what gets
  // presented later.
  made.hash = calendar_token_hash(made.token);
  return made;
}

std::string calendar_token_hash(std::string_view token) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return hex_of(digest.data(), digest.size());
}

bool calendar_token_matches(std::string_view presented, std::string_view kept_hash) {
  const std::string hash = calendar_token_hash(presented);
  // Both are hex of one digest length; a kept hash of another length matches nothing.
  if (kept_hash.size() != hash.size()) return false;
  return sodium_memcmp(hash.data(), kept_hash.data(), hash.size()) == 0;
}

}  // namespace bidwatch
