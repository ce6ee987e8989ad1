#include "net/address_policy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace bidwatch {
namespace {

constexpr const char* k_public = nullptr;
constexpr const char* k_unspecified = "an unspecified address";
constexpr const char* k_loopback = "a loopback address";
constexpr const char* k_private = "a private address";
constexpr const char* k_unique_local = "a unique-local address";
constexpr const char* k_link_local = "a link-local address";
constexpr const char* k_shared = "a shared (carrier-grade NAT) address";
constexpr const char* k_multicast = "a multicast address";
constexpr const char* k_broadcast = "the broadcast address";
constexpr const char* k_documentation = "a documentation address";
constexpr const char* k_benchmarking = "a benchmarking address";
constexpr const char* k_reserved = "a reserved address";

// One block of addresses; the longest block that holds an address decides its kind.
// IPv4 blocks are written as IPv4, their length counted in IPv4 bits.
struct Block {
  const char* first;
  int bits;
  const char* kind;  // k_public for addresses reachable on the internet
};

// After the IANA special-purpose address registries (IPv4 and IPv6), the multicast blocks,
// and the IPv6 address space, of which only 2000::/3 is handed out for global unicast.
constexpr Block k_blocks[] = {
    {"0.0.0.0", 0, k_public},
    {"0.0.0.0", 8, k_unspecified},
    {"10.0.0.0", 8, k_private},
    {"100.64.0.0", 10, k_shared},
    {"127.0.0.0", 8, k_loopback},
    {"169.254.0.0", 16, k_link_local},
    {"172.16.0.0", 12, k_private},
    {"192.0.0.0", 24, k_reserved},  // protocol assignments
    {"192.0.0.9", 32, k_public},    // PCP anycast
    {"192.0.0.10", 32, k_public},   // TURN anycast
    {"192.0.2.0", 24, k_documentation},
    {"192.88.99.0", 24, k_reserved},  // former 6to4 relay anycast
    {"192.168.0.0", 16, k_private},
    {"198.18.0.0", 15, k_benchmarking},
    {"198.51.100.0", 24, k_documentation},
    {"203.0.113.0", 24, k_documentation},
    {"224.0.0.0", 4, k_multicast},
    {"240.0.0.0", 4, k_reserved},
    {"255.255.255.255", 32, k_broadcast},

    {"::", 0, k_reserved},  // outside global unicast: discard, local translation, site-local...
    {"::", 128, k_unspecified},
    {"::1", 128, k_loopback},
    {"2000::", 3, k_public},
    {"2001::", 23, k_reserved},  // protocol assignments, Teredo among them
    {"2001:1::1", 128, k_public},
    {"2001:1::2", 128, k_public},
    {"2001:1::3", 128, k_public},
    {"2001:2::", 48, k_benchmarking},
    {"2001:3::", 32, k_public},
    {"2001:4:112::", 48, k_public},
    {"2001:20::", 28, k_public},
    {"2001:30::", 28, k_public},
    {"2001:db8::", 32, k_documentation},
    {"3fff::", 20, k_documentation},
    {"fc00::", 7, k_unique_local},
    {"fe80::", 10, k_link_local},
    {"ff00::", 8, k_multicast},
};

// IPv6 blocks that carry an IPv4 address and reach whatever that address reaches.
struct Embedding {
  const char* first;
  int bits;
  std::size_t ipv4_at;  // the byte where the IPv4 address starts
};
constexpr Embedding k_embeddings[] = {
    {"64:ff9b::", 96, 12},  // NAT64 well-known prefix
    {"2002::", 16, 2},      // 6to4
};

constexpr int k_ipv4_mapped_bits = 96;

IpAddress mapped(const in_addr& ipv4) {
  IpAddress address;
  address.bytes[10] = 0xff;
  address.bytes[11] = 0xff;
  std::memcpy(address.bytes.data() + 12, &ipv4, 4);
  return address;
}

IpAddress of_ipv6(const in6_addr& ipv6) {
  IpAddress address;
  std::memcpy(address.bytes.data(), &ipv6, 16);
  return address;
}

bool is_ipv4_mapped(const IpAddress& address) {
  static const IpAddress prefix = mapped(in_addr{});
  return std::equal(prefix.bytes.begin(), prefix.bytes.begin() + 12, address.bytes.begin());
}

bool starts_with(const IpAddress& address, const IpAddress& first, int bits) {
  const auto whole = static_cast<std::size_t>(bits / 8);
  if (!std::equal(first.bytes.begin(), first.bytes.begin() + static_cast<long>(whole),
                  address.bytes.begin())) {
    return false;
  }
  const int rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (address.bytes[whole] & mask) == (first.bytes[whole] & mask);
}

struct ParsedBlock {
  IpAddress first;
  int bits;
  const char* kind;
};

// The table in IPv6 form: IPv4 blocks as IPv4-mapped blocks.
const std::vector<ParsedBlock>& parsed_blocks() {
  static const std::vector<ParsedBlock> blocks = [] {
    std::vector<ParsedBlock> out;
    for (const Block& block : k_blocks) {
      in_addr ipv4{};
      const bool is_ipv4 = inet_pton(AF_INET, block.first, &ipv4) == 1;
      const auto first = parse_ip_address(block.first);
      if (!first) continue;
      out.push_back({*first, block.bits + (is_ipv4 ? k_ipv4_mapped_bits : 0), block.kind});
    }
    return out;
  }();
  return blocks;
}

const char* block_kind(const IpAddress& address) {
  const ParsedBlock* longest = nullptr;
  for (const ParsedBlock& block : parsed_blocks()) {
    if (starts_with(address, block.first, block.bits) && (!longest || block.bits > longest->bits)) {
      longest = &block;
    }
  }
  return longest ? longest->kind : k_reserved;
}

struct ParsedEmbedding {
  IpAddress first;
  int bits;
  std::size_t ipv4_at;
};

const std::vector<ParsedEmbedding>& parsed_embeddings() {
  static const std::vector<ParsedEmbedding> embeddings = [] {
    std::vector<ParsedEmbedding> out;
    for (const Embedding& embedding : k_embeddings) {
      if (const auto first = parse_ip_address(embedding.first)) {
        out.push_back({*first, embedding.bits, embedding.ipv4_at});
      }
    }
    return out;
  }();
  return embeddings;
}

// The IPv4 address an embedding block carries, in mapped form.
std::optional<IpAddress> embedded_ipv4(const IpAddress& address) {
  for (const ParsedEmbedding& embedding : parsed_embeddings()) {
    if (!starts_with(address, embedding.first, embedding.bits)) continue;
    in_addr ipv4{};
    std::memcpy(&ipv4, address.bytes.data() + embedding.ipv4_at, 4);
    return mapped(ipv4);
  }
  return std::nullopt;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart what, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string part(text);
  curl_free(text);
  return part;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string terminated(text);
  in_addr ipv4{};
  if (inet_pton(AF_INET, terminated.c_str(), &ipv4) == 1) return mapped(ipv4);
  in6_addr ipv6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &ipv6) == 1) return of_ipv6(ipv6);
  return std::nullopt;
}

std::optional<IpAddress> ip_address_of(const sockaddr* address, std::size_t length) {
  if (address == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, address, sizeof ipv4);
    return mapped(ipv4.sin_addr);
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, address, sizeof ipv6);
    return of_ipv6(ipv6.sin6_addr);
  }
  return std::nullopt;
}

std::string to_string(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (is_ipv4_mapped(address)) {
    inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
  }
  return text;
}

std::optional<std::string_view> non_public_kind(const IpAddress& address) {
  const IpAddress judged = embedded_ipv4(address).value_or(address);
  const char* kind = block_kind(judged);
  if (kind == k_public) return std::nullopt;
  return std::string_view(kind);
}

bool is_loopback(const IpAddress& address) {
  static const IpAddress ipv6_loopback = *parse_ip_address("::1");
  if (is_ipv4_mapped(address)) return address.bytes[12] == 127;
  return address == ipv6_loopback;
}

std::optional<Origin> origin_of(const std::string& url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(parsed.get(), CURLUPART_HOST, 0);
  const auto port_text = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port_text) return std::nullopt;
  Origin origin{lower(std::move(*scheme)), lower(std::move(*host)), 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  const char* end = port_text->data() + port_text->size();
  const auto [stop, error] = std::from_chars(port_text->data(), end, origin.port);
  if (error != std::errc() || stop != end) return std::nullopt;
  return origin;
}

std::optional<std::string> AddressPolicy::refusal(const IpAddress& address,
                                                  const std::optional<Origin>& hop) const {
  if (allow_private_addresses) return std::nullopt;
  if (allowed_origin && hop && *hop == *allowed_origin) return std::nullopt;
  const auto kind = non_public_kind(address);
  if (!kind) return std::nullopt;
  return "refused to connect to " + to_string(address) + ", " + std::string(*kind);
}

}  // namespace bidwatch
