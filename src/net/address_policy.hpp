#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace bidwatch {

// An IPv4 or IPv6 address. An IPv4 address is held in its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so that both spellings of it are the same value.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Dotted IPv4 or textual IPv6 ("127.0.0.1", "::ffff:10.0.0.1", "fe80::1"); no value for
// anything else (names, ports, brackets, zones).
[[nodiscard]] std::optional<IpAddress> parse_ip_address(std::string_view text);

// The address of an AF_INET or AF_INET6 socket address of `length` bytes; no value for
// other families or a length too short for the family.
[[nodiscard]] std::optional<IpAddress> ip_address_of(const sockaddr* address, std::size_t length);

// IPv4 addresses (mapped ones included) dotted, the others in IPv6's shortest text.
[[nodiscard]] std::string to_string(const IpAddress& address);

// What makes `address` one that is not reachable on the public internet, as a phrase
// ("a loopback address", "a private address", ...); no value for a public address.
// IPv4 embedded in NAT64 (64:ff9b::/96) and 6to4 (2002::/16) addresses is judged as IPv4.
[[nodiscard]] std::optional<std::string_view> non_public_kind(const IpAddress& address);

[[nodiscard]] inline bool is_public(const IpAddress& address) { return !non_public_kind(address); }

// 127.0.0.0/8 (mapped ones included) and ::1: the machine itself.
[[nodiscard]] bool is_loopback(const IpAddress& address);

// Scheme, host and port of an address, as the HTTP client reads them: scheme and host in
// small letters, the scheme's default port when none is given.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute http or https address; no value for anything else.
[[nodiscard]] std::optional<Origin> origin_of(const std::string& url);

// Which addresses a fetch may connect to: public ones; every address of `allowed_origin`
// (the configured marketplace, which may live on a private network); with
// `allow_private_addresses`, every address at all.
struct AddressPolicy {
  std::optional<Origin> allowed_origin;
  bool allow_private_addresses = false;

  // Every address allowed.
  [[nodiscard]] static AddressPolicy open() { return {std::nullopt, true}; }

  // Why a connection to `address` for a request to `hop` (the origin of the address being
  // fetched at that moment) is refused, as one phrase ("refused to connect to 127.0.0.1,
  // a loopback address"); no value when it is allowed.
  [[nodiscard]] std::optional<std::string> refusal(const IpAddress& address,
                                                   const std::optional<Origin>& hop) const;

  friend bool operator==(const AddressPolicy&, const AddressPolicy&) = default;
};

}  // namespace bidwatch
