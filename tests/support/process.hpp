#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace bidwatch::test {

// A child process started in a directory of the test's, its standard output and error
// captured in files beside it. Killed when the object goes.
class Process {
 public:
  // Runs `program` in `directory` with the test's environment plus `environment`
  // (an empty value removes the variable); `descriptor_limit` sets the child's soft and
  // hard limit of open files; `processor` lets the child run on that one processor only.
  // With `stdout_pipe` standard output is a pipe of one page instead of a file, read only
  // when the test asks (wait_for_stdout, read_stdout): a reader that can stall.
  Process(const std::string& program, const std::string& directory,
          const std::map<std::string, std::string>& environment = {},
          const std::vector<std::string>& arguments = {},
          std::optional<unsigned> descriptor_limit = std::nullopt,
          std::optional<unsigned> processor = std::nullopt, bool stdout_pipe = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the process has ended within `limit`; no value if it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  // Waits until standard output (or error) contains `text`; false after `limit`.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit);
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds limit);

  // Standard output so far; of a pipe, what read_stdout and wait_for_stdout read of it.
  [[nodiscard]] std::string stdout_text() const;
  // Reads what the pipe of standard output holds now, without waiting; the text so far.
  std::string read_stdout();
  [[nodiscard]] std::string stderr_text() const;
  [[nodiscard]] bool running();
  // Sends `signal` while the process runs.
  void send_signal(int signal);
  void kill();

 private:
  bool wait_for(const std::string& file, const std::string& text, std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stdout_path_;
  std::string stderr_path_;
  UniqueFd stdout_pipe_;  // the reading end, when standard output is a pipe
  std::string piped_;     // read from it so far
};

// The first executable file `name` in a folder of PATH; none when there is none, for tests
// of an outside tool that skip without it.
std::optional<std::string> program_on_path(const std::string& name);

}  // namespace bidwatch::test
