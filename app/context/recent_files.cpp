/*
 * Drops a path from the recent files after certain kinds of failed open.
 */
#include "app/context/recent_files.hpp"

#include "app/context/context.hpp"

namespace ovisto::desktop {

void forget_refused(AppCtx& ctx, const std::filesystem::path& path, const JobError& error) {
    using K = JobError::Kind;
    if (error.kind != K::Failed && error.kind != K::Rejected && error.kind != K::Integrity) return;
    // The sizes are compared so that a path not in the list causes no save.
    const std::size_t before = ctx.ui.recent.size();
    ctx.ui.forget(path);
    if (ctx.ui.recent.size() != before) (void)ctx.persist_ui();
}

}  // namespace ovisto::desktop
