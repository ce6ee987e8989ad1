/*
 * Checks that the saves a server acknowledged survive a SIGKILL. One thread posts new accounts
 * without pause while the caller waits for the first acknowledgement, sleeps for the given time
 * and kills the process. The acknowledged names are then looked up in the accounts file, and those
 * absent from it are reported as missing.
 */
#include "support/killed_saves.hpp"

#include <atomic>
#include <thread>

#include "records/json_reader.hpp"
#include "support/http_client.hpp"

namespace bidwatch::test {
namespace {

using namespace std::chrono_literals;

// The most saves of one round: far more than a round's moment allows.
constexpr int k_most_saves = 100'000;

std::string save_of(const std::string& account) {
  return "{\"" + account + "\":{\"queries\":{\"http://m/" + account + "\":{\"auctions\":{}}}}}";
}

// Saves until one is not answered (the process was killed); counts the answers in `count`.
std::vector<std::string> save_until_refused(int port, const std::string& prefix,
                                            std::atomic<int>& count) {
  std::vector<std::string> answered;
  HttpConnection connection(port, 10s);
  for (int i = 0; i < k_most_saves; ++i) {
    const std::string name = prefix + "-" + std::to_string(i);
    HttpReply reply = connection.request("POST", "/save", save_of(name));
    // A name is recorded only after its full answer. A save cut off by the kill may or may not
    // have reached the file, so it is not judged.
    if (reply.status != 200 || reply.body != "Inserted") break;
    answered.push_back(name);
    count.fetch_add(1);
  }
  return answered;
}

}  // namespace

KilledSaves save_until_killed(RunningServer& server,
                              const std::map<std::string, std::string>& environment,
                              const std::string& prefix, std::chrono::microseconds after) {
  KilledSaves round;
  if (!server.start(environment)) return round;
  round.started = true;
  std::atomic<int> count{0};
  std::thread saver([&] { round.answered = save_until_refused(server.port(), prefix, count); });
  // Gives up after 10'000 sleeps of 1 ms, or sooner if the process ends by itself.
  for (int i = 0; i < 10'000 && count.load() == 0 && server.process().running(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(after);
  server.process().kill();
  // The saver thread writes round.answered, so it must have finished before the names are read
  // below.
  saver.join();
  auto accounts = read_account_map(read_file(server.dir().file("accounts.json")));
  if (!accounts) {
    round.file_error = accounts.error().describe();
    return round;
  }
  for (const std::string& name : round.answered) {
    if (!accounts->contains(name)) round.missing.push_back(name);
  }
  return round;
}

}  // namespace bidwatch::test
