/*
 * Writes counters, store totals and pacing figures as Prometheus text. metrics_text() owns the
 * string, and one Exposition appends to it while a helper for each subject adds its families in a
 * fixed order. The process counters are read one by one as their lines are written, whereas the
 * accounts and the pacing report are taken as the caller hands them in. Nothing is changed or kept
 * between calls.
 */
#include "server/metrics_text.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "alerts/alert_types.hpp"

namespace bidwatch {
namespace {

// Each load is atomic by itself, but nothing orders one against another, so the figures in one
// text need not belong to the same instant.
constexpr auto k_relaxed = std::memory_order_relaxed;

// Indexed by the first index of ProcessMetrics::market_requests, as k_outcome_names is by the
// second. The order of the names must follow those indices, or counts appear under the wrong
// label; a name too many does not compile, but one too few leaves an empty label.
constexpr std::string_view k_kind_names[k_market_request_kinds] = {"listing", "auction", "proxy"};
constexpr std::string_view k_outcome_names[k_market_request_outcomes] = {"ok", "http_error",
                                                                         "failed", "refused"};
// Indexed by status class minus 2, so "2xx" has to stay first.
constexpr std::string_view k_class_names[] = {"2xx", "3xx", "4xx", "5xx"};
// alerts() uses one index for both k_channel_kinds and the counter arrays; equal sizes keep that
// index within both.
static_assert(k_channel_kinds.size() == k_alert_channel_kinds);

// Appends the lines of the exposition format.
class Exposition {
 public:
  // Keeps a reference, so the string must outlive this object.
  explicit Exposition(std::string& out) : out_(out) {}

  // Opens a family, so it is called once per name and before that family's samples, which the
  // format wants together in one group. `help` is written unescaped and must hold no line feed or
  // backslash.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // `labels` as written between the braces, each value escaped; empty for none.
  template <class Number>
  void sample(std::string_view name, std::string_view labels, Number value) {
    out_ += name;
    if (!labels.empty()) {
      out_ += '{';
      out_ += labels;
      out_ += '}';
    }
    out_ += ' ';
    // Enough for the longest 64-bit integer (20 characters) and the longest shortest-form double
    // (24). std::to_chars ignores the locale, so the decimal separator is always a point, and it
    // writes a double with just the digits needed to read the same value back.
    char digits[32];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, error == std::errc{} ? end : digits);
    out_ += '\n';
  }

  // For a family with exactly one sample and no labels; families with labels call family() once
  // and then sample() for each label set.
  template <class Number>
  void single(std::string_view name, std::string_view type, std::string_view help, Number value) {
    family(name, type, help);
    sample(name, {}, value);
  }

 private:
  std::string& out_;
};

// `name="value"` with the value escaped as the format asks: backslash, quote, line feed.
void append_label(std::string& labels, std::string_view name, std::string_view value) {
  // Repeated calls on one string build up the whole set, as in `kind="listing",outcome="ok"`; the
  // string has to start empty for each sample.
  if (!labels.empty()) labels += ',';
  labels += name;
  labels += "=\"";
  // Without the escapes a quote in a value would end it early and a line feed would cut the sample
  // in two: `a"b` is written as `a\"b`.
  for (char c : value) {
    if (c == '\\' || c == '"') {
      labels += '\\';
      labels += c;
    } else if (c == '\n') {
      labels += "\\n";
    } else {
      labels += c;
    }
  }
  labels += '"';
}

// The division is done in double to keep fractions: 1500000000 becomes 1.5.
double seconds_of_nanoseconds(std::int64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9;
}

// The stored units differ: the duration is in nanoseconds and the end time in milliseconds, so
// they are divided by 1e9 and 1e3 to give seconds.
void update_cycles(Exposition& out, const ProcessMetrics& m) {
  out.single("bidwatch_update_cycles_total", "counter", "Update cycles run.",
             m.update_cycles.load(k_relaxed));
  out.single("bidwatch_update_cycle_last_duration_seconds", "gauge",
             "How long the last update cycle took (its refreshes run on without it).",
             seconds_of_nanoseconds(m.last_cycle_nanoseconds.load(k_relaxed)));
  out.single("bidwatch_update_cycle_last_end_time_seconds", "gauge",
             "When the last update cycle ended, in seconds since the Unix epoch; 0 before the "
             "first.",
             static_cast<double>(m.last_cycle_end_unix_milliseconds.load(k_relaxed)) / 1e3);
  out.single("bidwatch_refreshes_running", "gauge", "Account refreshes running now.",
             m.refreshes_running.load(k_relaxed));
}

void market_requests(Exposition& out, const ProcessMetrics& m) {
  constexpr std::string_view name = "bidwatch_market_requests_total";
  out.family(name, "counter",
             "Requests to the marketplace by kind (listing, auction, proxy) and outcome (ok, "
             "http_error, failed, refused: the address policy refused the address).");
  // Every pair of kind and outcome gets a sample, zeros included, so each series exists before its
  // first request and a rate can be taken from the start.
  for (std::size_t kind = 0; kind < k_market_request_kinds; ++kind) {
    for (std::size_t outcome = 0; outcome < k_market_request_outcomes; ++outcome) {
      std::string labels;
      append_label(labels, "kind", k_kind_names[kind]);
      append_label(labels, "outcome", k_outcome_names[outcome]);
      out.sample(name, labels, m.market_requests[kind][outcome].load(k_relaxed));
    }
  }
  out.single("bidwatch_market_received_bytes_total", "counter",
             "Body bytes received from the marketplace, after any gzip decoding.",
             m.market_body_bytes.load(k_relaxed));
}

// Adds up container sizes without visiting the auctions themselves. An account with two searches
// of 3 and 5 auctions adds 2 to `searches` and 8 to `auctions`; an auction held by two searches
// counts twice. Each entry's `account` must be set, as it is dereferenced unchecked.
void store_content(Exposition& out, const StoreMap& accounts) {
  std::uint64_t searches = 0;
  std::uint64_t auctions = 0;
  for (const auto& [name, stored] : accounts) {
    searches += stored.account->queries.size();
    for (const auto& [url, query] : stored.account->queries) auctions += query.auctions.size();
  }
  out.single("bidwatch_accounts", "gauge", "Accounts held.",
             static_cast<std::uint64_t>(accounts.size()));
  out.single("bidwatch_searches", "gauge", "Saved searches held, over all accounts.", searches);
  out.single("bidwatch_auctions", "gauge", "Auctions held, over all saved searches.", auctions);
}

// Failed writes are part of the first counter as well, so the share of failures is the second
// divided by the first; adding the two would count failures twice.
void file_writes(Exposition& out, const ProcessMetrics& m) {
  out.single("bidwatch_accounts_file_writes_total", "counter",
             "Writes of the accounts file, failed ones included.", m.file_writes.load(k_relaxed));
  out.single("bidwatch_accounts_file_write_failures_total", "counter",
             "Writes of the accounts file that failed.", m.file_write_failures.load(k_relaxed));
  out.single("bidwatch_accounts_file_last_write_duration_seconds", "gauge",
             "How long the last write of the accounts file took.",
             seconds_of_nanoseconds(m.last_file_write_nanoseconds.load(k_relaxed)));
  out.single("bidwatch_accounts_file_last_write_size_bytes", "gauge",
             "The size of the text of the last write of the accounts file.",
             m.last_file_write_bytes.load(k_relaxed));
}

void http_requests(Exposition& out, const RouteAnswerList& answers) {
  constexpr std::string_view name = "bidwatch_http_requests_total";
  out.family(name, "counter",
             "HTTP requests answered, by the route that answered (none: no route, malformed "
             "requests included) and status class.");
  for (const RouteAnswers& route : answers) {
    // Classes 2 to 5 map to names 0 to 3, so class 4 takes k_class_names[2], "4xx". Each route
    // gets all four samples, zeros included.
    for (int status_class = 2; status_class <= 5; ++status_class) {
      std::string labels;
      append_label(labels, "route", route.name());
      append_label(labels, "code", k_class_names[status_class - 2]);
      out.sample(name, labels, route.answered(status_class));
    }
  }
}

void alerts(Exposition& out, const ProcessMetrics& m) {
  using Counts = std::array<std::atomic<std::uint64_t>, k_alert_channel_kinds>;
  // The counters are held by reference because arrays of atomics cannot be copied; they belong to
  // `m`, which outlives this call.
  const std::tuple<std::string_view, std::string_view, const Counts&> families[] = {
      {"bidwatch_alerts_sent_total", "Alerts that got through, by channel kind.", m.alerts_sent},
      {"bidwatch_alerts_failed_total",
       "Tries to send an alert that failed, by channel kind; a failed alert is tried again.",
       m.alerts_failed},
  };
  for (const auto& [name, help, counts] : families) {
    out.family(name, "counter", help);
    for (std::size_t kind = 0; kind < k_alert_channel_kinds; ++kind) {
      std::string labels;
      append_label(labels, "channel", k_channel_kinds[kind].name);
      out.sample(name, labels, counts[kind].load(k_relaxed));
    }
  }
}

// Reads only the finished report, never the pacer, so its figures come from that one report. The
// host samples follow the report's lists: with an empty list just the HELP and TYPE lines appear.
void pacing(Exposition& out, const PacingReport& report) {
  constexpr std::string_view by_host = "bidwatch_market_requests_by_host_total";
  out.family(by_host, "counter", "Listing and auction requests of the update cycle, by host.");
  for (const auto& [host, count] : report.requests.by_host) {
    std::string labels;
    append_label(labels, "host", host);
    out.sample(by_host, labels, count);
  }
  constexpr std::string_view waits = "bidwatch_market_wait_until_seconds";
  out.family(waits, "gauge",
             "Hosts that no update-cycle request goes to now, by reason (asked_to_wait: a 429 "
             "or 503; refused: a 403 or challenge page twice in a row): until when, in seconds "
             "since the Unix epoch.");
  // The sample's value is the time the wait ends, not the seconds left. A host that is no longer
  // in `waits` gets no sample at all, rather than a zero.
  for (const HostWait& wait : report.waits) {
    std::string labels;
    append_label(labels, "host", wait.host);
    append_label(labels, "reason", wait_reason_name(wait.reason));
    out.sample(waits, labels, wait.until);
  }
  out.single("bidwatch_pacing_budget_requests_per_minute", "gauge",
             "The request budget of the update cycle; 0: none.", report.budget.per_minute);
  out.single("bidwatch_pacing_budget_used_last_minute", "gauge",
             "Update-cycle requests of the last 60 seconds counted against the budget.",
             report.budget.used_last_minute);
  out.single("bidwatch_pacing_deferred_requests_total", "counter",
             "Requests the budget left for a later cycle.", report.budget.deferred);
}

}  // namespace

// The caller keeps `accounts` and the report alive and unchanged during the call; a null report
// leaves the pacing families out altogether, so absent pacing cannot be mistaken for zero
// requests.
std::string metrics_text(const ProcessMetrics& metrics, const StoreMap& accounts,
                         const RouteAnswerList& answers, const PacingReport* pacing_report) {
  std::string text;
  // A starting size that spares early reallocations, not a limit: the string grows past it when
  // there are many routes or hosts.
  text.reserve(std::size_t{8} * 1024);
  Exposition out(text);
  update_cycles(out, metrics);
  market_requests(out, metrics);
  store_content(out, accounts);
  file_writes(out, metrics);
  http_requests(out, answers);
  out.single("bidwatch_saves_total", "counter", "Bodies of POST /save put into the store.",
             metrics.saves.load(k_relaxed));
  alerts(out, metrics);
  if (pacing_report != nullptr) pacing(out, *pacing_report);
  return text;
}

}  // namespace bidwatch
