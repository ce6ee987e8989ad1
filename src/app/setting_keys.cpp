/*
 * Builds the one table that says, for each settings key, how its value is read from text,
 * compared, copied and shown. A row names a member of Settings through `field`, and a builder such
 * as `whole`, `choice` or `text_if` turns that member into a SettingValue by way of `value_of`,
 * which pairs a parser with a printer. The rows hold no settings themselves: their functions work
 * on whichever Settings object they are given. `setting_keys` builds the table on first use, and
 * the lookups at the end scan it, so a new key needs only a new row.
 */
#include "app/setting_keys.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "alerts/mail_address.hpp"
#include "app/setting_values.hpp"
#include "base/no_destructor.hpp"
#include "scrape/search_template.hpp"
#include "server/password_hash.hpp"

namespace bidwatch {
namespace {

// Where a value lives in Settings.
template <class T>
struct Field {
  // The writable way in, used by `copy` and `read`. The reference points into the Settings passed
  // in, so it must not outlive that object.
  std::function<T&(Settings&)> at;
  // The read-only way in, used by `same`, `copy` and `show`, which get a const Settings.
  std::function<const T&(const Settings&)> of;
};

// Turns a pointer to a direct member into the two accessors. T is deduced from the pointer, so
// `field(&Settings::port)` carries the member's exact type on to `whole`, and a builder for
// another type, such as `on_off`, does not compile with it.
template <class Owner, class T>
Field<T> field(T Owner::*member) {
  // Owner may be Settings or a base of it: a pointer to an inherited member names the base as its
  // class. Any other class stops here instead of deep inside the lambdas below.
  static_assert(std::is_base_of_v<Owner, Settings>);
  // The written return types matter. Without `-> T&` the lambda would return a copy, and the
  // reference handed on by std::function would no longer point into `s`.
  return {[member](Settings& s) -> T& { return s.*member; },
          [member](const Settings& s) -> const T& { return s.*member; }};
}

// The same for a member one level down: `field(&Settings::pacing, &PacingSettings::ended)` reaches
// `s.pacing.ended`. The number of arguments selects the overload.
template <class Owner, class Part, class T>
Field<T> field(Part Owner::*part, T Part::*member) {
  // Only the outer step is checked here; that `member` belongs to the type of `part` follows from
  // both pointers sharing Part.
  static_assert(std::is_base_of_v<Owner, Settings>);
  return {[part, member](Settings& s) -> T& { return (s.*part).*member; },
          [part, member](const Settings& s) -> const T& { return (s.*part).*member; }};
}

// Gives the value for a text, or nullopt when the text is refused. A parser gives no reason of its
// own: `value_of` adds the message.
template <class T>
using Parse = std::function<std::optional<T>(const std::string& text)>;

// Must give some text for any T, since it cannot report failure. `choice` therefore has a fallback
// for a value that has no name.
template <class T>
using Show = std::function<std::string(const T& value)>;

// A value compared and copied whole, and shown as nothing.
template <class T>
SettingValue compared(const Field<T>& f) {
  // The lambdas outlive this call, so they hold copies of the accessors, not the reference `f`. T
  // needs `==` and assignment. `read` is not set here and stays empty, which `find_setting_key`
  // takes as the sign that a row cannot be read from a single text.
  return {.same = [of = f.of](const Settings& a, const Settings& b) { return of(a) == of(b); },
          .copy = [f](Settings& to, const Settings& from) { f.at(to) = f.of(from); },
          .show = [](const Settings&) { return std::string(); }};
}

// A value `parse` reads from text; what it refuses, `expected` says why.
template <class T>
SettingValue value_of(Field<T> f, Parse<T> parse, std::string_view expected, Show<T> show) {
  // Takes `same` and `copy` as they are, then adds `read` and replaces the empty `show`. `f` is
  // copied from and not moved, because both accessors are still needed below.
  SettingValue value = compared(f);
  // `expected` is captured as a view, not as a string. Its characters must live as long as the
  // table, which lasts until the process ends, so pass a literal or a constant and never a
  // temporary string.
  value.read = [at = f.at, parse = std::move(parse), expected](Settings& s,
                                                               const std::string& text) -> Status {
    // Parsed into a local first: the member is written only once the whole text is accepted, so a
    // refused text leaves `s` as it was.
    std::optional<T> parsed = parse(text);
    // The error holds only `expected`, not the refused text. Keep it so, since rows marked secret,
    // such as `smtp.password`, are read here too.
    if (!parsed) return Status::error(std::string(expected));
    at(s) = std::move(*parsed);
    return {};
  };
  // Replaces the `show` from `compared`, which gives an empty string for any value.
  value.show = [of = f.of, show = std::move(show)](const Settings& s) { return show(of(s)); };
  return value;
}

// The bounds of a whole number, and how a line shows it.
struct Whole {
  // The order of the members is part of their use: rows fill them by position too, as in `{1,
  // 3600, " s"}` for `keep_alive`, where the third one is the unit. A new member belongs at the
  // end.
  std::uint64_t low = 0;
  // Must fit the member's type, because `from_count` casts without a check of its own. A bound of
  // 70000 on a 16-bit member would let 65536 through and store it as 0.
  std::uint64_t high = 0;
  std::string_view unit{};  // after the number: " s"
  std::string_view zero{};  // shown for 0 instead of the number; empty: the number
};

// Brings integers and durations to one type, so that `whole` needs a single printer. A negative
// value would wrap to a huge number; the ranges in the table start at 0 or 1, so a value read from
// text is not negative.
template <class T>
std::uint64_t count_of(const T& value) {
  // `if constexpr` is needed, not a plain `if`: an integer has no `count()`, and the branch not
  // taken must not be compiled for it.
  if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::uint64_t>(value.count());
  }
}

// The reverse of `count_of`. The number is taken in T's own unit and nothing is scaled: "5" for a
// member in seconds becomes 5 s, but would become 5 ms if the member's type changed to
// milliseconds. The unit named in the row's texts has to change along with the type.
template <class T>
T from_count(std::uint64_t count) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(count);
  } else {
    // The cast to `rep` comes first because durations usually count in a signed type, while
    // `count` is unsigned.
    return T(static_cast<typename T::rep>(count));
  }
}

// A number (or a duration in its own unit) within `range`.
template <class T>
SettingValue whole(Field<T> f, Whole range, std::string_view expected) {
  // The bounds are applied while the number is still 64 bits wide, before the cast to T. Checked
  // after the cast, a number too large for T could already have wrapped into the range.
  Parse<T> parse = [range](const std::string& text) -> std::optional<T> {
    auto count = whole_number(text, range.low, range.high);
    if (!count) return std::nullopt;
    return from_count<T>(*count);
  };
  // For the `keep_alive` row, 5 is shown as "5 s". For `pacing.max_in_flight`, 0 is shown as "no
  // limit" and 8 as "8", since that row sets no unit.
  Show<T> show = [range](const T& value) {
    const std::uint64_t count = count_of(value);
    // The word for 0 stands alone, without the unit. A row that leaves `zero` empty, such as
    // `port`, shows "0".
    if (count == 0 && !range.zero.empty()) return std::string(range.zero);
    return std::to_string(count) + std::string(range.unit);
  };
  // T is spelled out because the arguments are std::function objects built from lambdas; the
  // parser and the printer each carry their own copy of `range`.
  return value_of<T>(std::move(f), std::move(parse), expected, std::move(show));
}

// One accepted spelling and the value it stands for. `name` is a view, so it must refer to text
// that lasts as long as the table; the rows use literals.
template <class T>
struct Word {
  std::string_view name;
  T value;
};

// One of `words`, shown by its name.
template <class T>
SettingValue choice(Field<T> f, std::vector<Word<T>> words, std::string_view expected) {
  // The comparison is exact, so "Warning" is refused where "warning" is accepted. Should two words
  // be equal, the first one wins.
  Parse<T> parse = [words](const std::string& text) -> std::optional<T> {
    for (const Word<T>& word : words) {
      if (text == word.name) return word.value;
    }
    return std::nullopt;
  };
  // Searches the same list the other way round. If two words shared a value, both could be read,
  // but the value would be shown by the first of them.
  Show<T> show = [words](const T& value) {
    for (const Word<T>& word : words) {
      if (value == word.value) return std::string(word.name);
    }
    // Reached only for a value no word stands for, which cannot come from the parser above. It
    // needs at least one word in the list, so never pass an empty one.
    return std::string(words.front().name);
  };
  return value_of<T>(std::move(f), std::move(parse), expected, std::move(show));
}

// Only the two words "true" and "false" are read: "1", "yes" or "True" give the error "expected
// true or false".
SettingValue on_off(Field<bool> f) {
  return choice<bool>(std::move(f), {{"true", true}, {"false", false}}, "expected true or false");
}

// How a line shows text.
enum class TextShown {
  // As an enum class this name stays apart from the function `escaped`, which `text` calls below.
  escaped,  // controls escaped, "none" when empty
  as_is,
};

// Text that `take` accepts, as it gives it back.
SettingValue text(Field<std::string> f, Parse<std::string> take, std::string_view expected,
                  TextShown shown = TextShown::escaped) {
  // Affects only how the value is shown; what is stored and compared is the text that `take` gave
  // back.
  Show<std::string> show = [shown](const std::string& value) {
    if (shown == TextShown::as_is) return value;
    // A value that is really the text "none" looks the same as an empty one here. This is for
    // reading by people, not for turning back into a setting.
    return value.empty() ? std::string("none") : escaped(value);
  };
  return value_of<std::string>(std::move(f), std::move(take), expected, std::move(show));
}

// Text as it is, when `check` holds for it.
SettingValue text_if(Field<std::string> f, std::function<bool(const std::string&)> check,
                     std::string_view expected, TextShown shown = TextShown::escaped) {
  // The check sees the text exactly as it was given, without trimming. Use `text` with a parser of
  // its own when the stored form may differ from the written one, as the `market_base` row does
  // with `web_base`.
  Parse<std::string> take = [check = std::move(check)](const std::string& value) {
    // The optional is spelled out so that both arms of the conditional have a common type; a plain
    // string and nullopt have none.
    return check(value) ? std::optional<std::string>(value) : std::nullopt;
  };
  // `shown` is passed on, so its default is stated twice, here and in `text`; change both
  // together.
  return text(std::move(f), std::move(take), expected, shown);
}

// A value its table's own reader takes: only compared and copied.
template <class T>
SettingValue read_by_table(const Field<T>& f) {
  // Such a row has no `read`, so `find_setting_key` does not return it, and its `show` gives an
  // empty string. The only user is the row of account hashes, whose key holds `<name>` in place of
  // a real name; it is secret, so `shown_value` does not call `show`.
  return compared(f);
}

// Refuses control characters only: blanks are allowed in a mail user name or password.
bool is_plain_text(const std::string& text) { return !has_control(text); }

bool is_search_address(const std::string& text) { return is_search_template(text); }

// Only asks whether the address can be parsed and drops the result; the setting keeps the text as
// written.
bool is_smtp_url(const std::string& text) { return smtp_address(text).has_value(); }

// Fits a User-Agent comment whole: printable, no blank, no parenthesis or reverse solidus.
bool is_contact(const std::string& text) {
  // Bytes from 0x80 up are refused whether char is signed or not: as negative numbers they fail
  // the first comparison, as 128 and more the second. Text in UTF-8 beyond ASCII is therefore no
  // contact.
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '(' && c != ')' && c != '\\';
  });
  // The test for empty text is needed on its own, because `all_of` holds for an empty range.
  if (!printable || text.empty()) return false;
  if (text.starts_with("http://") || text.starts_with("https://")) {
    return text.size() > text.find("//") + 2;
  }
  const auto at = text.find('@');
  return at != std::string::npos && at > 0 && at + 1 < text.size() &&
         text.find('@', at + 1) == std::string::npos;
}

// Shared by the rows `market_base` and `calendar_base`, which both read with `web_base`, so their
// messages cannot drift apart.
constexpr std::string_view k_expected_web_base =
    "expected an http:// or https:// address such as http://host:8080";

// The table itself: one row a key, read best whole.
// NOLINTNEXTLINE(readability-function-size)
std::vector<SettingKey> all_keys() {
  // Members a row leaves out keep the defaults of SettingKey. `default_text`, `allowed` and
  // `description` are words for a reader and set nothing: "from the open-file limit" is no number
  // that row could read. A range thus stands in several places. To change that of `workers`,
  // change `allowed`, the bounds given to `whole` and the message beside them together. Bounds
  // written as shifts match the texts: 1 << 30 is 1073741824 and 1 << 20 is 1048576. A dot in
  // `key` puts it into a table, which `table_of` and `is_setting_table` rely on.
  return {
      {.key = "address",
       .environment = "BIDWATCH_ADDRESS",
       .default_text = "0.0.0.0",
       .allowed = "an IPv4 or IPv6 address",
       .description = "the address the server listens on; 0.0.0.0 is every IPv4 interface",
       .shown = {StartLine::settings},
       // Shown unescaped, as ever; inet_pton checks only the text before a NUL.
       .value = text_if(field(&Settings::address), is_ip_address,
                        "expected an IPv4 or IPv6 address such as 0.0.0.0", TextShown::as_is)},
      {.key = "port",
       .environment = "BIDWATCH_PORT",
       .default_text = "8000",
       .allowed = "0–65535, 0 = any free port",
       .description = "the TCP port the server listens on; the line `Listening on ...` names "
                      "the port bound",
       .shown = {StartLine::settings},
       .value =
           whole(field(&Settings::port), {0, 65535}, "expected a whole number from 0 to 65535")},
      {.key = "workers",
       .environment = "BIDWATCH_WORKERS",
       .default_text = "2 × processors bidwatch may run on (those of its affinity mask, as "
                       "taskset, a cgroup cpuset or systemd's `CPUAffinity=` set it)",
       .allowed = "1–1024",
       .description = "threads that serve the HTTP requests",
       .shown = {StartLine::settings},
       .value =
           whole(field(&Settings::workers), {1, 1024}, "expected a whole number from 1 to 1024")},
      {.key = "keep_alive",
       .environment = "BIDWATCH_KEEP_ALIVE",
       .default_text = "5",
       .allowed = "1–3600 seconds",
       .description = "seconds of silence after which a connection closes: idle between "
                      "requests, or a request that stops sending; a request that keeps sending "
                      "may take up to 10 minutes",
       .shown = {StartLine::settings},
       .value = whole(field(&Settings::keep_alive), {1, 3600, " s"},
                      "expected a whole number of seconds from 1 to 3600")},
      {.key = "limits.json",
       .environment = "BIDWATCH_LIMITS_JSON",
       .default_text = "1048576",
       .allowed = "1 byte to 1 GiB (1073741824)",
       .description = "bytes of a `POST /save` body that are read",
       .shown = {StartLine::settings},
       .value = whole(field(&Settings::json_limit), {1, std::uint64_t{1} << 30, " bytes"},
                      "expected a whole number of bytes from 1 to 1073741824")},
      {.key = "log_level",
       .environment = "BIDWATCH_LOG_LEVEL",
       .default_text = "warning",
       .allowed = "`info`, `warning`, `error`, `off`",
       .description = "which of the server's lines are printed (see Log levels below)",
       .reload = OnReload::applies,
       .shown = {StartLine::settings},
       .value = choice(field(&Settings::log_level),
                       {{"info", LogLevel::info},
                        {"warning", LogLevel::warning},
                        {"error", LogLevel::error},
                        {"off", LogLevel::off}},
                       "expected one of info, warning, error, off")},
      {.key = "max_connections",
       .environment = "BIDWATCH_MAX_CONNECTIONS",
       .default_text = "from the open-file limit",
       .allowed = "1–1048576",
       .description = "connections served at once; further ones wait in the listening backlog, and "
                      "when every connection is taken the oldest idle one (waiting for a request) "
                      "is closed to make room for one of them. bidwatch raises its soft open-file "
                      "limit to the hard limit at start; the default is half of that limit once 32 "
                      "descriptors are kept for the process itself and its files, the other half "
                      "staying for the fetches: half of it for the picture proxy (at most 64 "
                      "fetches at once, 5 descriptors each), the rest for the update cycle (a limit"
                      " of 1024 gives 496; see service.md, Limits)",
       .value = whole(field(&Settings::max_connections), {1, 1u << 20},
                      "expected a whole number from 1 to 1048576")},
      {.key = "market_base",
       .environment = "BIDWATCH_MARKET_BASE",
       .default_text = "http://marktplatz.example",
       .allowed = "an http:// or https:// address; a trailing `/` is dropped",
       .description = "scheme and host of the marketplace whose listings and auctions are "
                      "fetched",
       .shown = {StartLine::settings},
       .value = text(field(&Settings::market, &MarketSettings::market_base), web_base,
                     k_expected_web_base)},
      {.key = "calendar_base",
       .environment = "BIDWATCH_CALENDAR_BASE",
       .default_text = "http://www.google.com",
       .allowed = "an http:// or https:// address; a trailing `/` is dropped",
       .description = "scheme and host of the web calendar the `gcal` links point at",
       .shown = {StartLine::settings},
       .value = text(field(&Settings::market, &MarketSettings::calendar_base), web_base,
                     k_expected_web_base)},
      {.key = "contact",
       .environment = "BIDWATCH_CONTACT",
       .default_text = "none",
       .allowed = "an e-mail address (`ops@example.org`) or an http:// or https:// address, "
                  "without blanks or parentheses",
       .description = "appended to the User-Agent of the update cycle's requests, of "
                      "robots.txt and of the pictures of `/proxy/` as "
                      "`bidwatch/<version> (+<contact>)`, so that a marketplace that minds "
                      "can write rather than block",
       .shown = {.line = StartLine::settings, .label = "contact", .unless_default = true},
       .value = text_if(field(&Settings::market, &MarketSettings::contact), is_contact,
                        "expected an e-mail address or an http:// or https:// address, "
                        "without blanks or parentheses")},
      {.key = "allow_private_addresses",
       .environment = "BIDWATCH_ALLOW_PRIVATE_ADDRESSES",
       .default_text = "false",
       .allowed = "`true`, `false`",
       .description = "`true` lets listing pages, auction pages, proxied pictures and the ntfy "
                      "and webhook alerts reach loopback, private, link-local and other "
                      "non-public addresses; the marketplace of `market_base` is always "
                      "reachable",
       .value = on_off(field(&Settings::market, &MarketSettings::allow_private_addresses))},
      {.key = "market.search_address",
       .environment = "BIDWATCH_MARKET_SEARCH_ADDRESS",
       .default_text = "none: searches are added by their address only",
       .allowed = "an http:// or https:// address that holds `{words}` once, after the host, "
                  "without blanks",
       .description = "the marketplace's search page, such as "
                      "`https://marktplatz.example/market/list?q={words}`: the web app then "
                      "takes a few words as a new search, put in for `{words}` as a form sends "
                      "them (UTF-8, `%XX`, a blank as `+`)",
       .value =
           text_if(field(&Settings::market, &MarketSettings::search_address), is_search_address,
                   "expected an http:// or https:// address holding {words} once, such as "
                   "https://marktplatz.example/market/list?q={words}")},
      {.key = "metrics",
       .environment = "BIDWATCH_METRICS",
       .default_text = "true",
       .allowed = "`true`, `false`",
       .description = "`false` leaves out `GET /metrics`: the path then answers as any other "
                      "unknown one (a web-app file of that name, or 404)",
       .value = on_off(field(&Settings::metrics))},
      {.key = "save_trace",
       .environment = "BIDWATCH_SAVE_TRACE",
       .default_text = "true",
       .allowed = "`true`, `false`",
       .description = "`true` writes the accounts of every `POST /save` body to standard error "
                      "(`[src/server/save_route.cpp:47] accounts = {…`); `false` writes nothing "
                      "there. The systemd unit sets `false`: under systemd the trace puts every "
                      "user's searches into the journal",
       .value = on_off(field(&Settings::save_trace))},
      {.key = "pacing.max_in_flight",
       .environment = "BIDWATCH_PACING_MAX_IN_FLIGHT",
       .default_text = "0",
       .allowed = "0–1024, 0 = no limit",
       .description = "listing and auction pages of the update cycle being fetched at once, all "
                      "accounts together; refreshes wait for a free slot. Pictures of `/proxy/` "
                      "are not counted",
       .shown = {StartLine::pacing, "max_in_flight"},
       .value = whole(field(&Settings::pacing, &PacingSettings::max_in_flight),
                      {.low = 0, .high = 1024, .zero = "no limit"},
                      "expected a whole number from 0 (no limit) to 1024")},
      {.key = "pacing.ended",
       .environment = "BIDWATCH_PACING_ENDED",
       .default_text = "every_cycle",
       .allowed = "`every_cycle`, `once`",
       .description = "`every_cycle` fetches an ended auction's own page every cycle; `once` "
                      "fetches no auction again once it is marked final (`is_price_final`) and "
                      "it is no longer listed: it stays in the account as it is. An auction "
                      "whose end is unknown is always fetched",
       .shown = {StartLine::pacing, "ended"},
       .value = choice(field(&Settings::pacing, &PacingSettings::ended),
                       {{"every_cycle", EndedFetch::every_cycle}, {"once", EndedFetch::once}},
                       "expected every_cycle or once")},
      {.key = "pacing.schedule",
       .environment = "BIDWATCH_PACING_SCHEDULE",
       .default_text = "every_cycle",
       .allowed = "`every_cycle`, `by_time_left`",
       .description = "`every_cycle` fetches every auction's own page every cycle; "
                      "`by_time_left` fetches it every cycle in its last 30 minutes (and after "
                      "its end), every 10 minutes in its last day and every hour before that; "
                      "an auction whose end is unknown every cycle. Listing pages are fetched "
                      "every cycle either way. When each page was last fetched is kept in "
                      "memory only: after a restart every page is fetched once",
       .shown = {StartLine::pacing, "schedule"},
       .value = choice(field(&Settings::pacing, &PacingSettings::schedule),
                       {{"every_cycle", FetchSchedule::every_cycle},
                        {"by_time_left", FetchSchedule::by_time_left}},
                       "expected every_cycle or by_time_left")},
      {.key = "pacing.reuse_connections",
       .environment = "BIDWATCH_PACING_REUSE_CONNECTIONS",
       .default_text = "false",
       .allowed = "`true`, `false`",
       .description = "`true` keeps the update cycle's connections to the marketplace open "
                      "between its listing and auction fetches, so that most requests skip the "
                      "connect (at most 256 idle connections are kept between cycles); `false` "
                      "makes one connection per request. Each new connection is still checked "
                      "against the allowed addresses, a kept one serves only fetches under the "
                      "same rules, and every request keeps its time limits and size limit. "
                      "Pictures of `/proxy/` and alerts always use a connection of their own",
       .shown = {.line = StartLine::pacing, .label = "reuse_connections", .unless_default = true},
       .value = on_off(field(&Settings::pacing, &PacingSettings::reuse_connections))},
      {.key = "pacing.back_off",
       .environment = "BIDWATCH_PACING_BACK_OFF",
       .default_text = "true",
       .allowed = "`true`, `false`",
       .description = "`true`: a 429 or 503 answer stops every update-cycle request to its host "
                      "until its `Retry-After` (at most 6 hours), without one for 1 minute, "
                      "doubled for each wait in a row up to 1 hour; a 403 or a challenge page "
                      "does the same from the second in a row. The first ordinary answer ends "
                      "it. `false` asks again the next cycle whatever the answer",
       .shown = {.line = StartLine::pacing, .label = "back_off", .unless_default = true},
       .value = on_off(field(&Settings::pacing, &PacingSettings::back_off))},
      {.key = "pacing.requests_per_minute",
       .environment = "BIDWATCH_PACING_REQUESTS_PER_MINUTE",
       .default_text = "0",
       .allowed = "0–100000, 0 = no limit",
       .description = "listing and auction requests of the update cycle in any 60 seconds, all "
                      "accounts together; a cycle serves the most urgent pages first (auctions "
                      "in their last 5 minutes, then listing pages, then the rest by time "
                      "left) and leaves the others for later cycles. Pictures of `/proxy/` are "
                      "not counted",
       .shown = {.line = StartLine::pacing, .label = "requests_per_minute", .unless_default = true},
       .value = whole(field(&Settings::pacing, &PacingSettings::requests_per_minute),
                      {.low = 0, .high = 100000, .zero = "no limit"},
                      "expected a whole number from 0 (no limit) to 100000")},
      {.key = "pacing.preset",
       .environment = "BIDWATCH_PACING_PRESET",
       .default_text = "none",
       .allowed = "`none`, `polite`",
       .description = "`polite` starts from the values of the polite preset (see Pacing "
                      "presets below); a key of `[pacing]` or `[retention]` set on its own "
                      "still wins over it. `none`: the defaults of this table",
       .shown = {.line = StartLine::pacing, .label = "preset", .place = -1, .unless_default = true},
       .value = choice(field(&Settings::pacing, &PacingSettings::preset),
                       {{"none", PacingPreset::none}, {"polite", PacingPreset::polite}},
                       "expected none or polite")},
      {.key = "pacing.robots",
       .environment = "BIDWATCH_PACING_ROBOTS",
       .default_text = "ignore",
       .allowed = "`ignore`, `obey`",
       .description = "`obey` reads the marketplace's `/robots.txt` at start and daily, leaves "
                      "out the listing and auction pages it disallows and spaces the update "
                      "cycle's requests by its `Crawl-delay` (see robots.txt below); `ignore` "
                      "never reads it",
       .shown = {.line = StartLine::pacing, .label = "robots", .unless_default = true},
       .value = choice(field(&Settings::pacing, &PacingSettings::robots),
                       {{"ignore", RobotsTxtUse::ignore}, {"obey", RobotsTxtUse::obey}},
                       "expected ignore or obey")},
      {.key = "retention.ended_after_days",
       .environment = "BIDWATCH_RETENTION_ENDED_AFTER_DAYS",
       .default_text = "0",
       .allowed = "0–36500, 0 = kept forever",
       .description = "days after its end at which the update cycle removes an auction from its "
                      "account, and so from `accounts.json`; an auction whose end is unknown is "
                      "kept. A save that arrives meanwhile is kept, the removal applied to it",
       .shown = {StartLine::pacing},
       .value = whole(field(&Settings::retention, &RetentionSettings::ended_after_days),
                      {.low = 0, .high = 36500, .zero = "kept forever"},
                      "expected a whole number of days from 0 (kept forever) to 36500")},
      {.key = "retention.history_days",
       .environment = "BIDWATCH_RETENTION_HISTORY_DAYS",
       .default_text = "0",
       .allowed = "0–36500, 0 = kept forever",
       .description = "days after its end at which an auction's price changes leave the history "
                      "in `bidwatch.db`; its final price stays for the sold-price statistics. "
                      "An auction whose end is unknown is kept. Pruned at start and once an "
                      "hour, in small steps beside the history's writes",
       .shown = {.line = StartLine::pacing, .unless_default = true},
       .value = whole(field(&Settings::retention, &RetentionSettings::history_days),
                      {.low = 0, .high = 36500, .zero = "kept forever"},
                      "expected a whole number of days from 0 (kept forever) to 36500")},
      {.key = "retention.sold_days",
       .environment = "BIDWATCH_RETENTION_SOLD_DAYS",
       .default_text = "0",
       .allowed = "0–36500, 0 = kept forever",
       .description = "days after its end at which an auction leaves the history in "
                      "`bidwatch.db` altogether, its final price too: the sold-price "
                      "statistics of 30 and 90 days then count only the auctions kept. An "
                      "auction whose end is unknown is kept. Pruned as `history_days` is",
       .shown = {.line = StartLine::pacing, .unless_default = true},
       .value = whole(field(&Settings::retention, &RetentionSettings::sold_days),
                      {.low = 0, .high = 36500, .zero = "kept forever"},
                      "expected a whole number of days from 0 (kept forever) to 36500")},
      {.key = "history",
       .environment = "BIDWATCH_HISTORY",
       .default_text = "true",
       .allowed = "`true`, `false`",
       .description = "`true` keeps what the refreshes see and what users say beside "
                      "`accounts.json` in `bidwatch.db`; `false`: no database is opened, the "
                      "history routes answer 404",
       .value = on_off(field(&Settings::history))},
      {.key = "alerts",
       .environment = "BIDWATCH_ALERTS",
       .default_text = "true",
       .allowed = "`true`, `false`",
       .description = "with the history on, `true` runs the alerts of `bidwatch.db`; they send "
                      "nothing until a user adds a rule and a channel. `false`, or the history "
                      "off: the alert routes answer 404 and nothing is sent",
       .value = on_off(field(&Settings::alerts))},
      {.key = "alert_language",
       .environment = "BIDWATCH_ALERT_LANGUAGE",
       .default_text = "de",
       .allowed = "`de`, `en`",
       .description = "the language of the alerts' texts (German or English) on a channel "
                      "whose `language` is empty; a channel's own `de` or `en` comes first",
       .value = choice(field(&Settings::alert_language),
                       {{"de", Language::de}, {"en", Language::en}}, "expected de or en")},
      {.key = "access.admin_password_hash",
       .environment = "BIDWATCH_ADMIN_PASSWORD_HASH",
       .default_text = "none",
       .allowed = "an Argon2id hash as `bidwatch hash-password` prints it",
       .description = "the hash of the password of user `admin`, who may use every route for "
                      "every account",
       .reload = OnReload::applies,
       .secret = true,
       .value = text_if(field(&Settings::access, &AccessSettings::admin_hash), is_argon2id_hash,
                        k_expected_hash)},
      {.key = "access.accounts.<name>.password_hash",
       .default_text = "none",
       .allowed = "an Argon2id hash as `bidwatch hash-password` prints it; `<name>` is not "
                  "`admin` and holds no colon",
       .description = "the hash of the password of the account `<name>`, a TOML key, quoted "
                      "when it holds blanks or other characters: "
                      "`[access.accounts.\"Max Mustermann\"]`",
       .reload = OnReload::applies,
       .secret = true,
       .value = read_by_table(field(&Settings::access, &AccessSettings::account_hashes))},
      {.key = "smtp.url",
       .environment = "BIDWATCH_SMTP_URL",
       .default_text = "none: no e-mail alerts",
       .allowed = "`smtp://host:587` (STARTTLS) or `smtps://host:465` (TLS): a host name, an "
                  "IPv4 address or an IPv6 address in brackets, an optional port, no user, "
                  "password or path",
       .description = "the mail server that carries e-mail alerts",
       .reload = OnReload::restarts_table,
       .shown = {.line = StartLine::mail, .place = 1},
       .value = text_if(field(&Settings::smtp, &SmtpSettings::url), is_smtp_url,
                        "expected smtp://host:587 (STARTTLS) or smtps://host:465 (TLS), without "
                        "user, password or path")},
      {.key = "smtp.user",
       .environment = "BIDWATCH_SMTP_USER",
       .default_text = "none: no login",
       .allowed = "a name without control characters",
       .description = "the user name of the login at the mail server",
       .reload = OnReload::restarts_table,
       .shown = {.line = StartLine::mail, .label = "user", .place = 3},
       .value = text_if(field(&Settings::smtp, &SmtpSettings::user), is_plain_text,
                        "expected a user name without control characters")},
      {.key = "smtp.password",
       .environment = "BIDWATCH_SMTP_PASSWORD",
       .default_text = "none",
       .allowed = "text without control characters; needs `user`",
       .description = "the password of that login; never printed, not even in the line of an "
                      "invalid value",
       .reload = OnReload::restarts_table,
       .shown = {.line = StartLine::mail, .label = "password", .place = 4},
       .secret = true,
       .value = text_if(field(&Settings::smtp, &SmtpSettings::password), is_plain_text,
                        "expected a password without control characters")},
      {.key = "smtp.from",
       .environment = "BIDWATCH_SMTP_FROM",
       .default_text = "none; needed with `url`",
       .allowed = "a bare e-mail address such as `bidwatch@example.org`",
       .description = "the sender's address of the e-mail alerts",
       .reload = OnReload::restarts_table,
       .shown = {.line = StartLine::mail, .label = "from", .place = 5},
       .value = text_if(field(&Settings::smtp, &SmtpSettings::from), is_plain_mail_address,
                        "expected a bare e-mail address such as bidwatch@example.org")},
      {.key = "smtp.security",
       .environment = "BIDWATCH_SMTP_SECURITY",
       .default_text = "starttls",
       .allowed = "`starttls`, `tls`, `none`",
       .description = "`starttls` (an `smtp://` url; nothing is sent unless the server offers "
                      "STARTTLS), `tls` (an `smtps://` url), `none` (no encryption at all: only "
                      "for a mail server on this machine, `localhost`, `127.x.x.x` or `[::1]`)",
       .reload = OnReload::restarts_table,
       .shown = {.line = StartLine::mail, .label = "security", .place = 2},
       .value = choice(field(&Settings::smtp, &SmtpSettings::security),
                       {{"starttls", SmtpSecurity::starttls},
                        {"tls", SmtpSecurity::tls},
                        {"none", SmtpSecurity::none}},
                       "expected starttls, tls or none")},
  };
}

}  // namespace

// The table is built by the first call, and the language makes that safe when several threads come
// at once. The span and pointers into it stay valid for the rest of the process, so callers may
// keep them.
std::span<const SettingKey> setting_keys() {
  // Never destroyed: a reload on the signal thread may still read it at exit.
  static const NoDestructor<std::vector<SettingKey>> keys(all_keys());
  return *keys;
}

// Finds a row by its full key, such as "smtp.url", not by the name within its table. The result is
// null for an unknown key and must be checked; otherwise it points into the lasting table and is
// not the caller's to free.
const SettingKey* find_setting_key(std::string_view key) {
  for (const SettingKey& candidate : setting_keys()) {
    // Asking for `read` skips rows made by `read_by_table`. Whoever gets a row from here can call
    // its `read`, which would throw if the function were empty.
    if (candidate.key == key && candidate.value.read) return &candidate;
  }
  return nullptr;
}

// There is no list of tables: a name is one when some key continues it with a dot. "smtp" is a
// table because of "smtp.url", and "market" because of "market.search_address". "history" is none,
// being a key with nothing below it.
bool is_setting_table(std::string_view name) {
  // Only top-level tables count. Without the test for a dot, "access.accounts" would match the key
  // of the account hashes.
  if (name.empty() || name.find('.') != std::string_view::npos) return false;
  const auto keys = setting_keys();
  return std::any_of(keys.begin(), keys.end(), [&](const SettingKey& key) {
    // The size is compared first, so that the index after the name stays within the key. The dot
    // then rules out mere common beginnings: "log" starts "log_level", but `_` follows it.
    return key.key.size() > name.size() && key.key.starts_with(name) && key.key[name.size()] == '.';
  });
}

// Everything before the last dot, so a nested table comes back whole: "smtp.url" gives "smtp", and
// the row of account hashes gives "access.accounts.<name>". A key without a dot, such as "port",
// gives an empty view.
std::string_view table_of(const SettingKey& key) {
  const std::size_t dot = key.key.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : key.key.substr(0, dot);
}

// The counterpart of `table_of`, split at the same last dot: "pacing.back_off" gives "back_off",
// and "port" stays "port". Both have to split alike, or the two parts would no longer make up the
// key.
std::string_view name_in_table(const SettingKey& key) {
  const std::size_t dot = key.key.rfind('.');
  return dot == std::string_view::npos ? key.key : key.key.substr(dot + 1);
}

// The way to get a value for display. Calling `value.show` directly would skip the secrecy test,
// and for `smtp.password` it would give the password itself.
std::string shown_value(const SettingKey& key, const Settings& settings) {
  // A secret is only compared with that of a default Settings: equal gives "none", different gives
  // "set". `show` is never called for it, so neither the text nor its length gets out. This also
  // works for the account hashes, which have no useful `show`.
  if (key.secret) return key.value.same(settings, Settings{}) ? "none" : "set";
  return key.value.show(settings);
}

}  // namespace bidwatch
