/*
 * Keeps a wait per origin and decides from it whether a request may go out. A caller first gets a
 * ticket from `admit`, makes its request, and hands ticket and answer to `heard`, which may begin
 * a wait, extend a run of refusals or clear both. The ticket carries the host's epoch, which ties
 * an answer to the state its request was let through in. The helpers above the class code turn
 * Retry-After values into seconds and moments into log text. The host table is read and written
 * under one mutex.
 */
#include "cycle/host_pauses.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <utility>

#include "base/console.hpp"
#include "net/address_policy.hpp"

namespace bidwatch {
namespace {

bool asks_to_wait(long status) { return status == 429 || status == 503; }

// Reads the status without a check, so `heard` must first return on an answer that has none. A
// challenge page counts here only with a 2xx status.
bool refuses(const PageAnswer& answer) {
  return *answer.status == 403 ||
         (answer.challenge && *answer.status >= 200 && *answer.status <= 299);
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end is compared too: "4x"
  // gives no value rather than 4.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", as Unix seconds.
std::optional<std::int64_t> imf_fixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> k_months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first, which keeps the fixed offsets here and below inside the text.
  if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
  const auto month = std::find(k_months.begin(), k_months.end(), text.substr(8, 3));
  const auto day = number(text.substr(5, 2));
  const auto year = number(text.substr(12, 4));
  const auto hour = number(text.substr(17, 2));
  const auto minute = number(text.substr(20, 2));
  const auto second = number(text.substr(23, 2));
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (month == k_months.end() || !day || !year || !hour || !minute || !second || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0: Nov 1994 becomes 94 and 10.
  std::tm parts{};
  parts.tm_year = *year - 1900;
  parts.tm_mon = static_cast<int>(month - k_months.begin());
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // timegm reads the parts as UTC whatever the local time zone, where mktime would shift them.
  return static_cast<std::int64_t>(::timegm(&parts));
}

// `moment` as "2027-01-03 04:12:00 UTC".
std::string utc_text(std::int64_t moment) {
  const auto seconds = static_cast<std::time_t>(moment);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  const std::size_t length =
      std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return {text.data(), length};
}

}  // namespace

std::string_view wait_reason_name(WaitReason reason) {
  return reason == WaitReason::asked_to_wait ? "asked_to_wait" : "refused";
}

std::string host_of(const std::string& url) {
  const auto origin = origin_of(url);
  if (!origin) return {};
  std::string host = origin->scheme + "://" + origin->host;
  // Leaving out the default port gives an address with :443 and the same https address without it
  // one key, and so one shared wait.
  const long default_port = origin->scheme == "https" ? 443 : 80;
  if (origin->port != default_port) host += ":" + std::to_string(origin->port);
  return host;
}

std::optional<std::int64_t> retry_after_seconds(std::string_view value, std::int64_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // The digit test keeps out a sign, which from_chars would accept: "-5" falls through to the date
  // parser and yields nothing.
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number too long for 64 bits asks for longer than is ever obeyed.
    if (error == std::errc::result_out_of_range) return k_longest_retry_after;
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return seconds;
  }
  const auto date = imf_fixdate(value);
  if (!date) return std::nullopt;
  // A date 100 seconds ahead of `now` gives 100; one already past gives 0, not a negative wait.
  return std::max<std::int64_t>(*date - now, 0);
}

HostPauses::HostPauses(UnixClock now) : now_(std::move(now)) {}

std::optional<HostPauses::Ticket> HostPauses::admit(const std::string& url) {
  std::string host = host_of(url);
  const std::int64_t now = now_();
  std::lock_guard lock(mutex_);
  const auto it = hosts_.find(host);
  // Epoch 0 matches the fresh HostState that `heard` creates for a host it has not met.
  if (it == hosts_.end()) return Ticket{std::move(host), 0};
  // `until` itself is open again: with until = 1000, a request at 999 is turned away and one at
  // 1000 passes.
  if (now < it->second.until) return std::nullopt;
  return Ticket{std::move(host), it->second.epoch};
}

// Call with mutex_ held. It leaves the back-off and the refusal count to `heard`.
void HostPauses::begin_wait(const std::string& host, HostState& state, std::int64_t length,
                            WaitReason reason, long status, std::int64_t now) {
  state.until = now + length;
  // Tickets given out before this point now carry an older epoch, so `heard` drops their answers.
  ++state.epoch;
  state.waited = true;
  state.reason = reason;
  state.status = status;
  const std::string why = reason == WaitReason::asked_to_wait
                              ? "asked to wait (" + std::to_string(status) + ")"
                              : "refused twice in a row (" +
                                    (status == 403 ? std::string("403") : "challenge page") + ")";
  print_line(
      "Marketplace " + host + " " + why + ": no requests to it until " + utc_text(state.until),
      Priority::warning);
}

void HostPauses::heard(const Ticket& ticket, const PageAnswer& answer) {
  if (!answer.status) return;  // no answer says nothing of the host's mood
  const std::int64_t now = now_();
  std::lock_guard lock(mutex_);
  HostState& state = hosts_[ticket.host];
  // Asked before the current wait began: that wait already stands for this answer.
  if (ticket.epoch != state.epoch) return;
  const long status = *answer.status;
  if (asks_to_wait(status)) {
    // A request to wait breaks a run of refusals, so the next 403 counts as the first again.
    state.refusals_in_row = 0;
    if (const auto asked = retry_after_seconds(answer.retry_after, now)) {
      // An obeyed Retry-After does not touch the back-off: if 120 was next, it still is
      // afterwards.
      begin_wait(ticket.host, state, std::min(*asked, k_longest_retry_after),
                 WaitReason::asked_to_wait, status, now);
      return;
    }
    begin_wait(ticket.host, state, state.next_back_off, WaitReason::asked_to_wait, status, now);
    // Doubled after use: waits run 60, 120, 240, 480, 960, 1920 and then 3600, as 3840 is capped.
    state.next_back_off = std::min(2 * state.next_back_off, k_longest_back_off);
    return;
  }
  if (refuses(answer)) {
    // The count is not reset when a wait begins, so after it a single further refusal starts the
    // next, longer wait.
    if (++state.refusals_in_row < 2) return;
    begin_wait(ticket.host, state, state.next_back_off, WaitReason::refused, status, now);
    state.next_back_off = std::min(2 * state.next_back_off, k_longest_back_off);
    return;
  }
  // Any other status lands here, a 404 or 500 included, and counts as an ordinary answer.
  state.refusals_in_row = 0;
  state.next_back_off = k_first_back_off;
  // The flag limits the line below to the first ordinary answer after a wait.
  if (!state.waited) return;
  state.waited = false;
  print_line("Marketplace " + ticket.host + " answers again: requests to it go on",
             Priority::warning);
}

std::vector<HostWait> HostPauses::waits() const {
  const std::int64_t now = now_();
  std::vector<HostWait> out;
  std::lock_guard lock(mutex_);
  for (const auto& [host, state] : hosts_) {
    // Entries stay in the map after their wait for their epoch and back-off, so finished waits are
    // filtered out here.
    if (now < state.until) out.push_back({host, state.until, state.reason, state.status});
  }
  // The hash map has no stable order; sorting gives callers the same order each time.
  std::sort(out.begin(), out.end(),
            [](const HostWait& a, const HostWait& b) { return a.host < b.host; });
  return out;
}

std::optional<HostWait> HostPauses::wait_for(const std::string& url) const {
  const std::string host = host_of(url);
  const std::int64_t now = now_();
  std::lock_guard lock(mutex_);
  const auto it = hosts_.find(host);
  // The same boundary as in `admit`: at `until` the host no longer waits.
  if (it == hosts_.end() || now >= it->second.until) return std::nullopt;
  return HostWait{host, it->second.until, it->second.reason, it->second.status};
}

}  // namespace bidwatch
