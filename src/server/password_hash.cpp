#include "server/password_hash.hpp"

#include <sodium.h>

namespace bidwatch {
namespace {

// The sizes libsodium writes: a 16-byte salt and a 32-byte hash, in unpadded base64.
constexpr std::size_t k_salt_characters = 22;
constexpr std::size_t k_hash_characters = 43;

struct Limits {
  unsigned long long ops;
  std::size_t memory;
};

Limits limits_of(HashCost cost) {
  if (cost == HashCost::lowest) return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

}  // namespace

bool init_password_hashing() { return sodium_init() >= 0; }

std::optional<std::string> hash_password(std::string_view password, HashCost cost) {
  Limits limits = limits_of(cost);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), limits.ops, limits.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool verify_password(const std::string& hash, std::string_view password) {
  if (!is_argon2id_hash(hash)) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool is_argon2id_hash(std::string_view text) {
  // The parser reads a C string of at most crypto_pwhash_STRBYTES bytes, the zero included.
  if (text.size() >= crypto_pwhash_STRBYTES) return false;
  if (!text.starts_with(crypto_pwhash_argon2id_STRPREFIX)) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  // The parser takes a hash or salt of any length, one cut short in copying among them.
  std::size_t hash_start = text.rfind('$');
  std::size_t salt_start = text.rfind('$', hash_start - 1);
  if (text.size() - hash_start - 1 != k_hash_characters ||
      hash_start - salt_start - 1 != k_salt_characters) {
    return false;
  }
  char copy[crypto_pwhash_STRBYTES] = {};
  text.copy(copy, text.size());
  return crypto_pwhash_argon2id_str_needs_rehash(copy, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                 crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace bidwatch
