#include "server/calendar_feed.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "alerts/alert_text.hpp"
#include "server/icalendar_text.hpp"

namespace bidwatch {
namespace {

constexpr std::size_t k_uid_bytes = 16;

// The auctions of the feed, each address once: of an address that several searches hold,
// the copy of the first search by address, so that the feed does not change with the
// order of a hash map.
std::vector<const Auction*> running_auctions(const Account& account,
                                             const std::unordered_set<std::string>* only) {
  std::map<std::string_view, const Query*> searches;
  for (const auto& [address, query] : account.queries) searches.emplace(address, &query);
  std::map<std::string_view, const Auction*> by_address;
  for (const auto& [address, query] : searches) {
    for (const auto& [url, auction] : query->auctions) {
      if (auction.is_price_final || auction.timestamp <= 0) continue;
      if (only != nullptr && !only->contains(url)) continue;
      by_address.emplace(url, &auction);
    }
  }
  std::vector<const Auction*> auctions;
  auctions.reserve(by_address.size());
  for (const auto& [url, auction] : by_address) auctions.push_back(auction);
  std::stable_sort(auctions.begin(), auctions.end(),
                   [](const Auction* a, const Auction* b) { return a->timestamp < b->timestamp; });
  return auctions;
}

// The DESCRIPTION value: the lines of calendar_lines, each escaped, joined by "\n".
std::string description_value(const Auction& auction, Language language) {
  std::string value;
  for (const std::string& line : calendar_lines(auction.price, auction.url, language)) {
    if (!value.empty()) value += "\\n";
    value += ical_text(line);
  }
  return value;
}

// No SEQUENCE or LAST-MODIFIED: a subscribed calendar is read whole at every fetch and its
// events matched by UID, so a moved end moves the event; SEQUENCE orders the revisions of
// scheduling messages (iTIP), which the feed does not send.
void append_event(std::string& out, std::string_view name, const Auction& auction,
                  const std::string& stamp, Language language) {
  const std::string summary = calendar_summary(auction.desc, language);
  append_ical_line(out, "BEGIN", "VEVENT");
  append_ical_line(out, "UID", calendar_event_uid(name, auction.url));
  append_ical_line(out, "DTSTAMP", stamp);
  append_ical_line(out, "DTSTART", ical_utc(auction.timestamp));
  append_ical_line(out, "SUMMARY", ical_text(summary));
  append_ical_line(out, "DESCRIPTION", description_value(auction, language));
  if (is_web_address(auction.url)) append_ical_line(out, "URL", ical_uri(auction.url));
  // The end of an auction is a moment to look, not time the user is busy.
  append_ical_line(out, "TRANSP", "TRANSPARENT");
  append_ical_line(out, "BEGIN", "VALARM");
  append_ical_line(out, "ACTION", "DISPLAY");
  append_ical_line(out, "TRIGGER", "-PT" + std::to_string(k_calendar_reminder_minutes) + "M");
  append_ical_line(out, "DESCRIPTION",
                   ical_text(calendar_reminder(summary, k_calendar_reminder_minutes, language)));
  append_ical_line(out, "END", "VALARM");
  append_ical_line(out, "END", "VEVENT");
}

}  // namespace

std::string calendar_event_uid(std::string_view account, std::string_view auction) {
  std::array<unsigned char, k_uid_bytes> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  // The account's length first, so that no other pair of names hashes the same bytes.
  const std::string length = std::to_string(account.size()) + ":";
  for (std::string_view piece : {std::string_view(length), account, auction}) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  }
  crypto_generichash_final(&state, digest.data(), digest.size());
  std::array<char, k_uid_bytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), k_uid_bytes * 2) + "@bidwatch";
}

std::string calendar_feed(std::string_view name, const Account& account,
                          const std::unordered_set<std::string>* only, std::int64_t now,
                          Language language) {
  const std::string stamp = ical_utc(now);
  std::string out;
  append_ical_line(out, "BEGIN", "VCALENDAR");
  append_ical_line(out, "VERSION", "2.0");
  append_ical_line(out, "PRODID", "-//bidwatch//ending auctions//EN");
  append_ical_line(out, "CALSCALE", "GREGORIAN");
  const std::string calendar = ical_text(calendar_name(name));
  append_ical_line(out, "NAME", calendar);  // RFC 7986
  append_ical_line(out, "X-WR-CALNAME", calendar);
  // How often a calendar app should fetch the feed again (RFC 7986, and its older form).
  append_ical_line(out, "REFRESH-INTERVAL;VALUE=DURATION", "PT15M");
  append_ical_line(out, "X-PUBLISHED-TTL", "PT15M");
  for (const Auction* auction : running_auctions(account, only)) {
    append_event(out, name, *auction, stamp, language);
  }
  append_ical_line(out, "END", "VCALENDAR");
  return out;
}

}  // namespace bidwatch
