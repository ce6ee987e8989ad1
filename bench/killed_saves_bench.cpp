// Saves to the real binary in a child process, killed with SIGKILL at a random moment
// after the first answers, round after round in one directory (each start reads what the
// last round left): how many answered saves the file lacks afterwards. A plain program:
//   build/bench/killed_saves_bench [rounds]   (1000 unless given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/killed_saves.hpp"
#include "support/running_server.hpp"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause_micros(0, 50'000);
  bidwatch::test::RunningServer server;
  const std::map<std::string, std::string> environment = {{"BIDWATCH_HISTORY", "false"},
                                                          {"BIDWATCH_ALERTS", "false"}};
  long answered = 0;
  long missing = 0;
  int unreadable = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    auto saves = bidwatch::test::save_until_killed(server, environment, "r" + std::to_string(round),
                                                   std::chrono::microseconds(pause_micros(random)));
    if (!saves.started) {
      std::printf("round %d: the server did not start\n", round);
      return 1;
    }
    answered += static_cast<long>(saves.answered.size());
    missing += static_cast<long>(saves.missing.size());
    if (!saves.file_error.empty()) ++unreadable;
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  std::printf(
      "%d rounds, %ld saves answered, %ld of them missing from the file, %d files "
      "unreadable, %.1f s\n",
      rounds, answered, missing, unreadable, seconds.count());
  return missing == 0 && unreadable == 0 ? 0 : 1;
}
