#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bidwatch {

// The forms of the values settings take, and how a value is shown in a line.

// Why a value is not a password hash bidwatch takes.
inline constexpr std::string_view k_expected_hash =
    "expected an Argon2id hash as `bidwatch hash-password` prints it ($argon2id$...)";

// `text` as a whole number from `low` to `high`; no value for anything else.
[[nodiscard]] std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t low,
                                                        std::uint64_t high);

// Whether `text` is an IPv4 or IPv6 address as inet_pton reads it.
[[nodiscard]] bool is_ip_address(const std::string& text);

// Scheme and host of a plain http:// or https:// address, without a trailing solidus; no
// value for anything else.
[[nodiscard]] std::optional<std::string> web_base(std::string text);

// Whether `text` holds a C0 control or DEL.
[[nodiscard]] bool has_control(std::string_view text);

// The scheme and host of a mail server's address.
struct SmtpAddress {
  std::string scheme;  // smtp or smtps
  std::string host;    // an IPv6 address without its brackets
};

// "smtp://host[:port][/]" or "smtps://...", the host a name, an IPv4 address or an IPv6
// address in brackets; nothing else (no user, password, path or query).
[[nodiscard]] std::optional<SmtpAddress> smtp_address(std::string_view text);

// Whether `host` is this machine: localhost or a loopback address.
[[nodiscard]] bool is_loopback_host(const std::string& host);

// `text` with its control characters (C0, DEL and C1 encoded in UTF-8) escaped as JSON
// escapes them, so that a line showing a value from outside stays one line and cannot steer
// the terminal. With `in_quotes` also `"` and `\`, so that a quoted value reads back
// unambiguously.
[[nodiscard]] std::string escaped(std::string_view text, bool in_quotes = false);

}  // namespace bidwatch
