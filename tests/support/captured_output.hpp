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

}  // namespace bidwatch::test
