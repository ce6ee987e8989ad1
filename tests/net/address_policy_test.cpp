/*
 * Checks how an address is judged before a connection to it is allowed. Text or a socket address
 * becomes an IpAddress, which is classed as public or as a named non-public kind; the policy then
 * turns that kind into a refusal sentence or lets the address through. Two things lift the
 * refusal: the request's origin equals the configured one, or the policy is open. The address
 * table holds many range edges, so a changed mask or prefix length shows up as a failing row.
 */
#include "net/address_policy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>

namespace bidwatch {
namespace {

// A text that does not parse is recorded as a failure, but the test goes on with a default
// address, so the rest of a table still runs.
IpAddress ip(const std::string& text) {
  const auto address = parse_ip_address(text);
  EXPECT_TRUE(address) << text;
  return address.value_or(IpAddress{});
}

TEST(AddressPolicyTest, ClassifiesAddresses) {
  struct Case {
    std::string address;
    const char* kind;  // nullptr: public
  };
  const Case cases[] = {
      {"0.0.0.0", "an unspecified address"},
      {"0.255.255.255", "an unspecified address"},
      {"1.0.0.0", nullptr},
      {"8.8.8.8", nullptr},
      {"9.255.255.255", nullptr},
      {"10.0.0.0", "a private address"},
      {"10.255.255.255", "a private address"},
      {"11.0.0.0", nullptr},
      {"100.63.255.255", nullptr},
      {"100.64.0.0", "a shared (carrier-grade NAT) address"},
      {"100.127.255.255", "a shared (carrier-grade NAT) address"},
      {"100.128.0.0", nullptr},
      {"126.255.255.255", nullptr},
      {"127.0.0.0", "a loopback address"},
      {"127.0.0.1", "a loopback address"},
      {"127.255.255.255", "a loopback address"},
      {"128.0.0.0", nullptr},
      {"169.253.255.255", nullptr},
      {"169.254.0.0", "a link-local address"},
      {"169.254.169.254", "a link-local address"},
      {"169.255.0.0", nullptr},
      {"172.15.255.255", nullptr},
      {"172.16.0.0", "a private address"},
      {"172.31.255.255", "a private address"},
      {"172.32.0.0", nullptr},
      {"191.255.255.255", nullptr},
      {"192.0.0.0", "a reserved address"},
      {"192.0.0.9", nullptr},
      {"192.0.0.255", "a reserved address"},
      {"192.0.1.0", nullptr},
      {"192.0.2.1", "a documentation address"},
      {"192.88.99.1", "a reserved address"},
      {"192.167.255.255", nullptr},
      {"192.168.0.0", "a private address"},
      {"192.168.255.255", "a private address"},
      {"192.169.0.0", nullptr},
      {"198.17.255.255", nullptr},
      {"198.18.0.0", "a benchmarking address"},
      {"198.19.255.255", "a benchmarking address"},
      {"198.20.0.0", nullptr},
      {"198.51.100.7", "a documentation address"},
      {"203.0.113.1", "a documentation address"},
      {"223.255.255.255", nullptr},
      {"224.0.0.1", "a multicast address"},
      {"239.255.255.255", "a multicast address"},
      {"240.0.0.1", "a reserved address"},
      {"255.255.255.254", "a reserved address"},
      {"255.255.255.255", "the broadcast address"},

      {"::", "an unspecified address"},
      {"::1", "a loopback address"},
      {"::2", "a reserved address"},
      {"::127.0.0.1", "a reserved address"},  // IPv4-compatible, long retired
      {"::ffff:127.0.0.1", "a loopback address"},
      {"::ffff:10.1.2.3", "a private address"},
      {"::ffff:172.15.255.255", nullptr},
      {"::ffff:8.8.8.8", nullptr},
      {"64:ff9b::7f00:1", "a loopback address"},
      {"64:ff9b::a9fe:a9fe", "a link-local address"},
      {"64:ff9b::808:808", nullptr},
      {"64:ff9b:1::808:808", "a reserved address"},
      {"100::1", "a reserved address"},
      {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address"},
      {"2000::", nullptr},
      {"2001::1", "a reserved address"},
      {"2001:1::1", nullptr},
      {"2001:2::1", "a benchmarking address"},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address"},
      {"2001:200::1", nullptr},
      {"2001:4860:4860::8888", nullptr},
      {"2001:db8::1", "a documentation address"},
      {"2001:db9::1", nullptr},
      {"2002:7f00:1::", "a loopback address"},
      {"2002:c0a8:101::1", "a private address"},
      {"2002:808:808::1", nullptr},
      {"2606:4700::1111", nullptr},
      {"3fff::1", "a documentation address"},
      {"3fff:1000::1", nullptr},
      {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", nullptr},
      {"4000::1", "a reserved address"},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address"},
      {"fc00::", "a unique-local address"},
      {"fd12:3456::1", "a unique-local address"},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a unique-local address"},
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a reserved address"},
      {"fe80::", "a link-local address"},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a link-local address"},
      {"fec0::1", "a reserved address"},
      {"ff02::1", "a multicast address"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "a multicast address"},
  };
  for (const Case& c : cases) {
    const IpAddress address = ip(c.address);
    const auto kind = non_public_kind(address);
    // A string_view must not be built from a null pointer, so the null of a public row is turned
    // into nullopt first.
    EXPECT_EQ(kind, c.kind ? std::optional<std::string_view>(c.kind) : std::nullopt) << c.address;
    EXPECT_EQ(is_public(address), c.kind == nullptr) << c.address;
  }
}

TEST(AddressPolicyTest, ReadsAndWritesAddressText) {
  // The mapped form is the same address as the plain IPv4 one, so a rule for one holds for both
  // spellings.
  EXPECT_EQ(ip("127.0.0.1"), ip("::ffff:127.0.0.1"));
  EXPECT_EQ(to_string(ip("::ffff:7f00:1")), "127.0.0.1");
  EXPECT_EQ(to_string(ip("FE80:0:0::1")), "fe80::1");
  // Only a bare, complete address parses: no host name, no shortened IPv4, no brackets, zone or
  // port.
  for (const char* text : {"", "localhost", "127.1", "[::1]", "fe80::1%eth0", "1.2.3.4:80"}) {
    EXPECT_FALSE(parse_ip_address(text)) << text;
  }
}

TEST(AddressPolicyTest, TakesTheAddressOfASocketAddress) {
  sockaddr_in ipv4{};
  ipv4.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &ipv4.sin_addr), 1);
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &ipv6.sin6_addr), 1);
  const auto* as_v4 = reinterpret_cast<const sockaddr*>(&ipv4);
  const auto* as_v6 = reinterpret_cast<const sockaddr*>(&ipv6);
  EXPECT_EQ(ip_address_of(as_v4, sizeof ipv4), ip("10.1.2.3"));
  EXPECT_EQ(ip_address_of(as_v6, sizeof ipv6), ip("fe80::1"));
  // The family says IPv6 but the length is that of the smaller sockaddr_in, so sin6_addr would
  // reach past the given bytes; the length has to be checked before the address is read.
  EXPECT_FALSE(ip_address_of(as_v6, sizeof ipv4));  // cut short
  sockaddr unix_socket{};
  // A family without an IP address gives no value rather than a misread one.
  unix_socket.sa_family = AF_UNIX;
  EXPECT_FALSE(ip_address_of(&unix_socket, sizeof unix_socket));
}

TEST(AddressPolicyTest, ReadsTheOriginOfAnAddress) {
  struct Case {
    std::string url;
    std::optional<Origin> origin;
  };
  const Case cases[] = {
      {"http://marktplatz.example", Origin{"http", "marktplatz.example", 80}},
      {"HTTP://Marktplatz.Example/market/", Origin{"http", "marktplatz.example", 80}},
      {"https://marktplatz.example:8443/x?q=1", Origin{"https", "marktplatz.example", 8443}},
      {"https://marktplatz.example", Origin{"https", "marktplatz.example", 443}},
      {"http://10.0.0.5:8080", Origin{"http", "10.0.0.5", 8080}},
      {"http://[::1]:9/x", Origin{"http", "[::1]", 9}},
      {"http://marktplatz.example@127.0.0.1/", Origin{"http", "127.0.0.1", 80}},
      {"ftp://marktplatz.example/", std::nullopt},
      {"marktplatz.example/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
  }
}

TEST(AddressPolicyTest, AllowsTheOriginAndTheFlagBeyondPublicAddresses) {
  const AddressPolicy safe;
  // The pair is the exempt origin and the flag that allows private addresses.
  const AddressPolicy market{origin_of("http://10.0.0.5:8080"), false};
  const AddressPolicy open = AddressPolicy::open();
  const IpAddress private_address = ip("10.0.0.5");
  const IpAddress public_address = ip("93.184.216.34");
  const auto at_market = origin_of("http://10.0.0.5:8080/list");
  const auto at_other_port = origin_of("http://10.0.0.5:8081/list");
  const auto elsewhere = origin_of("http://intern.example/");

  EXPECT_EQ(safe.refusal(private_address, at_market),
            "refused to connect to 10.0.0.5, a private address");
  EXPECT_EQ(safe.refusal(public_address, elsewhere), std::nullopt);
  EXPECT_EQ(market.refusal(private_address, at_market), std::nullopt);
  EXPECT_EQ(market.refusal(ip("127.0.0.1"), at_market), std::nullopt);  // whatever it resolves to
  // The port is part of the match: 8081 is not 8080, although the address is the same.
  EXPECT_TRUE(market.refusal(private_address, at_other_port));
  EXPECT_TRUE(market.refusal(private_address, elsewhere));
  // A request without an origin gets no exemption.
  EXPECT_TRUE(market.refusal(private_address, std::nullopt));
  EXPECT_EQ(market.refusal(public_address, elsewhere), std::nullopt);
  EXPECT_EQ(open.refusal(ip("::1"), std::nullopt), std::nullopt);
  // The message names the IPv4 address inside the mapped one, matching the kind it was judged by.
  EXPECT_EQ(safe.refusal(ip("::ffff:169.254.169.254"), elsewhere),
            "refused to connect to 169.254.169.254, a link-local address");
}

}  // namespace
}  // namespace bidwatch
