/*
 * Runs a program as a child process with its output captured, and watches it by polling. The
 * constructor prepares the environment, arguments, processor mask and descriptors, then forks and
 * executes the program. wait_for_exit is the one place that reaps the child and sets status_;
 * running, send_signal and kill rely on it to know whether the pid is still the child's. The text
 * waits reread a capture file or drain the pipe until the text appears or time runs out.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {
namespace {

// The pid separates test processes that share a directory, and the counter separates captures
// within one process: the first object in process 123 gets ".stdout-123-0.log" and
// ".stderr-123-1.log".
std::string capture_path(const std::string& directory, const char* stream) {
  static std::atomic<int> counter{0};
  return directory + "/." + stream + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + ".log";
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first '=' only, so a value may itself contain one: "A=b=c" gives the key "A"
    // and the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : extra) {
    if (value.empty()) {
      env.erase(key);
    } else {
      env[key] = value;
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

Process::Process(const std::string& program, const std::string& directory,
                 const std::map<std::string, std::string>& environment,
                 const std::vector<std::string>& arguments,
                 std::optional<unsigned> descriptor_limit, std::optional<unsigned> processor,
                 bool stdout_pipe)
    : stdout_path_(capture_path(directory, "stdout")),
      stderr_path_(capture_path(directory, "stderr")) {
  std::vector<std::string> env = merged_environment(environment);
  // envp and argv hold pointers into the strings of env and args, so those vectors must not change
  // or go away before execve.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The mask is built before the fork: CPU_ALLOC allocates.
  std::unique_ptr<cpu_set_t, decltype([](cpu_set_t* set) { CPU_FREE(set); })> mask;
  // Processors are numbered from 0, so a mask that can name processor 3 needs room for 4.
  const std::size_t mask_bytes = processor ? CPU_ALLOC_SIZE(*processor + 1) : 0;
  if (processor) {
    mask.reset(CPU_ALLOC(*processor + 1));
    if (!mask) throw std::runtime_error("CPU_ALLOC failed");
    CPU_ZERO_S(mask_bytes, mask.get());
    CPU_SET_S(*processor, mask_bytes, mask.get());
  }
  UniqueFd out;
  if (stdout_pipe) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    stdout_pipe_ = UniqueFd(ends[0]);
    // The parent's copy of the writing end closes when the constructor returns; kept open, it
    // would stop the reading end from ever seeing end of file.
    out = UniqueFd(ends[1]);
    // One page: a few lines fill it. The reading end never waits.
    ::fcntl(out.get(), F_SETPIPE_SZ, 4096);
    ::fcntl(stdout_pipe_.get(), F_SETFL, O_NONBLOCK);
  } else {
    out = UniqueFd(::open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  }
  // Close-on-exec applies to this descriptor, not to the copies dup2 makes on 1 and 2, which stay
  // open in the program.
  UniqueFd err(::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // A child whose setup or execve fails exits with 127, so a wrong program path shows up in
  // wait_for_exit and not as an exception here. A relative program path is resolved after the
  // chdir, from the given directory.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    if (descriptor_limit) {
      rlimit limit{*descriptor_limit, *descriptor_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    // Pid 0 means the calling process, and the mask set here is kept across execve.
    if (mask && ::sched_setaffinity(0, mask_bytes, mask.get()) != 0) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out.get(), 1);
    ::dup2(err.get(), 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() {
  kill();
  ::unlink(stdout_path_.c_str());
  ::unlink(stderr_path_.c_str());
}

std::optional<int> Process::wait_for_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A child can be reaped only once, so a stored status ends the loop before another waitpid.
  while (!status_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A death by signal is reported the way shells do it: SIGKILL is 9 and gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Tested after waitpid, so even a limit of zero makes one attempt, which running() depends on.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool Process::running() { return !wait_for_exit(std::chrono::milliseconds(0)).has_value(); }

void Process::send_signal(int signal) {
  // Both tests matter: kill with pid -1 would signal every process the user may reach, and the pid
  // of a reaped child may already belong to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

void Process::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  // Collects the killed child so that it does not stay behind as a zombie.
  wait_for_exit(std::chrono::seconds(10));
}

bool Process::wait_for(const std::string& file, const std::string& text,
                       std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The whole file is read anew on each pass, so text that was written in several pieces is
    // still found.
    if (read_file(file).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Process::wait_for_stdout(const std::string& text, std::chrono::milliseconds limit) {
  if (!stdout_pipe_) return wait_for(stdout_path_, text, limit);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // read_stdout returns all text so far, so a match may lie in what an earlier call read. Each
    // pass also makes room in the pipe for a child blocked on writing.
    if (read_stdout().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Process::read_stdout() {
  char buffer[65536];
  // Bounded: a child that writes without end is read in pieces across calls.
  for (int i = 0; stdout_pipe_ && i < 1024; ++i) {
    // At most 1024 reads of 64 KiB, so one call takes no more than 64 MiB.
    ssize_t n = ::read(stdout_pipe_.get(), buffer, sizeof buffer);
    // An empty pipe gives -1 because the reading end is non-blocking, and one with no writer left
    // gives 0; either ends the pass.
    if (n <= 0) break;
    piped_.append(buffer, static_cast<std::size_t>(n));
  }
  return piped_;
}
bool Process::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  return wait_for(stderr_path_, text, limit);
}

std::string Process::stdout_text() const { return stdout_pipe_ ? piped_ : read_file(stdout_path_); }
std::string Process::stderr_text() const { return read_file(stderr_path_); }

std::optional<std::string> program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // Drops the folder and its colon: "/usr/bin:/bin" has its colon at 8, so 9 characters go and
    // "/bin" remains. The last folder has no colon and empties the view.
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
    // An empty entry is passed over, not taken as the current directory.
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace bidwatch::test
