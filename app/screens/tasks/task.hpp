// app/screens/tasks: the task pages: the shared three-step page, the PDF tools, the convert page and its kit glue.
// The three-step task page shared by the PDF tools and the convert pages: "Choose file",
// "Options" and "Result" top to bottom on one scrolling page. What differs between the two
// pages lives in the flow type F; the page keeps the file list, the run's job and the two
// flags, and hands the flow each new file list once.
#pragma once

#include <algorithm>
#include <concepts>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/screens/screen.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::screens::task {

using Paths = std::vector<std::filesystem::path>;
using OutputsJob = JobHandle<Paths>;

// What a flow offers the page; called through the template parameter, never through a table.
template <class F>
concept TaskFlow = requires(F flow, const F& cflow, AppCtx& ctx, const Paths& files) {
    { cflow.accepts() } -> std::convertible_to<std::span<const files::FileKind>>;
    { cflow.multiple() } -> std::same_as<bool>;
    flow.choose_mode(ctx);
    flow.prepare(files, ctx);
    { flow.options(ctx, files) } -> std::same_as<bool>;
    { cflow.start_key() } -> std::convertible_to<std::string_view>;
    { flow.redirect(files, ctx) } -> std::same_as<bool>;
    { flow.start(ctx, files) } -> std::same_as<OutputsJob>;
    flow.apply_intent(Intent{});
};

// A step's heading: the number on an accent disc, then the title.
void step_title(int number, std::string_view title);

// A job that never ran: it has already failed as unavailable (no job runner in this process).
template <class T>
JobHandle<T> unstarted() {
    auto [tx, rx] = job_channel<T>();
    tx.send(JobEvent<T>{typename JobEvent<T>::Done{std::unexpected(JobError::unavailable({}))}});
    return JobHandle<T>(std::move(rx), CancelToken{});
}

namespace detail {
enum class Outcome : std::uint8_t { None, StartOver, Retry };
// The page frame's parts that do not depend on the flow.
void begin(std::string_view id, std::string_view hint);
void end();
bool file_step(AppCtx& ctx, Paths& files, std::span<const files::FileKind> kinds, bool several);
// Step 2's start button, after the flow's options.
bool start_button(AppCtx& ctx, std::string_view key, bool enabled);
// Step 3: its title and the outputs panel. `was_finished`: whether the job had ended before
// this frame's poll.
Outcome result_step(AppCtx& ctx, OutputsJob& job, bool& was_finished);
// Scrolls the page so that the cursor is at the bottom of the view.
void follow_cursor();
}  // namespace detail

template <TaskFlow F>
class TaskScreen final : public Screen {
public:
    // `route_key`: "tools" or "convert", the tail of the page's hint key "nav.<key>_hint".
    TaskScreen(std::string route_key, F initial) : flow(std::move(initial)), route_key_(std::move(route_key)) {}

    void show(AppCtx& ctx) override {
        detail::begin(route_key_, ctx.i18n.t("nav." + route_key_ + "_hint"));
        flow.choose_mode(ctx);
        files_section(ctx);
        if (!prepared && !files.empty()) hand_over(ctx);
        if (!files.empty()) options_section(ctx);
        result_section(ctx);
        detail::end();
    }

    // Files dropped on the window or sent by another screen: refused while a run is going.
    void open_files(Paths paths, AppCtx& ctx) override {
        if (job) job->poll();
        if (job && !job->completed) {
            ctx.notify(Toast::Kind::Info, "job.busy");
            return;
        }
        const auto kinds = flow.accepts();
        std::erase_if(paths, [&](const std::filesystem::path& p) { return !accepted(p, kinds); });
        if (paths.empty()) return;
        if (!flow.multiple()) paths.resize(1);
        files = std::move(paths);
        job.reset();
        hand_over(ctx);
    }

    void apply_intent(Intent intent) override { flow.apply_intent(intent); }

    std::optional<OutputsJob> job;
    F flow;
    Paths files;
    bool prepared = false;
    bool follow_result = false;

private:
    static bool accepted(const std::filesystem::path& path, std::span<const files::FileKind> kinds) {
        const auto kind = files::kind_of(path);
        return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
    }

    // Each file into the recent files (in list order, so the last ends up first), then the flow.
    void hand_over(AppCtx& ctx) {
        for (const auto& path : files) {
            ctx.ui.remember(path);
            (void)ctx.persist_ui();
        }
        flow.prepare(files, ctx);
        prepared = true;
    }

    void files_section(AppCtx& ctx) {
        const Paths before = files;
        const auto kinds = flow.accepts();
        std::erase_if(files, [&](const std::filesystem::path& p) { return !accepted(p, kinds); });
        detail::file_step(ctx, files, kinds, flow.multiple());
        // What the chooser brought in is held to the same rules at once.
        std::erase_if(files, [&](const std::filesystem::path& p) { return !accepted(p, kinds); });
        if (!flow.multiple() && files.size() > 1) files.resize(1);
        if (files != before) {
            prepared = false;
            job.reset();
        }
    }

    void options_section(AppCtx& ctx) {
        ImGui::Dummy(ImVec2(0, 24.0f));
        step_title(2, ctx.i18n.t("wizard.step_options"));
        const bool enabled = !job || job->completed;
        ImGui::BeginDisabled(!enabled);
        const bool ready = flow.options(ctx, files);
        ImGui::EndDisabled();
        ImGui::Dummy(ImVec2(0, 12.0f));
        if (detail::start_button(ctx, flow.start_key(), enabled && ready)) run(ctx);
    }

    void result_section(AppCtx& ctx) {
        if (!job) return;
        bool was_finished = false;
        const auto outcome = detail::result_step(ctx, *job, was_finished);
        if constexpr (requires { flow.result_note(ctx, *job); }) flow.result_note(ctx, *job);
        switch (outcome) {
            case detail::Outcome::StartOver:
                job.reset();
                files.clear();
                prepared = false;
                break;
            case detail::Outcome::Retry:
                run(ctx);
                break;
            case detail::Outcome::None:
                break;
        }
        // A started run is followed frame by frame; the following stops one frame after it ends.
        if (follow_result) {
            detail::follow_cursor();
            follow_result = !was_finished;
        }
    }

    void run(AppCtx& ctx) {
        if (flow.redirect(files, ctx)) return;
        job.emplace(flow.start(ctx, files));
        follow_result = true;
    }

    std::string route_key_;
};

}  // namespace ovisto::desktop::screens::task
