/*
 * Tests the routes that make, show and remove an account's calendar token, and the iCalendar feed
 * that the token opens. The fixture tests run the routes in process at a fixed time over the
 * accounts built by accounts(): a token is taken from a POST with token_of, put into an address
 * with feed_of, and the answer is split into property values with values_of. Reopening the routes
 * stands in for a restart or a change of settings. The last test starts a whole service on the
 * real clock and has a Python parser read the feed back, which checks the format independently of
 * the helpers here.
 */
#include "server/calendar_routes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/json_writer.hpp"
#include "server/calendar_feed.hpp"
#include "server/calendar_token.hpp"
#include "server/password_hash.hpp"
#include "support/history_routes_fixture.hpp"
#include "support/in_process_routes.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

#ifndef BIDWATCH_SOURCE_DIR
#error "BIDWATCH_SOURCE_DIR must name the project's source directory"
#endif

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// As UTC this is 2026-12-19 17:06:40, the base of the literal times expected below: 600 s later is
// 17:16:40, 3600 s later 18:06:40 and 7200 s later 19:06:40. Changing it means changing those
// strings and the "made" value too.
constexpr std::int64_t k_now = 1'797'700'000;
const std::string k_bikes = "https://m.example/list?q=rennrad";
const std::string k_parts = "https://m.example/list?q=teile";
const std::string k_frame = "https://m.example/item/frame";
const std::string k_wheel = "https://m.example/item/wheel";
const std::string k_ended = "https://m.example/item/ended";
const std::string k_undated = "https://m.example/item/undated";
const std::string k_calendar = "/api/accounts/alice/calendar";

Auction auction(const std::string& url, const std::string& desc, float price, std::int64_t end,
                bool final = false) {
  Auction a;
  a.url = url;
  a.desc = desc;
  a.price = price;
  a.timestamp = end;
  a.is_price_final = final;
  return a;
}

// Alice's two searches hold a frame (in both), a wheel that ends first, an ended auction
// and one whose end is unknown; bob's account is empty.
AccountMap accounts(std::int64_t frame_end = k_now + 3600, std::int64_t now = k_now) {
  // One object goes into both searches, so the two copies agree in text, price and end, and the
  // feed has a true duplicate to merge.
  const Auction frame = auction(k_frame, "Rahmen 56 cm, Stahl", 80.0f, frame_end);
  // The ended auction lies 60 s before `now` with a final price, and the undated one has the
  // timestamp 0, which stands for an unknown end. Neither may show up in a feed.
  Query bikes{{{k_frame, frame},
               {k_ended, auction(k_ended, "Sattel", 5.0f, now - 60, true)},
               {k_undated, auction(k_undated, "Klingel", 2.0f, 0)}},
              40.0f};
  Query parts{{{k_frame, frame}, {k_wheel, auction(k_wheel, "Laufrad 28\"", 1234.5f, now + 600)}},
              30.0f};
  // Bob has no auctions but does exist, so he can be given a token of his own; "carol" in the
  // tests below is an account that does not exist.
  return {{"alice", Account{{{k_bikes, bikes}, {k_parts, parts}}}}, {"bob", Account{}}};
}

// The content lines of a feed, folds undone.
std::vector<std::string> content_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each pass takes the text up to the next CRLF and goes on two characters after it; text after
  // the last CRLF is dropped. For "AB\r\n C\r\n" the first pass stores "AB", and the second finds
  // " C" and joins it on, giving the single line "ABC".
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = text.substr(at, end - at);
    // In iCalendar a line that starts with a space continues the one before it, and that space is
    // not part of the value. The check for an earlier line keeps back() from being called on an
    // empty vector.
    if (!line.empty() && line[0] == ' ' && !lines.empty()) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The values of `name` in the feed's content lines, in order.
std::vector<std::string> values_of(const std::string& feed, const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& line : content_lines(feed)) {
    // The colon must follow the name directly, so a property written with parameters, as in
    // "NAME;X=Y:value", is not matched. The values keep their iCalendar escapes, which is why
    // expected texts contain "\\," and "\\n".
    if (line.starts_with(name + ":")) values.push_back(line.substr(name.size() + 1));
  }
  return values;
}

std::string token_of(const test::RouteAnswer& made) {
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
  // and the caller goes on with an empty token.
  EXPECT_EQ(made.status, 200) << made.body;
  if (made.status != 200) return {};
  return std::string(json::parse(made.body).at("token").as_string());
}

// `token` with its first digit changed: a token of the same form that is not it.
std::string other_than(std::string token) {
  // A '0' becomes '1' and anything else becomes '0', so the result differs from the token in
  // exactly one place and has the same length. The token must not be empty.
  token[0] = token[0] == '0' ? '1' : '0';
  return token;
}

// The address already has its "?", so callers add further parameters with "&". The account is
// inserted without escaping, which lets a test pass "%FF" as it stands.
std::string feed_of(const std::string& token, const std::string& account = "alice") {
  return "/api/accounts/" + account + "/calendar.ics?token=" + token;
}

class CalendarRoutesTest : public test::HistoryRoutesFixture {
 protected:
  CalendarRoutesTest() : HistoryRoutesFixture(k_now) {}

  void SetUp() override { open(); }

  // Called by SetUp and again by tests that need a restart or other settings. The accounts are put
  // into the store anew each time, while tokens come back from the history database. If
  // open_routes fails fatally, the macro returns before routes_ is used.
  void open(const Settings& settings = {}) {
    AccessOptions access;
    access.dummy_cost = HashCost::lowest;
    ASSERT_NO_FATAL_FAILURE(open_routes(settings, access));
    routes_->store().replace_all(accounts());
  }
};

TEST_F(CalendarRoutesTest, TokensAreMadeRenewedAndRemoved) {
  EXPECT_EQ(routes_->get(k_calendar).body, R"({"set":false,"made":null})");
  // With no token set, an empty one must not count as a match.
  EXPECT_EQ(routes_->get(feed_of("")).status, 404);

  const std::string first = token_of(routes_->post(k_calendar, ""));
  ASSERT_EQ(first.size(), 32U);
  EXPECT_EQ(routes_->get(k_calendar).body, R"({"set":true,"made":1797700000})");
  const test::RouteAnswer feed = routes_->get(feed_of(first));
  EXPECT_EQ(feed.status, 200);
  EXPECT_EQ(feed.content_type, "text/calendar; charset=utf-8");
  EXPECT_TRUE(feed.body.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:")) << feed.body;

  // A second POST replaces the token instead of adding one, so the old address stops working as
  // soon as the new one is handed out.
  const std::string second = token_of(routes_->post(k_calendar, ""));
  EXPECT_NE(second, first);
  EXPECT_EQ(routes_->get(feed_of(first)).status, 404) << "renewing revokes the old token";
  EXPECT_EQ(routes_->get(feed_of(second)).status, 200);

  EXPECT_EQ(routes_->post(k_calendar + "/remove", "").status, 204);
  EXPECT_EQ(routes_->get(feed_of(second)).status, 404);
  EXPECT_EQ(routes_->get(k_calendar).body, R"({"set":false,"made":null})");
}

// A wrong, missing or other account's token, and an unknown account, all answer as an
// unknown path does: nothing tells them apart.
TEST_F(CalendarRoutesTest, EverythingButTheRightTokenIsNotFound) {
  const test::RouteAnswer made = routes_->post(k_calendar, "");
  const std::string token = token_of(made);
  // The answer's path must equal what feed_of builds; the other tests rely on this when they make
  // their addresses from the token alone.
  EXPECT_EQ(std::string(json::parse(made.body).at("path").as_string()), feed_of(token));
  const std::string bobs = token_of(routes_->post("/api/accounts/bob/calendar", ""));
  // The body of an unknown path is the yardstick: comparing the status alone would miss a 404
  // whose text gives away that the account or its calendar exists.
  const std::string unknown = routes_->get("/no/such/path").body;
  // In order: a wrong token of the right length, one of 31 digits, one of 33, bob's valid token on
  // alice's feed, no token, a filter without a token, an unknown account, and an account name that
  // is not valid UTF-8.
  const std::string targets[] = {
      feed_of(other_than(token)),
      feed_of(token.substr(0, 31)),
      feed_of(token + "0"),
      feed_of(bobs),
      "/api/accounts/alice/calendar.ics",
      "/api/accounts/alice/calendar.ics?only=starred",
      feed_of(token, "carol"),
      feed_of(token, "%FF"),
  };
  for (const std::string& target : targets) {
    const test::RouteAnswer answer = routes_->get(target);
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, unknown) << target;
  }
  // The feed's address answers GET only, even with the right token.
  EXPECT_EQ(routes_->request("POST", feed_of(token), "").status, 404);
  for (const char* method : {"GET", "POST"}) {
    EXPECT_EQ(routes_->request(method, "/api/accounts/carol/calendar", "").status, 404) << method;
  }
  EXPECT_EQ(routes_->post("/api/accounts/carol/calendar/remove", "").status, 404);
  // Both tokens still open their own feeds, so the 404s above came from the requests and not from
  // tokens that had been lost on the way.
  EXPECT_EQ(routes_->get(feed_of(token)).status, 200);
  EXPECT_EQ(routes_->get(feed_of(bobs, "bob")).status, 200);
}

// Only the token's hash is kept, and it outlives a restart.
TEST_F(CalendarRoutesTest, OnlyTheHashIsKeptAndItOutlivesARestart) {
  const std::string token = token_of(routes_->post(k_calendar, ""));
  // The test reads the file through a second connection, so the row has to be written out before
  // that connection looks for it.
  ASSERT_TRUE(history_->flush(10s));
  auto db = Database::open(db_path(), Database::Access::read_only);
  ASSERT_TRUE(db) << db.error();
  auto kept = db->prepare("SELECT account, hash, made_at FROM calendar_token");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->step(), Statement::Step::row);
  EXPECT_EQ(kept->text(0), "alice");
  EXPECT_EQ(kept->text(1), calendar_token_hash(token));
  EXPECT_EQ(kept->text(1).find(token), std::string::npos);
  EXPECT_EQ(kept->integer(2), k_now);
  // One row and then the end: making a token leaves a single row in the table.
  EXPECT_EQ(kept->step(), Statement::Step::done);

  // The history is closed before the routes are opened again on the same database, so the token
  // can only be known from what was stored.
  ASSERT_TRUE(history_->close(10s));
  open();
  EXPECT_EQ(routes_->get(feed_of(token)).status, 200);
}

TEST_F(CalendarRoutesTest, TheFeedHoldsEachRunningAuctionOnceWithItsAlarm) {
  const std::string token = token_of(routes_->post(k_calendar, ""));
  const std::string feed = routes_->get(feed_of(token) + "&lang=en").body;
  // The wheel ends first; the frame, in both searches, is there once; the ended auction and
  // the one without an end are left out.
  EXPECT_EQ(values_of(feed, "SUMMARY"),
            (std::vector<std::string>{"Laufrad 28\"", "Rahmen 56 cm\\, Stahl"}));
  // The wheel ends at k_now + 600 and the frame at k_now + 3600, written in UTC as the trailing Z
  // says.
  EXPECT_EQ(values_of(feed, "DTSTART"),
            (std::vector<std::string>{"20261219T171640Z", "20261219T180640Z"}));
  EXPECT_EQ(values_of(feed, "URL"), (std::vector<std::string>{k_wheel, k_frame}));
  EXPECT_EQ(values_of(feed, "UID"),
            (std::vector<std::string>{calendar_event_uid("alice", k_wheel),
                                      calendar_event_uid("alice", k_frame)}));
  EXPECT_EQ(values_of(feed, "DTSTAMP"),
            (std::vector<std::string>{"20261219T170640Z", "20261219T170640Z"}));
  EXPECT_EQ(values_of(feed, "TRIGGER"), (std::vector<std::string>{"-PT15M", "-PT15M"}));
  EXPECT_EQ(values_of(feed, "ACTION"), (std::vector<std::string>{"DISPLAY", "DISPLAY"}));
  // Each event gives two values, its own description and then its alarm's, so two events make
  // four. The price 1234.5 becomes "1.234,50" with a no-break space before the euro sign, and its
  // comma is escaped because iCalendar reserves it. English texts keep this number format.
  EXPECT_EQ(values_of(feed, "DESCRIPTION"), (std::vector<std::string>{
                                                "Price: 1.234\\,50\u00a0€\\nLink: " + k_wheel,
                                                "Ends in 15 minutes: Laufrad 28\"",
                                                "Price: 80\\,00\u00a0€\\nLink: " + k_frame,
                                                "Ends in 15 minutes: Rahmen 56 cm\\, Stahl",
                                            }));
  EXPECT_EQ(values_of(feed, "X-WR-CALNAME"), std::vector<std::string>{"bidwatch: alice"});
}

// The texts are in the language the address asks for, else in the service's alert_language.
TEST_F(CalendarRoutesTest, TheTextsAreInTheLanguageAskedFor) {
  struct Case {
    Language service;
    std::string query;
    int status;
    std::string first_description;  // empty: not compared
  };
  const std::string german = "Preis: 1.234\\,50\u00a0€\\nLink: " + k_wheel;
  const std::string english = "Price: 1.234\\,50\u00a0€\\nLink: " + k_wheel;
  // A valid lang wins over the service's setting in both directions. An unknown or empty lang is
  // an error and does not fall back to the setting.
  const Case cases[] = {
      {Language::de, "", 200, german},     {Language::de, "&lang=en", 200, english},
      {Language::en, "", 200, english},    {Language::en, "&lang=de", 200, german},
      {Language::de, "&lang=fr", 400, ""}, {Language::de, "&lang=", 400, ""},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.alert_language = c.service;
    // The language is a setting given on opening, so each case closes the history that SetUp or
    // the case before it left open and starts again. The POST that follows renews the stored
    // token.
    ASSERT_TRUE(history_->close(10s));
    open(settings);
    const std::string token = token_of(routes_->post(k_calendar, ""));
    const test::RouteAnswer answer = routes_->get(feed_of(token) + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    if (c.status == 400) {
      EXPECT_EQ(answer.body, "Expected lang=de or lang=en, or no lang\n");
      EXPECT_EQ(test::error_code_of(answer), "calendar_lang");
      continue;
    }
    const std::vector<std::string> descriptions = values_of(answer.body, "DESCRIPTION");
    // Fatal on purpose, since the lines below index into the vector.
    ASSERT_EQ(descriptions.size(), 4U) << c.query;
    EXPECT_EQ(descriptions[0], c.first_description) << c.query;
    // The alarm text is chosen by the expected description, not by c.service, because the address
    // may override the service: with Language::en and "&lang=de" both texts must be German.
    EXPECT_EQ(descriptions[1], c.first_description == german ? "Endet in 15 Minuten: Laufrad 28\""
                                                             : "Ends in 15 minutes: Laufrad 28\"")
        << c.query;
  }
}

TEST_F(CalendarRoutesTest, OnlyStarredKeepsTheStarredAuctions) {
  const std::string token = token_of(routes_->post(k_calendar, ""));
  const std::string watch = "/api/accounts/alice/watchlist";
  ASSERT_EQ(
      routes_->request("PUT", watch, R"({"auction":")" + k_frame + R"(","starred":true})").status,
      204);
  // A note without a star is watched, not starred.
  ASSERT_EQ(routes_->request("PUT", watch, R"({"auction":")" + k_wheel + R"(","note":"x"})").status,
            204);
  const std::string starred = routes_->get(feed_of(token) + "&only=starred").body;
  EXPECT_EQ(values_of(starred, "URL"), std::vector<std::string>{k_frame});
  // Without the filter both running auctions are still there, so the shorter list above is the
  // filter's doing.
  EXPECT_EQ(values_of(routes_->get(feed_of(token)).body, "URL").size(), 2U);

  const test::RouteAnswer other = routes_->get(feed_of(token) + "&only=watched");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, "Expected only=starred, or no only\n");
  EXPECT_EQ(test::error_code_of(other), "calendar_only");
}

// An auction whose end moved keeps its event's UID, so a calendar app moves the event.
TEST_F(CalendarRoutesTest, AnAuctionWhoseEndMovedKeepsItsUid) {
  const std::string token = token_of(routes_->post(k_calendar, ""));
  const std::string before = routes_->get(feed_of(token) + "&only=starred").body;
  ASSERT_EQ(routes_
                ->request("PUT", "/api/accounts/alice/watchlist",
                          R"({"auction":")" + k_frame + R"(","starred":true})")
                .status,
            204);
  const std::string early = routes_->get(feed_of(token) + "&only=starred").body;
  // Only the frame's end changes, from 18:06:40 to 19:06:40. The star is not part of the accounts,
  // so it survives their replacement and the frame stays in the starred feed.
  routes_->store().replace_all(accounts(k_now + 7200));
  const std::string later = routes_->get(feed_of(token) + "&only=starred").body;
  EXPECT_TRUE(values_of(before, "UID").empty());
  // Two empty lists would also be equal; the DTSTART checks below show that each feed really holds
  // one event.
  EXPECT_EQ(values_of(early, "UID"), values_of(later, "UID"));
  EXPECT_EQ(values_of(early, "DTSTART"), std::vector<std::string>{"20261219T180640Z"});
  EXPECT_EQ(values_of(later, "DTSTART"), std::vector<std::string>{"20261219T190640Z"});
}

// With access control on, the routes that make and remove the token need the account's
// password, while the feed is admitted by its token alone and answers 404 otherwise.
TEST_F(CalendarRoutesTest, WithAccessControlOnTheFeedNeedsItsTokenOnly) {
  // Password hashing has to be set up before hash_password is called.
  ASSERT_TRUE(init_password_hashing());
  Settings settings;
  settings.access.account_hashes = {{"alice", hash_password("alice pw", HashCost::lowest).value()}};
  open(settings);
  EXPECT_EQ(routes_->get(k_calendar).status, 401);
  EXPECT_EQ(routes_->post(k_calendar, "").status, 401);
  EXPECT_EQ(routes_->post(k_calendar + "/remove", "").status, 401);

  // "alice:alice pw" in base64.
  const RequestSender alice{"127.0.0.1", "Basic YWxpY2U6YWxpY2UgcHc="};
  const std::string token = token_of(routes_->request("POST", k_calendar, "", alice));
  EXPECT_EQ(routes_->get(feed_of(token)).status, 200);
  EXPECT_EQ(routes_->get(feed_of(other_than(token))).status, 404);
  EXPECT_EQ(routes_->get("/api/accounts/alice/calendar.ics").status, 404);
  // The first 11 characters are exactly {"set":true, which leaves the time out of the comparison.
  EXPECT_EQ(routes_->request("GET", k_calendar, "", alice).body.substr(0, 11), R"({"set":true)");
}

// --- through the real service and a real iCalendar parser -------------------------------

// A Python that has Debian's iCalendar module: $BIDWATCH_PYTHON3, /usr/bin/python3, or the
// first python3 on PATH that has it; none when no such one exists.
std::optional<std::string> python_with_icalendar(const test::TempDir& dir,
                                                 const std::string& script) {
  std::vector<std::string> candidates;
  if (const char* given = std::getenv("BIDWATCH_PYTHON3")) candidates.emplace_back(given);
  candidates.emplace_back("/usr/bin/python3");
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // When no colon is left, substr gets npos as its length and takes all the rest, so the last
      // folder is handled like the others. For "/a:/b" the passes give "/a" and "/b".
      const std::string folder(rest.substr(0, colon));
      if (!folder.empty()) candidates.push_back(folder + "/python3");
      // Needed to end the loop: npos + 1 wraps round to 0, so remove_prefix would remove nothing
      // and the last folder would be read forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    // An executable file is not enough, as the module may be missing. The check script is run with
    // --probe, and exit status 0 marks the interpreter as usable.
    test::Process probe(candidate, dir.path(), {}, {script, "--probe"});
    if (probe.wait_for_exit(30s) == 0) return candidate;
  }
  return std::nullopt;
}

TEST(CalendarFeedParserTest, DebiansICalendarParserReadsTheFeed) {
  test::TempDir scratch;
  const std::string script =
      std::string(BIDWATCH_SOURCE_DIR) + "/tests/server/calendar_feed_check.py";
  const std::optional<std::string> python = python_with_icalendar(scratch, script);
  if (!python) GTEST_SKIP() << "python3 with the icalendar module (python3-icalendar) is missing";

  // The service runs by the real clock: the auctions end an hour and a day from now.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // The frame ends at now + 86400 and the wheel at now + 600, so the wheel has ten minutes in
  // which the feed must be fetched before it counts as ended.
  AccountMap held = accounts(now + 86'400, now);
  // A description that tries to break out of its line, long enough to be folded.
  held["alice"].queries[k_parts].auctions[k_wheel].desc =
      "Laufrad\r\nEND:VEVENT\r\nBEGIN:VEVENT; Zubehör, \\ " + std::string(100, 'x') + "€";
  // The accounts file has to be in the service's directory before the start, so that the service
  // finds the accounts when it comes up.
  std::string file;
  JsonWriter(JsonLayout::indented, file).write(held);
  test::TestService service;
  test::write_file(service.dir().file("accounts.json"), file);
  ASSERT_TRUE(service.start({{"BIDWATCH_LOG_LEVEL", "info"}}));

  const test::HttpReply made = service.post(k_calendar, "");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token(json::parse(made.body).at("token").as_string());
  const test::HttpReply feed = service.get(feed_of(token));
  ASSERT_EQ(feed.status, 200) << feed.body;
  EXPECT_EQ(service.get(feed_of(other_than(token))).status, 404);
  // Both log lines are awaited before the output is searched; otherwise the token could seem
  // absent merely because its line was not yet printed.
  ASSERT_TRUE(service.wait_for_output("GET /api/accounts/alice/calendar.ics?token=… answered 200"))
      << service.output();
  ASSERT_TRUE(service.wait_for_output("GET /api/accounts/alice/calendar.ics?token=… answered 404"))
      << service.output();
  EXPECT_EQ(service.output().find(token), std::string::npos) << "the log holds the token";
  // The wrong token differs from the right one in its first digit only, so searching from the
  // second digit on finds either of them in the log.
  EXPECT_EQ(service.output().find(token.substr(1)), std::string::npos);

  const std::string path = scratch.file("feed.ics");
  test::write_file(path, feed.body);
  test::Process check(*python, scratch.path(), {}, {script, path});
  ASSERT_EQ(check.wait_for_exit(60s), 0) << check.stderr_text();
  const json::value parsed = json::parse(check.stdout_text());
  EXPECT_EQ(parsed.at("version").as_string(), "2.0");
  EXPECT_EQ(parsed.at("name").as_string(), "bidwatch: alice");
  const json::array& events = parsed.at("events").as_array();
  ASSERT_EQ(events.size(), 2U) << check.stdout_text();
  // CR and LF each turn into a space, hence the double spaces. The END:VEVENT and BEGIN:VEVENT
  // text stays inside the summary, and the count of two events above confirms that it opened no
  // third one.
  const std::string wheel_summary =
      "Laufrad  END:VEVENT  BEGIN:VEVENT; Zubehör, \\ " + std::string(100, 'x') + "€";
  struct Expected {
    std::string url;
    std::string summary;
    std::int64_t start;
    std::string price;
  };
  // Ordered by end, as the feed is. The parser has undone the escapes, so the prices have a plain
  // comma here, unlike the raw values compared in the fixture tests.
  const Expected expected[] = {
      {k_wheel, wheel_summary, now + 600, "1.234,50\u00a0€"},
      {k_frame, "Rahmen 56 cm, Stahl", now + 86'400, "80,00\u00a0€"},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json::object& event = events[i].as_object();
    const Expected& want = expected[i];
    EXPECT_EQ(event.at("uid").as_string(), calendar_event_uid("alice", want.url)) << want.url;
    EXPECT_EQ(event.at("url").as_string(), want.url);
    EXPECT_EQ(event.at("summary").as_string(), want.summary);
    EXPECT_EQ(event.at("start").as_int64(), want.start);
    // The stamp comes from the service's own clock somewhat after `now` was read, so it is
    // compared with 300 s of leeway, while the start times must match exactly.
    EXPECT_NEAR(static_cast<double>(event.at("stamp").as_int64()), static_cast<double>(now), 300.0);
    // The address carries no lang, so the texts are in the language the service runs with, which
    // is German here.
    EXPECT_EQ(event.at("description").as_string(), "Preis: " + want.price + "\nLink: " + want.url);
    const json::array& alarms = event.at("alarms").as_array();
    ASSERT_EQ(alarms.size(), 1U) << want.url;
    EXPECT_EQ(alarms[0].at("action").as_string(), "DISPLAY");
    // The alarm is set relative to the start, 900 s before it. For the wheel, which starts 600 s
    // from now, that moment has already passed, and the alarm is still included.
    EXPECT_EQ(alarms[0].at("trigger_seconds").as_int64(), -15 * 60);
    EXPECT_EQ(alarms[0].at("description").as_string(), "Endet in 15 Minuten: " + want.summary);
  }
}

}  // namespace
}  // namespace bidwatch
