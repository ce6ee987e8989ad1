#include "support/captured_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/console.hpp"
#include "server/trace_writer.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {
namespace {

// Points one standard descriptor at a file while it lives, then back where it pointed.
class Redirect {
 public:
  Redirect(int target, const std::string& path) : target_(target), saved_(::dup(target)) {
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved_ < 0 || file < 0 || ::dup2(file, target_) < 0) {
      std::perror("capture_output");
      std::abort();
    }
    ::close(file);
  }
  ~Redirect() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

}  // namespace

CapturedOutput capture_output(const std::function<void()>& action) {
  TempDir dir;
  // Lines printed before belong to the descriptors as they were.
  static_cast<void>(flush_output(std::chrono::seconds(30)));
  std::fflush(stdout);
  std::fflush(stderr);
  {
    Redirect out(STDOUT_FILENO, dir.file("out"));
    Redirect err(STDERR_FILENO, dir.file("err"));
    action();
    static_cast<void>(flush_output(std::chrono::seconds(30)));
    // Save traces reach standard error from a thread of their own.
    static_cast<void>(save_trace_writer().wait_until_written(std::chrono::seconds(30)));
    std::fflush(stdout);
    std::fflush(stderr);
  }
  return {read_file(dir.file("out")), read_file(dir.file("err"))};
}

void capture_stdout() {
  static_cast<void>(flush_output(std::chrono::seconds(30)));
  testing::internal::CaptureStdout();
}

std::string captured_stdout() {
  static_cast<void>(flush_output(std::chrono::seconds(30)));
  return testing::internal::GetCapturedStdout();
}

}  // namespace bidwatch::test
