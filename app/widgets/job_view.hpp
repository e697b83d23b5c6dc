// The state of one background job inside the screen that owns it: a loading line,
// a progress block with a cancel button, the retry row, and the result card of a
// task that produces files. The widgets never start jobs or take their results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/context/context.hpp"
#include "app/state/i18n.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::widgets::job_view {

enum class OutputsAction : std::uint8_t { None, StartOver, Retry };

// "Working…" without a total, else "{done} of {total} ({percent}%)" with the percentage capped at 100.
std::string progress_label(const I18n& i18n, std::uint64_t done, std::uint64_t total);
// A step count as above; a download as "Downloading the {name} model…" with its size when known.
std::string progress_text(const I18n& i18n, const Progress& progress);

namespace detail {
// What the progress row shows for a job in this state.
std::string progress_caption(const I18n& i18n, const std::optional<Progress>& progress, bool cancelling,
                             const std::optional<std::string>& label);
void progress_block(const I18n& i18n, const std::optional<Progress>& progress, bool cancelling,
                    const std::optional<std::string>& label, const CancelToken& token);
void loading_row(const I18n& i18n);
void error_line(const std::string& text);
}  // namespace detail

// A spinner with "Loading…" while the job runs; the job's error in red once it failed.
template <class T>
void inline_status(AppCtx& ctx, const JobHandle<T>& handle) {
    if (handle.completed) {
        if (handle.result && !handle.result->has_value())
            detail::error_line(ctx.error_text(handle.result->error()));
        return;
    }
    detail::loading_row(ctx.i18n);
}

// The row (spinner and text, or `label`), the bar and the cancel button.
template <class T>
void progress_labeled(const I18n& i18n, const JobHandle<T>& handle, std::optional<std::string> label) {
    const bool cancelling = handle.token.is_cancelled() && !handle.completed;
    detail::progress_block(i18n, handle.progress, cancelling, label, handle.token);
}

template <class T>
void progress(const I18n& i18n, const JobHandle<T>& handle) {
    progress_labeled(i18n, handle, std::nullopt);
}

// "Try again" under a failed job (none for a cancelled one); true in the frame it is clicked.
bool retry_button(AppCtx& ctx, const JobError& error);

// The result card of a file-producing task, then "Start over" once it has finished.
OutputsAction outputs_panel(AppCtx& ctx, JobHandle<std::vector<std::filesystem::path>>& handle);
// "Done!" and one row per output with "Open file" and "Show in folder".
void finished(AppCtx& ctx, const std::vector<std::filesystem::path>& outputs);

}  // namespace ovisto::desktop::widgets::job_view
