#include "app/run.hpp"

#include <optional>

#include "core/applog.hpp"
#include "core/paths.hpp"
#include "core/version.hpp"

namespace ovisto::desktop {

namespace {
// The crash setting's default size cap of the log, until the settings are loaded.
constexpr std::uint64_t kDefaultLogMaxBytes = 1048576;
}  // namespace

int run(int, char**) {
    // 1. Paths: the per-user directories, else a private temporary folder; a failure
    // to create them is kept and shown once the window is up.
    Result<AppPaths> discovered = AppPaths::discover();
    const AppPaths paths = discovered ? *discovered : AppPaths::temporary_fallback();
    const Status ensured = AppPaths::ensure(paths);
    (void)ensured;

    AppLog log(paths.app_log(), kDefaultLogMaxBytes);
    log.record(LogEvent::session_started(std::string(kAppVersion)));
    return 0;
}

}  // namespace ovisto::desktop
