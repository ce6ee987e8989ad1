#include <cstddef>
#include <exception>
#include <span>
#include <string>

#include "app/commands.hpp"
#include "app/service.hpp"
#include "base/console.hpp"

// `bidwatch` runs the service of the working directory; `bidwatch <command>` runs a command
// (hash-password, --help, --version). The exit status is the service's or the command's.
int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
  if (!arguments.empty()) return bidwatch::run_command(arguments);
  if (!bidwatch::prepare_process()) return 1;
  try {
    return bidwatch::run_service_here();
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; if something does, say what before ending.
    bidwatch::print_line(std::string("bidwatch stopped: ") + e.what(), bidwatch::Priority::error);
    return 1;
  }
}
