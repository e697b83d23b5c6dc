// Outside programs run by a job: the command to start (never through a shell) and the
// wait for it under the job's cancel flag and a time limit. The office-suite runner and
// the DjVu tools both start their programs this way.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "platform/process.hpp"

namespace ovisto {

// A program and its arguments, ready to start without a shell.
struct ToolCommand {
    std::filesystem::path program;
    std::vector<std::string> args;

    std::vector<std::string> argv() const;
};

// Polls the child every 100 ms: true when it exited with status 0, false for any other
// exit. Cancellation and the limit kill its whole group and reap it ("{} timed out after
// {} s" for the limit).
Result<bool> wait_with_timeout(platform::Child child, const JobContext& ctx, std::string_view tool,
                               std::chrono::nanoseconds limit);

}  // namespace ovisto
