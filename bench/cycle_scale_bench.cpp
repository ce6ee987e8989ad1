// The update cycle at scale: 10, 100 and (with --full) 1,000 accounts × 5 searches × 20
// auctions, that is 10^3, 10^4 and 10^5 auctions, against a fast fake marketplace on
// 127.0.0.1 that answers every page after about 1 ms. Each size runs 5 cycles (--cycles N),
// with `reuse_connections` off and on. Per cycle: the wall time until every refresh has
// landed, the process's CPU time (getrusage of this process: the fake marketplace is a
// process of its own, so none of its CPU time is counted) and the refresh threads' own,
// the requests and the connections the marketplace saw, the CPU time per request, the
// peak number of threads, the resident memory 0.2 s after the cycle has landed, and the length
// of the cycle's write of accounts.json beside its refresh threads. After the cycles, the
// same write alone. The anchor first: one account refreshed on one thread, its requests one
// after another, its CPU time per request.
//
// A plain program: `cycle_scale_bench [--full] [--accounts N] [--cycles N]
// [--reuse off|on|both|own|all] [--market-cpus LIST]`: `own` runs the fetches without the
// refreshes' cache of clients, a client of their own each; LIST as
// taskset takes it ("12-14", "3,5"), the marketplace's CPUs; pin the program itself with
// taskset. Each size runs in a process of its own, so that one size's memory does not count
// in the next's. The program's own lines (">>> Running update...") go to /dev/null.
// The cycles are the program's own: the Service opened as the program wires it (the paced
// and stoppable marketplace with the kept connections of refresh_market_settings, `own`
// putting the live marketplace without them in its place) with the history and the alerts
// off, its cycles run by Service::run_cycle; the anchor is refresh_account alone, below it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/service.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/update_daemon.hpp"
#include "net/http_fetch.hpp"
#include "store/accounts_file.hpp"
#include "store/store.hpp"
#include "support/cycle_service.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int k_searches = 5;
constexpr int k_auctions = 20;
constexpr auto k_answer_delay = 1ms;
constexpr int k_market_threads = 3;

// ---- The fake marketplace: a process of its own, an epoll loop per thread. ----

// What the marketplace counts, in memory shared with the bench.
struct MarketCounters {
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> requests{0};
};

std::string listing_page(std::string_view search) {
  std::string rows;
  for (int i = 0; i < k_auctions; ++i) {
    const std::string id = std::string(search) + "-" + std::to_string(i);
    rows += "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + id +
            "\">Schreibtisch Eiche massiv " + id +
            "</a></td><td align=\"center\"><img src=\"pics/cache/" + id +
            ".jpg\"></td><td align=\"center\" nowrap>2 Tage 04:12</td><td>1.234,56 EUR</td></tr>\n";
  }
  return "<html><body><table>" + rows + "</table></body></html>";
}

std::string http_answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string answer_for(std::string_view target) {
  static const std::string auction = http_answer(
      200,
      "<html><body><b>1.300,00 EUR</b><img id=\"item_top_img\" src=\"pics/cache/x.jpg\">"
      "</body></html>");
  static const std::string not_found = http_answer(404, "");
  if (target.starts_with("/list/")) return http_answer(200, listing_page(target.substr(6)));
  if (target.starts_with("/market/item/")) return auction;
  return not_found;
}

struct Pending {
  Clock::time_point due;
  int fd;
  std::uint64_t generation;
  std::string answer;
  bool close;
};

struct Connection {
  std::uint64_t generation = 0;
  std::string in;
};

bool send_all(int fd, std::string_view data) {
  for (int tries = 0; !data.empty() && tries < 1000; ++tries) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(100us);
      continue;
    }
    return false;
  }
  return data.empty();
}

bool asks_to_close(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("\r\nconnection: close") != std::string::npos;
}

// One thread of the marketplace: accepts from the shared listener, reads requests, answers
// each after k_answer_delay, keeps the connection open unless the client asked otherwise.
[[noreturn]] void serve_market(int listener, MarketCounters& counters) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event listen_event{};
  listen_event.events = EPOLLIN | EPOLLEXCLUSIVE;
  listen_event.data.fd = listener;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &listen_event);
  std::unordered_map<int, Connection> connections;
  std::deque<Pending> pending;
  std::uint64_t generations = 0;
  std::vector<epoll_event> events(256);
  auto close_connection = [&](int fd) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(fd);
  };
  for (;;) {
    int timeout = 100;
    if (!pending.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), timeout);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        for (;;) {
          const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          counters.accepted.fetch_add(1, std::memory_order_relaxed);
          const int on = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          epoll_event event{};
          event.events = EPOLLIN;
          event.data.fd = client;
          ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
          connections[client].generation = ++generations;
        }
        continue;
      }
      auto it = connections.find(fd);
      if (it == connections.end()) continue;
      char buffer[16384];
      bool closed = false;
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          it->second.in.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        closed = n == 0 || (errno != EAGAIN && errno != EINTR);
        break;
      }
      std::string& in = it->second.in;
      for (std::size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        const std::string_view head(in.data(), end);
        const std::size_t first = head.find(' ');
        const std::size_t second = head.find(' ', first + 1);
        const std::string_view target = head.substr(first + 1, second - first - 1);
        counters.requests.fetch_add(1, std::memory_order_relaxed);
        pending.push_back({Clock::now() + k_answer_delay, fd, it->second.generation,
                           answer_for(target), asks_to_close(head)});
        in.erase(0, end + 4);
      }
      if (closed) close_connection(fd);
    }
    const auto now = Clock::now();
    while (!pending.empty() && pending.front().due <= now) {
      Pending& next = pending.front();
      const auto it = connections.find(next.fd);
      if (it != connections.end() && it->second.generation == next.generation) {
        if (!send_all(next.fd, next.answer) || next.close) close_connection(next.fd);
      }
      pending.pop_front();
    }
  }
}

// CPUs as taskset lists them: "3", "12-14", "1,3-4".
std::optional<cpu_set_t> parse_cpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string part = list.substr(at, comma - at);
    const std::size_t dash = part.find('-');
    const int first = std::atoi(part.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    if (first < 0 || last < first || last >= CPU_SETSIZE) return std::nullopt;
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<std::size_t>(cpu), &set);
    at = comma + 1;
  }
  return set;
}

struct FastMarket {
  pid_t pid = -1;
  int port = 0;
  MarketCounters* counters = nullptr;

  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The marketplace, started before this process has a second thread.
FastMarket start_market(const std::optional<cpu_set_t>& cpus) {
  void* shared = ::mmap(nullptr, sizeof(MarketCounters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  FastMarket market;
  market.counters = new (shared) MarketCounters;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("fake marketplace");
    std::exit(1);
  }
  market.port = ntohs(address.sin_port);
  const pid_t parent = ::getpid();
  market.pid = ::fork();
  if (market.pid < 0) std::abort();
  if (market.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NAME, "fast_market");
    if (::getppid() != parent) ::_exit(0);
    if (cpus) ::sched_setaffinity(0, sizeof *cpus, &*cpus);
    for (int i = 1; i < k_market_threads; ++i) {
      std::thread([listener, &counters = *market.counters] {
        serve_market(listener, counters);
      }).detach();
    }
    serve_market(listener, *market.counters);
  }
  ::close(listener);
  return market;
}

void stop_market(const FastMarket& market) {
  ::kill(market.pid, SIGKILL);
  ::waitpid(market.pid, nullptr, 0);
}

// ---- The measurements. ----

long proc_status(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// `refresh`, its threads' CPU time added to `spent` (in microseconds).
UpdateDaemon::Refresh timed(UpdateDaemon::Refresh refresh, std::atomic<std::int64_t>& spent) {
  return [refresh = std::move(refresh), &spent](const std::string& name, const Account& account) {
    const double before = cpu_seconds(RUSAGE_THREAD);
    Account refreshed = refresh(name, account);
    spent.fetch_add(static_cast<std::int64_t>((cpu_seconds(RUSAGE_THREAD) - before) * 1e6));
    return refreshed;
  };
}

AccountMap bench_accounts(const FastMarket& market, int count) {
  AccountMap accounts;
  for (int a = 0; a < count; ++a) {
    Account& account = accounts["user" + std::to_string(a)];
    for (int s = 0; s < k_searches; ++s) {
      account.queries[market.base() + "/list/" + std::to_string(a) + "-" + std::to_string(s)];
    }
  }
  return accounts;
}

// How the fetches get their clients: `own` a client and a connection per request, with no
// cache (how a fetch without refresh_market_settings() goes); `off` and `on` as the refreshes
// with `reuse_connections` false and true.
enum class Mode { own, off, on };

const char* name_of(Mode mode) {
  return mode == Mode::own ? "own" : mode == Mode::off ? "off" : "on";
}

MarketSettings bench_settings(const FastMarket& market, Mode mode) {
  MarketSettings settings =
      refresh_market_settings({market.base(), "http://calendar.example"},
                              PacingSettings{.reuse_connections = mode == Mode::on});
  if (mode == Mode::own) settings.connections = nullptr;
  return settings;
}

// One account refreshed again and again on this thread: CPU time per request.
void run_anchor(FILE* out, const FastMarket& market, Mode mode) {
  const MarketSettings settings = bench_settings(market, mode);
  const Marketplace live = live_marketplace(settings);
  Account account = bench_accounts(market, 1).begin()->second;
  account = refresh_account(account, live);  // the listings' auctions, and a warm start
  constexpr int k_rounds = 10;
  const std::uint64_t requests = market.counters->requests.load();
  const std::uint64_t accepted = market.counters->accepted.load();
  const double cpu = cpu_seconds(RUSAGE_THREAD);
  const auto start = Clock::now();
  for (int i = 0; i < k_rounds; ++i) account = refresh_account(account, live);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double spent = cpu_seconds(RUSAGE_THREAD) - cpu;
  const auto asked = static_cast<double>(market.counters->requests.load() - requests);
  std::fprintf(out,
               "anchor  reuse %-3s  1 account on one thread: %.0f requests, %.0f connections, "
               "%.1f us CPU per request, %.1f us wall per request\n",
               name_of(mode), asked,
               static_cast<double>(market.counters->accepted.load() - accepted),
               spent * 1e6 / asked, wall * 1e6 / asked);
}

void run_cycles(FILE* out, const FastMarket& market, int accounts, Mode mode, int cycles) {
  test::TempDir dir;
  const std::string path = dir.file("accounts.json");
  Settings settings = test::settings_on(market.base());
  settings.pacing.reuse_connections = mode == Mode::on;
  settings.history = false;
  settings.alerts = false;
  ProcessMetrics metrics;
  std::atomic<std::int64_t> refresh_cpu{0};
  ServiceSeams seams = test::seams_in(dir);
  seams.metrics = &metrics;
  if (mode == Mode::own) seams.market = live_marketplace(bench_settings(market, mode));
  seams.around_refresh = [&refresh_cpu](UpdateDaemon::Refresh refresh) {
    return timed(std::move(refresh), refresh_cpu);
  };
  const auto service = Service::open(settings, bench_accounts(market, accounts), std::move(seams));
  AccountStore& store = service->store();

  for (int cycle = 1; cycle <= cycles; ++cycle) {
    refresh_cpu = 0;
    const std::uint64_t requests = market.counters->requests.load();
    const std::uint64_t accepted = market.counters->accepted.load();
    const double cpu = cpu_seconds(RUSAGE_SELF);
    const auto start = Clock::now();
    std::atomic<bool> cycle_done{false};
    std::thread cycle_thread([&] {
      service->run_cycle();
      cycle_done = true;
    });
    long peak_threads = 0;
    while (!cycle_done || store.refreshes_running() > 0 ||
           metrics.refreshes_running.load(std::memory_order_acquire) > 0) {
      peak_threads = std::max(peak_threads, proc_status("Threads"));
      std::this_thread::sleep_for(2ms);
    }
    cycle_thread.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // The last refresh gives the freed memory back after it has counted itself out: its CPU
    // time counts, the pause's wall time does not.
    std::this_thread::sleep_for(200ms);
    const double spent = cpu_seconds(RUSAGE_SELF) - cpu;
    const long rss_kb = proc_status("VmRSS");
    const auto asked = static_cast<double>(market.counters->requests.load() - requests);
    std::size_t auctions = 0;
    const StoreSnapshot snapshot = store.snapshot();  // held for the loop: it owns the map
    for (const auto& [name, stored] : *snapshot) {
      for (const auto& [url, query] : stored.account->queries) auctions += query.auctions.size();
    }
    std::fprintf(out,
                 "%5d accounts  reuse %-3s  cycle %d  %6zu auctions  wall %6.3f s  CPU %7.3f s "
                 "(refreshes %7.3f s)  %6.0f requests  %6llu connections  %6.1f us CPU per "
                 "request  %5ld threads  RSS %6.1f MB  file write %.3f s (%.1f MB)\n",
                 accounts, name_of(mode), cycle, auctions, wall, spent,
                 static_cast<double>(refresh_cpu.load()) / 1e6, asked,
                 static_cast<unsigned long long>(market.counters->accepted.load() - accepted),
                 spent * 1e6 / asked, peak_threads, static_cast<double>(rss_kb) / 1024.0,
                 static_cast<double>(metrics.last_file_write_nanoseconds.load()) / 1e9,
                 static_cast<double>(metrics.last_file_write_bytes.load()) / 1e6);
    std::fflush(out);
  }
  const auto start = Clock::now();
  const FileWriteOutcome written = write_store_file(store, path);
  std::fprintf(out, "%5d accounts  reuse %-3s  file write alone %.3f s (%.1f MB)\n", accounts,
               name_of(mode), std::chrono::duration<double>(Clock::now() - start).count(),
               static_cast<double>(written.bytes) / 1e6);
  std::fflush(out);
}

// Runs this program again for one size: `--one ACCOUNTS CYCLES [--market-cpus LIST]`.
int run_size(const char* self, int accounts, int cycles, const std::string& market_cpus,
             const std::string& reuse) {
  std::vector<std::string> args = {
      self, "--one", std::to_string(accounts), std::to_string(cycles), "--reuse", reuse};
  if (!market_cpus.empty()) {
    args.emplace_back("--market-cpus");
    args.push_back(market_cpus);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// One size in this process: the anchor, then the cycles without and with reuse.
int run_one(int accounts, int cycles, const std::optional<cpu_set_t>& market_cpus,
            const std::vector<Mode>& modes) {
  const FastMarket market = start_market(market_cpus);
  bound_allocator_arenas();  // as the program does
  // Results on the standard output as it was; the program's own lines to /dev/null.
  FILE* out = ::fdopen(::dup(STDOUT_FILENO), "w");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  init_http_client();
  for (const Mode mode : modes) {
    run_anchor(out, market, mode);
    run_cycles(out, market, accounts, mode, cycles);
  }
  stop_market(market);
  std::fclose(out);
  return 0;
}

}  // namespace
}  // namespace bidwatch

int main(int argc, char** argv) {
  std::vector<int> sizes = {10, 100};
  int cycles = 5;
  std::string market_cpus;
  std::optional<int> one;
  std::string reuse = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--full") {
      sizes = {10, 100, 1000};
    } else if (arg == "--cycles" && i + 1 < argc) {
      cycles = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--market-cpus" && i + 1 < argc) {
      market_cpus = argv[++i];
    } else if (arg == "--accounts" && i + 1 < argc) {
      sizes = {std::max(1, std::atoi(argv[++i]))};
    } else if (arg == "--reuse" && i + 1 < argc) {
      reuse = argv[++i];
    } else if (arg == "--one" && i + 2 < argc) {
      one = std::max(1, std::atoi(argv[++i]));
      cycles = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: cycle_scale_bench [--full] [--accounts N] [--cycles N] "
                   "[--reuse off|on|both|own|all] [--market-cpus LIST]\n");
      return 2;
    }
  }
  std::optional<cpu_set_t> cpus;
  if (!market_cpus.empty() && !(cpus = bidwatch::parse_cpus(market_cpus))) {
    std::fprintf(stderr, "cycle_scale_bench: --market-cpus %s is not a CPU list\n",
                 market_cpus.c_str());
    return 2;
  }
  using bidwatch::Mode;
  std::vector<Mode> modes;
  if (reuse == "own" || reuse == "all") modes.push_back(Mode::own);
  if (reuse == "off" || reuse == "both" || reuse == "all") modes.push_back(Mode::off);
  if (reuse == "on" || reuse == "both" || reuse == "all") modes.push_back(Mode::on);
  if (modes.empty()) {
    std::fprintf(stderr, "cycle_scale_bench: --reuse takes off, on, both, own or all\n");
    return 2;
  }
  if (one) return bidwatch::run_one(*one, cycles, cpus, modes);
  for (const int size : sizes) {
    if (bidwatch::run_size(argv[0], size, cycles, market_cpus, reuse) != 0) return 1;
  }
  return 0;
}
