// POST /save of bodies of 1 KB, 100 KB and 1 MB: straight through the route table (the
// route's own steps: reading, the trace, the put) and over a keep-alive connection to an
// HTTP server in this process on 127.0.0.1, with as many workers as the binary's default.
// Not the Service on purpose: the route table alone (test::InProcessRoutes) and the HTTP
// server alone on an empty store, since a save touches neither the update cycle, the
// history nor the alerts.
//
// Then what it costs to answer a 1 KB save only once it is on disk, beside accounts files of
// 10 KB, 1 MB and 60 MB, in the temporary directory (/tmp, which must be a real disk for the
// figures to mean anything): in memory only, as before; the whole file written and synced
// (the way the service answers); and a journal's floor, the save's text appended to a file
// and synced. Last, a burst of saves from many threads at once, whose writes the writer
// coalesces: writes_per_save says how many writes the burst cost per save.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "base/metrics.hpp"
#include "base/unique_fd.hpp"
#include "records/json_reader.hpp"
#include "server/http_server.hpp"
#include "store/accounts_file.hpp"
#include "store/accounts_file_writer.hpp"
#include "store/store.hpp"
#include "support/http_client.hpp"
#include "support/in_process_routes.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

// One search's worth of auctions, German descriptions with their umlauts and euro signs.
std::string query_json(int query) {
  std::string out = "\"https://m/suche?q=" + std::to_string(query) + "\":{\"auctions\":{";
  for (int i = 0; i < 10; ++i) {
    if (i > 0) out += ',';
    const std::string id = std::to_string(query) + "-" + std::to_string(i);
    out += "\"https://m/item/" + id + "\":{\"price\":12.5,\"desc\":\"Schreibtisch Eiche " +
           "massiv, für Büro und Küche, 120 € VB " + id +
           "\",\"gcal\":\"g\",\"thumb\":\"https://m/pics/" + id +
           ".jpg\",\"remaining\":7200,\"url\":\"https://m/item/" + id +
           "\",\"timestamp\":1700000000,\"is_price_final\":false}";
  }
  return out + "}}";
}

// Accounts of twenty searches each, as many as make the body at least `bytes` long.
std::string save_body(std::size_t bytes) {
  std::string out = "{";
  for (int account = 0; out.size() < bytes; ++account) {
    if (account > 0) out += ',';
    out += "\"konto" + std::to_string(account) + "\":{\"queries\":{";
    for (int query = 0; query < 20 && out.size() < bytes; ++query) {
      if (query > 0) out += ',';
      out += query_json(account * 100 + query);
    }
    out += "}}";
  }
  return out + "}";
}

void save_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

void BM_SaveThroughTheRoute(benchmark::State& state) {
  const std::string body = save_body(static_cast<std::size_t>(state.range(0)));
  test::InProcessRoutes routes;
  for (auto _ : state) {
    test::RouteAnswer answer = routes.post("/save", body);
    if (answer.status != 200) state.SkipWithError("the save was refused");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_SaveThroughTheRoute)->Apply(save_sizes);

// A port free on 127.0.0.1 a moment ago; nothing else on this machine listens there in the
// moment before the server binds it, as a just-closed socket that never connected leaves
// nothing behind.
std::uint16_t free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if (!fd || ::bind(fd.get(), any, length) != 0 || ::getsockname(fd.get(), any, &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// The HTTP server on an empty store, served from a thread of its own until destroyed.
class ServerInThread {
 public:
  ServerInThread() {
    settings_.address = "127.0.0.1";
    settings_.port = free_port();
    settings_.workers = 2 * std::max(1u, std::thread::hardware_concurrency());
    settings_.history = false;
    settings_.alerts = false;
    settings_.log_level = LogLevel::error;  // no start-up lines among the results
    server_ = std::make_unique<HttpServer>(store_, settings_);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~ServerInThread() {
    server_->stop();
    thread_.join();
  }
  ServerInThread(const ServerInThread&) = delete;
  ServerInThread& operator=(const ServerInThread&) = delete;

  // A connection to the server, once it listens (at most five seconds).
  [[nodiscard]] std::unique_ptr<test::HttpConnection> connect() const {
    for (int attempt = 0; attempt < 500; ++attempt) {
      auto connection = std::make_unique<test::HttpConnection>(settings_.port);
      if (connection->connected()) return connection;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

 private:
  AccountStore store_;
  Settings settings_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

void BM_SaveOverASocket(benchmark::State& state) {
  const std::string body = save_body(static_cast<std::size_t>(state.range(0)));
  ServerInThread server;
  auto connection = server.connect();
  if (!connection) {
    state.SkipWithError("the server did not listen");
    return;
  }
  for (auto _ : state) {
    test::HttpReply reply = connection->request("POST", "/save", body);
    if (reply.status != 200) {
      state.SkipWithError("the save was refused");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_SaveOverASocket)->Apply(save_sizes)->UseRealTime();

void file_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(10'000)->Arg(1'000'000)->Arg(60'000'000)->Unit(benchmark::kMillisecond);
}

// A store whose accounts file is about `bytes` long, written once to `path`.
void fill_store(AccountStore& store, std::size_t bytes, const std::string& path) {
  // The body's compact JSON is about two thirds of the indented file.
  auto accounts = read_account_map(save_body(bytes * 2 / 3));
  if (!accounts) return;
  store.replace_all(std::move(accounts).value());
  (void)write_accounts_file(*store.snapshot(), path);
}

// One account of about 1 KB, as a user's save sends it.
const std::string& small_save() {
  static const std::string body = "{\"bench\":{\"queries\":{" + query_json(999'999) + "}}}";
  return body;
}

void put_small_save(AccountStore& store) {
  auto accounts = read_account_map(small_save());
  if (accounts) store.put_saved(std::move(accounts).value());
}

// How it is today: the save is answered once in memory.
void BM_SmallSaveInMemory(benchmark::State& state) {
  test::TempDir dir;
  AccountStore store;
  fill_store(store, static_cast<std::size_t>(state.range(0)), dir.file("accounts.json"));
  for (auto _ : state) put_small_save(store);
}
BENCHMARK(BM_SmallSaveInMemory)->Apply(file_sizes)->UseRealTime();

// As the service answers it: once the whole file holds it on disk.
void BM_SmallSaveWholeFileSynced(benchmark::State& state) {
  test::TempDir dir;
  AccountStore store;
  fill_store(store, static_cast<std::size_t>(state.range(0)), dir.file("accounts.json"));
  ProcessMetrics metrics;
  AccountsFileWriter writer(store, dir.file("accounts.json"), posix_file_system(), metrics);
  for (auto _ : state) {
    put_small_save(store);
    if (!writer.write_covering_now().ok()) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(metrics.last_file_write_bytes.load());
}
BENCHMARK(BM_SmallSaveWholeFileSynced)->Apply(file_sizes)->UseRealTime();

// A journal's floor: the save's text appended to a file beside and synced (fdatasync), with
// no replay nor compaction counted.
void BM_SmallSaveJournalSynced(benchmark::State& state) {
  test::TempDir dir;
  AccountStore store;
  fill_store(store, static_cast<std::size_t>(state.range(0)), dir.file("accounts.json"));
  UniqueFd journal(::open(dir.file("accounts.journal").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  for (auto _ : state) {
    put_small_save(store);
    const std::string& text = small_save();
    if (::write(journal.get(), text.data(), text.size()) < 0 || ::fdatasync(journal.get()) != 0) {
      state.SkipWithError("the journal write failed");
      break;
    }
  }
}
BENCHMARK(BM_SmallSaveJournalSynced)->Apply(file_sizes)->UseRealTime();

// 32 threads each making one 1 KB save and waiting for it to be on disk, beside a 1 MB file.
void BM_BurstOfSmallSaves(benchmark::State& state) {
  constexpr int k_threads = 32;
  test::TempDir dir;
  AccountStore store;
  fill_store(store, 1'000'000, dir.file("accounts.json"));
  ProcessMetrics metrics;
  AccountsFileWriter writer(store, dir.file("accounts.json"), posix_file_system(), metrics);
  std::uint64_t saves = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(k_threads);
    for (int i = 0; i < k_threads; ++i) {
      threads.emplace_back([&] {
        put_small_save(store);
        (void)writer.write_covering_now();
      });
    }
    for (std::thread& thread : threads) thread.join();
    saves += k_threads;
  }
  state.counters["writes_per_save"] =
      static_cast<double>(metrics.file_writes.load()) / static_cast<double>(saves);
}
BENCHMARK(BM_BurstOfSmallSaves)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace bidwatch

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every save traces its accounts on standard error, megabytes a run, which would drown
  // the results.
  bidwatch::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null) ::dup2(null.get(), STDERR_FILENO);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
