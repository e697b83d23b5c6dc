#include "core/jobs/tool_run.hpp"

#include <thread>

#include <fmt/format.h>

namespace ovisto {

std::vector<std::string> ToolCommand::argv() const {
    std::vector<std::string> v;
    v.reserve(args.size() + 1);
    v.push_back(program.string());
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

Result<bool> wait_with_timeout(platform::Child child, const JobContext& ctx, std::string_view tool,
                               std::chrono::nanoseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto status = child.try_wait();
        if (!status) return Unexpected(CoreError::convert(io_error_text(status.error())));
        if (*status) return **status == 0;
        if (ctx.is_cancelled()) {
            child.kill_and_reap();
            return Unexpected(CoreError::cancelled());
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            child.kill_and_reap();
            return Unexpected(CoreError::convert(fmt::format(
                "{} timed out after {} s", tool, std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace ovisto
