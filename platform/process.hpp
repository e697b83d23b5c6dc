// Starting a program without a shell: an argument vector, never a command line.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace ovisto::platform {

// Starts `argv[0]` (looked up on PATH) with `argv`, detached: the call does not wait
// for the program and leaves no zombie behind. The error is that of starting it
// (not found, not executable); the program's exit status is not awaited.
std::error_code spawn_detached(const std::vector<std::string>& argv);

}  // namespace ovisto::platform
