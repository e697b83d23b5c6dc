// The recent files after an open that failed.
#pragma once

#include <filesystem>

#include "core/jobs/jobs.hpp"

namespace ovisto::desktop {

class AppCtx;

// A document that could not be opened (damaged, refused, unreadable) leaves the recent files,
// on screen and on disk: a row there would only fail again. A cancelled open, a missing tool
// or model, or a network failure leaves the list as it is.
void forget_refused(AppCtx& ctx, const std::filesystem::path& path, const JobError& error);

}  // namespace ovisto::desktop
