#include "app/service.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "alerts/alert_service.hpp"
#include "alerts/alert_watch.hpp"
#include "app/make_alert_sender.hpp"
#include "base/console.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/robots_policy.hpp"
#include "cycle/search_check.hpp"
#include "cycle/search_schedule.hpp"
#include "cycle/update_daemon.hpp"
#include "history/side_store.hpp"
#include "net/http_fetch.hpp"
#include "server/console_log.hpp"
#include "server/control_signals.hpp"
#include "server/descriptor_budget.hpp"
#include "server/http_server.hpp"
#include "server/password_hash.hpp"
#include "store/accounts_file.hpp"
#include "store/store.hpp"

namespace bidwatch {
namespace {

// The history at `path`, unless it is turned off or cannot be used: then one line why, and
// the service runs without it.
std::unique_ptr<SideStore> open_history(const Settings& settings, const std::string& path,
                                        const UnixClock& clock) {
  if (!settings.history) return nullptr;
  auto history = SideStore::open(path, clock, settings.retention);
  if (!history) {
    print_line("History is off: " + history.error(), Priority::warning);
    return nullptr;
  }
  return std::move(history).value();
}

// The alerts beside the history, unless either is off or the alerts cannot be used: then
// one line why, and the service runs without them.
std::unique_ptr<AlertService> open_alerts(const Settings& settings, const SideStore* history,
                                          const ServiceSeams& seams, ProcessMetrics& metrics) {
  if (history == nullptr || !settings.alerts) return nullptr;
  auto sender = seams.alert_sender ? seams.alert_sender(settings) : make_alert_sender(settings);
  auto alerts =
      AlertService::open(seams.paths.history_file, std::move(sender), seams.clock, metrics);
  if (!alerts) {
    print_line("Alerts are off: " + alerts.error(), Priority::warning);
    return nullptr;
  }
  return std::move(alerts).value();
}

// The history's refresh of an account on the marketplace given with it, whose listings are
// fetched only when the history's schedule has them due for that account.
MarketRefresh scheduled_refresh(SideStore& history, const ServiceSeams& seams) {
  return [&history, clock = seams.clock, pause = seams.cycle_pause](
             const std::string& name, const Account& account, const Marketplace& market) {
    return history.refresh(name, account,
                           scheduled_marketplace(market, history.schedule(), name, clock, pause));
  };
}

// The update daemon's refresh on `market`: recorded in the history when there is one, its
// listings then fetched as their check intervals say, its findings told to the alerts when
// they run.
UpdateDaemon::Refresh daemon_refresh(Marketplace market, SideStore* history, AlertService* alerts,
                                     const ServiceSeams& seams) {
  if (history == nullptr) return marketplace_refresh(std::move(market));
  MarketRefresh refresh = scheduled_refresh(*history, seams);
  if (alerts == nullptr) {
    return [market = std::move(market), refresh = std::move(refresh)](const std::string& name,
                                                                      const Account& account) {
      return refresh(name, account, market);
    };
  }
  return alerting_refresh(std::move(market), std::move(refresh), alerts->watch());
}

// The marketplace's robots.txt when the settings obey it; none when they ignore it.
std::shared_ptr<RobotsPolicy> open_robots(const Settings& settings, const ServiceSeams& seams) {
  if (settings.pacing.robots != RobotsTxtUse::obey) return nullptr;
  return std::make_shared<RobotsPolicy>(settings.market, seams.clock);
}

// The pacer's plan at the start of each cycle, leaving out the listings that the history's
// schedule does not have due.
UpdateDaemon::CycleStart cycle_planner(const std::shared_ptr<MarketPacer>& pacer,
                                       SideStore* history, const ServiceSeams& seams) {
  if (history == nullptr) return [pacer](const StoreMap& held) { pacer->plan_cycle(held); };
  return [pacer, history, clock = seams.clock, pause = seams.cycle_pause](const StoreMap& held) {
    const std::int64_t now = clock();
    pacer->plan_cycle(held, [&](const std::string& account, const std::string& search) {
      return history->schedule().due(account, search, now, pause);
    });
  };
}

// The marketplace the refreshes fetch from: the seam's or the live one, obeying `robots`
// when there is one, paced as the settings say, and stopped with `stop`.
Marketplace service_marketplace(const Settings& settings, const ServiceSeams& seams,
                                const std::shared_ptr<MarketPacer>& pacer,
                                const std::shared_ptr<const MarketStop>& stop,
                                const std::shared_ptr<RobotsPolicy>& robots,
                                std::size_t kept_clients) {
  Marketplace market = seams.market ? *seams.market
                                    : live_marketplace(refresh_market_settings(
                                          settings.market, settings.pacing, kept_clients));
  // Only requests about to be made keep the Crawl-delay; what robots.txt disallows never
  // reaches the pacing.
  if (robots) market = crawl_delay_marketplace(std::move(market), robots, stop);
  Marketplace paced = paced_marketplace(std::move(market), pacer);
  if (robots) paced = robots_gated_marketplace(std::move(paced), robots);
  return stoppable_marketplace(std::move(paced), stop);
}

// The check of one search at once on `market`, the update cycle's marketplace: its listing
// page only, recorded in the history when there is one. The alerts hear of the search with
// the cycle's next refresh, which counts its first listing as they count any.
SearchChecker search_checker(AccountStore& store, const Marketplace& market, SideStore* history) {
  Marketplace listings = listing_only(market);
  SearchRefresh refresh;
  if (history != nullptr) {
    refresh = [history, listings](const std::string& name, const Account& one) {
      return history->refresh(name, one, listings);
    };
  } else {
    refresh = [listings](const std::string&, const Account& one) {
      return refresh_account(one, listings);
    };
  }
  return [&store, refresh = std::move(refresh)](const std::string& account,
                                                const std::string& search) {
    return check_search_now(store, account, search, refresh);
  };
}

// The update cycle's requests in flight at once as its share of the descriptors holds them.
// Told when the share is what limits them, which a limit of thousands never is.
std::size_t cycle_share_bound(const Settings& settings) {
  const std::size_t bound =
      cycle_requests_at_once(process_descriptor_budget(settings.max_connections));
  const std::size_t setting = settings.pacing.max_in_flight;
  if (bound < ConnectionCache::k_kept_clients && (setting == 0 || setting > bound)) {
    set_log_level(settings.log_level);
    log_info("Update cycle: at most " + std::to_string(bound) +
             " marketplace requests at once, its share of the descriptors");
  }
  return bound;
}

// The start-up lines of the settings read at start only, when they are not the defaults.
void describe_start_settings(const Settings& settings) {
  if (settings.pacing != PacingSettings{} || settings.retention != RetentionSettings{}) {
    set_log_level(settings.log_level);
    log_info(describe_pacing(settings));
  }
  if (settings.smtp.configured()) {
    set_log_level(settings.log_level);
    log_info(describe_smtp(settings.smtp));
  }
}

// The lines of the server's settings, printed as it starts.
void describe_server_settings(const Settings& settings) {
  set_log_level(settings.log_level);
  log_info(describe(settings));
  log_info("Access control: " + describe_access(settings.access) +
           (settings.access.enabled()
                ? " (HTTP Basic)"
                : ", anyone who reaches the port may read and replace every account"));
}

}  // namespace

// In this order: each uses those before it, and they go in the reverse.
struct Service::Parts {
  Parts(Settings start, ServiceSeams service_seams)
      : settings(std::move(start)), seams(std::move(service_seams)) {}

  std::mutex settings_mutex;
  Settings settings;  // as running: a reload changes what can change; guarded by the mutex
  ServiceSeams seams;
  ProcessMetrics* metrics = nullptr;
  AccountStore store;
  std::unique_ptr<SideStore> history;
  std::unique_ptr<AlertService> alerts;
  std::shared_ptr<MarketStop> market_stop = std::make_shared<MarketStop>();
  std::shared_ptr<MarketPacer> pacer;
  std::shared_ptr<RobotsPolicy> robots;  // none: robots.txt ignored
  std::unique_ptr<UpdateDaemon> daemon;
  std::unique_ptr<HttpServer> server;
  std::thread cycle;  // runs the daemon; joined before anything above goes
};

Result<AccountMap, std::string> read_start_accounts(const std::string& path) {
  auto accounts = read_accounts_file(path);
  if (accounts) return std::move(accounts).value();
  const ReadFailure& failure = accounts.error();
  return (failure.kind == ReadFailure::Kind::open ? "Opening accounts file failed. "
                                                  : "Parsing account da'a has failed: ") +
         failure.report;
}

std::unique_ptr<Service> Service::open(const Settings& settings, AccountMap accounts,
                                       ServiceSeams seams) {
  auto parts = std::make_unique<Parts>(settings, std::move(seams));
  const ServiceSeams& s = parts->seams;
  parts->metrics = s.metrics != nullptr ? s.metrics : &process_metrics();
  parts->store.replace_all(std::move(accounts));
  describe_start_settings(settings);
  parts->history = open_history(settings, s.paths.history_file, s.clock);
  parts->alerts = open_alerts(settings, parts->history.get(), s, *parts->metrics);
  const std::size_t share_bound = cycle_share_bound(settings);
  parts->pacer = std::make_shared<MarketPacer>(settings.pacing, s.clock, share_bound);
  parts->robots = open_robots(settings, s);
  Marketplace market =
      service_marketplace(settings, s, parts->pacer, parts->market_stop, parts->robots,
                          std::min<std::size_t>(share_bound, ConnectionCache::k_kept_clients));
  SearchChecker check = search_checker(parts->store, market, parts->history.get());
  UpdateDaemon::Refresh refresh =
      daemon_refresh(std::move(market), parts->history.get(), parts->alerts.get(), s);
  if (s.around_refresh) refresh = s.around_refresh(std::move(refresh));
  parts->daemon = std::make_unique<UpdateDaemon>(
      parts->store, s.paths.accounts_file, s.cycle_pause, std::move(refresh),
      s.files != nullptr ? *s.files : posix_file_system(), *parts->metrics, settings.retention,
      s.clock);
  parts->daemon->on_cycle_start(cycle_planner(parts->pacer, parts->history.get(), s));
  parts->server = std::make_unique<HttpServer>(
      parts->store, settings,
      ServerParts{.history = parts->history.get(),
                  .alerts = parts->alerts.get(),
                  .robots = parts->robots.get(),
                  .static_root = s.paths.static_root,
                  .metrics = parts->metrics,
                  .pacer = parts->pacer.get(),
                  .max_cycle_age = 3 * std::chrono::nanoseconds(s.cycle_pause),
                  .check_search = std::move(check),
                  .calendar_language = settings.alert_language,
                  .file_writer = &parts->daemon->file_writer()});
  return std::unique_ptr<Service>(new Service(std::move(parts)));
}

Service::Service(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Service::~Service() { finish(); }

int Service::run() {
  Parts& p = *parts_;
  try {
    if (p.alerts) p.alerts->dispatcher().start([&store = p.store] { return store.snapshot(); });
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the alerts failed: ") + e.what(), Priority::error);
    return 1;
  }
  try {
    p.cycle = std::thread([&daemon = *p.daemon] { daemon.run(); });
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the update daemon failed: ") + e.what(), Priority::error);
    finish();
    return 1;
  }
  {
    std::lock_guard lock(p.settings_mutex);
    describe_server_settings(p.settings);
  }
  const ServerEnd end = p.server->run();
  if (end == ServerEnd::not_started) {
    finish();  // nothing the service started outlives run()
    return 1;
  }
  // Stopped, or stopped serving (the line why is out): what was saved is not lost. A refresh
  // still running is cut short and its result dropped.
  p.daemon->stop();
  const Status written = p.daemon->write_final_file();
  if (!written) {
    print_line("Stopping without the last write of the accounts file: " + written.message(),
               Priority::error);
  }
  finish();
  if (p.history && !p.history->close(k_history_close_limit)) {
    print_line("History: not everything was written before the end", Priority::warning);
  }
  // What was changed since the last write that worked is lost: not a clean end.
  return end == ServerEnd::stopped && written.ok() ? 0 : 1;
}

// The cycle and its refreshes ended, then the alerts: what they have not sent waits in the
// outbox for the next start. Each step is done once, whichever call comes first.
void Service::finish() {
  Parts& p = *parts_;
  p.daemon->stop();
  p.market_stop->stop();
  if (p.cycle.joinable()) p.cycle.join();
  p.daemon->join_refreshes();
  if (p.alerts) p.alerts->dispatcher().stop();
}

void Service::stop() { parts_->server->stop(); }

void Service::reload() {
  Parts& p = *parts_;
  auto reloaded = p.seams.reload_settings ? p.seams.reload_settings() : load_settings();
  std::lock_guard lock(p.settings_mutex);
  // An invalid file is kept out; the line says so and the operator should look.
  print_line(apply_reloaded_settings(p.settings, reloaded),
             reloaded ? Priority::info : Priority::warning);
  set_log_level(p.settings.log_level);
  p.server->apply_access(p.settings.access);
}

std::uint16_t Service::port() const { return parts_->server->port(); }

void Service::run_cycle() { parts_->daemon->run_cycle(); }

AccountStore& Service::store() { return parts_->store; }

SideStore* Service::history() { return parts_->history.get(); }

AlertService* Service::alerts() { return parts_->alerts.get(); }

const MarketPacer& Service::pacer() const { return *parts_->pacer; }

bool prepare_process() {
  // Before any thread exists, so that every thread leaves them to the signal thread.
  block_control_signals();
  // A write to a connection that the peer closed must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  bound_allocator_arenas();
  // The HTTP client library and libsodium must be set up before any thread exists.
  init_http_client();
  if (!init_password_hashing()) {
    print_line("Setting up libsodium failed", Priority::error);
    return false;
  }
  return true;
}

int run_service_here() {
  auto accounts = read_start_accounts(k_accounts_file);
  if (!accounts) {
    print_line(accounts.error(), Priority::error);
    return 1;
  }
  auto settings = load_settings();
  if (!settings) {
    print_line(settings.error(), Priority::error);
    return 1;
  }
  std::unique_ptr<Service> service = Service::open(*settings, std::move(accounts).value());
  std::optional<ControlSignals> signals;
  try {
    signals.emplace(SignalActions{.stop = [&service] { service->stop(); },
                                  .reload = [&service] { service->reload(); }});
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the signal thread failed: ") + e.what(), Priority::error);
    return 1;
  }
  return service->run();
}

}  // namespace bidwatch
