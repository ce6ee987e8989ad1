// The calendar feed of one auction whose description, address and account name are any
// bytes: every line ends in CRLF, is at most 75 octets and valid UTF-8 on its own, and once
// unfolded the feed holds exactly one event with one UID, and no property but its own.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "property.hpp"
#include "server/calendar_feed.hpp"
#include "server/icalendar_text.hpp"

namespace bidwatch {
namespace {

// The names the feed writes, each before its ":".
const std::set<std::string, std::less<>> k_names = {
    "BEGIN",           "END",         "VERSION",      "PRODID",
    "CALSCALE",        "NAME",        "X-WR-CALNAME", "REFRESH-INTERVAL;VALUE=DURATION",
    "X-PUBLISHED-TTL", "UID",         "DTSTAMP",      "DTSTART",
    "SUMMARY",         "DESCRIPTION", "URL",          "TRANSP",
    "ACTION",          "TRIGGER"};

// The input's pieces, split at its first two zero bytes: description, address, account.
std::vector<std::string> pieces_of(std::string_view input) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 2; ++i) {
    const std::size_t zero = input.find('\0');
    pieces.emplace_back(input.substr(0, zero));
    input = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  }
  pieces.emplace_back(input);
  return pieces;
}

std::vector<std::string> unfolded_lines(const std::string& feed) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = feed.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = feed.substr(at, end - at);
    check_property(line.size() <= k_ical_line_octets, "a line is at most 75 octets", line);
    check_property(is_valid_utf8(line), "a line is UTF-8 on its own", line);
    check_property(line.find_first_of("\r\n") == std::string::npos, "no bare CR or LF", line);
    if (!line.empty() && line[0] == ' ') {
      check_property(!lines.empty(), "a fold follows a line", line);
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  check_property(at == feed.size(), "the feed ends in CRLF");
  return lines;
}

}  // namespace
}  // namespace bidwatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bidwatch;
  const std::vector<std::string> pieces =
      pieces_of(std::string_view(reinterpret_cast<const char*>(data), size));
  Auction auction;
  auction.desc = pieces[0];
  auction.url = "https://m.example/" + pieces[1];
  auction.price = 12.5f;
  auction.timestamp = 1'797'780'600;
  const Account account{{{"https://m.example/list", Query{{{auction.url, auction}}, 12.5f}}}};
  const std::string feed = calendar_feed(pieces[2], account, nullptr, 1'797'700'000, Language::de);
  int events = 0;
  int uids = 0;
  for (const std::string& line : unfolded_lines(feed)) {
    const std::string_view name = std::string_view(line).substr(0, line.find(':'));
    check_property(k_names.contains(name), "only the feed's own properties", line);
    if (line == "BEGIN:VEVENT") ++events;
    if (name == "UID") ++uids;
  }
  check_property(events == 1 && uids == 1, "one event with one UID", feed);
  return 0;
}
