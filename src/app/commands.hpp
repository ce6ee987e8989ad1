#pragma once

#include <span>

namespace bidwatch {

// The commands beside the service, chosen by the program's arguments (at least one):
// `hash-password`, `backup DIR`, `restore DIR`, `--version` and `--help`. Gives the exit status;
// anything else prints a usage line to standard error and gives 2.
[[nodiscard]] int run_command(std::span<const char* const> arguments);

}  // namespace bidwatch
