#pragma once

#include <functional>
#include <string>

namespace bidwatch::test {

// What this process wrote to standard output and standard error.
struct CapturedOutput {
  std::string out;
  std::string err;
};

// Runs `action` with standard output and error (the file descriptors, so every thread's
// writes) redirected to files, and gives back what was written, the traces of the saves it
// made included. Test assertions belong after it: their messages would be captured too.
[[nodiscard]] CapturedOutput capture_output(const std::function<void()>& action);

// gtest's capture of standard output, with the lines that print_line queued flushed first:
// those printed before belong to the descriptor as it was, those printed since to the capture.
void capture_stdout();
std::string captured_stdout();

}  // namespace bidwatch::test
