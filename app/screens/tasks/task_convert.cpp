/*
 * Runs the convert page's flow from a new file list to the finished outputs. A new list starts a
 * background job that collects the common target formats; the options step polls it each frame,
 * settles on a valid target and shows the controls that target needs. Starting either hands a
 * single PDF or image over to the recognition screen or spawns a job that converts the files in
 * order. The target, output folder and language choice live in the flow between frames, and the
 * jobs work on copies of what they need.
 */
#include "app/screens/tasks/task_convert.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <imgui.h>

#include "app/screens/tasks/task.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "core/jobs/jobs_async.hpp"

namespace ovisto::desktop::screens::convert {

namespace fs = std::filesystem;
using files::FileKind;

namespace {

constexpr FileKind kAccepted[] = {FileKind::Pdf, FileKind::Office, FileKind::Text, FileKind::Image};

// Indexed by the numeric value of Format, so the order here must match the enum, and a new format
// needs an entry in the same place.
constexpr std::array<std::string_view, 9> kFormatKeys = {"format.pdf", "format.txt",  "format.docx",
                                                         "format.doc", "format.odt",  "format.rtf",
                                                         "format.png", "format.jpeg", "format.tiff"};

bool contains(const std::vector<Format>& list, Format f) { return std::find(list.begin(), list.end(), f) != list.end(); }

// An empty optional equals neither format, so having no target yet gives false.
bool text_or_word(std::optional<Format> f) { return f == Format::Txt || f == Format::Docx; }

// One PDF or one image: the recognition screen takes it rather than a conversion.
bool single_page_source(const Paths& files) {
    if (files.size() != 1) return false;
    const auto kind = files::kind_of(files.front());
    return kind == FileKind::Pdf || kind == FileKind::Image;
}

void count_conversion(AppCtx& ctx) {
    // Called both when a new list is prepared and when a run starts, so preparing a list and
    // converting it adds two.
    add_saturating(ctx.ui.usage.conversions, 1);
    (void)ctx.persist_ui();
}

}  // namespace

// There is no range check: a value from outside must go through format_from first.
std::string_view format_key(Format format) { return kFormatKeys[static_cast<std::size_t>(format)]; }

std::optional<Format> format_from(std::uint8_t value) {
    // With nine keys, 8 is the last value let through and 9 gives nothing.
    if (value >= kFormatKeys.size()) return std::nullopt;
    return static_cast<Format>(value);
}

std::vector<Format> common_targets(const std::vector<std::vector<Format>>& lists) {
    // Guards the call to front() below, which needs at least one list.
    if (lists.empty()) return {};
    std::vector<Format> common = lists.front();
    // For example, {Docx, Txt, Pdf} and {Pdf, Docx} leave {Docx, Pdf}: the first list sets the
    // order, the others only remove.
    for (std::size_t i = 1; i < lists.size(); ++i)
        std::erase_if(common, [&](Format f) { return !contains(lists[i], f); });
    return common;
}

Result<Targets> prepare_targets(const Kit& kit, const Paths& files) {
    std::vector<std::vector<Format>> lists;
    for (const fs::path& file : files) {
        auto targets = convert_targets(kit, file);
        if (!targets) return Unexpected(std::move(targets).error());
        lists.push_back(std::move(*targets));
    }
    Targets out;
    out.formats = common_targets(lists);
    // Only the common formats are asked about, so a format that one file cannot become costs no
    // recognition query.
    for (Format f : out.formats) {
        for (const fs::path& file : files) {
            auto needs = convert_needs_ocr(kit, file, f);
            if (!needs) return Unexpected(std::move(needs).error());
            if (*needs) {
                out.ocr_formats.push_back(f);
                // One file that needs recognition is enough; stopping here also keeps the format
                // from being added again for the next file.
                break;
            }
        }
    }
    return out;
}

// g++ 12 takes asio's frame allocator for a mismatched new/delete pair once a co_await sits
// in a loop; the pair is asio's own and matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<Paths>> convert_files(Kit kit, Paths files, Format target, fs::path folder, OcrChoice choice,
                                             JobContext job) {
    // On an error or a stop this list is dropped and only the error is returned; files converted
    // earlier in the run stay in the folder, as nothing here removes them.
    Paths outputs;
    for (const fs::path& file : files) {
        if (auto c = job.check(); !c) co_return Unexpected(c.error());
        // Named copies: temporaries inside a co_await expression are not safe with g++ 12.
        Kit file_kit = kit;
        fs::path source = file;
        fs::path into = folder;
        OcrChoice with = choice;
        JobContext context = job;
        auto written = co_await run_conversion(std::move(file_kit), std::move(source), target, std::move(into),
                                               std::move(with), std::move(context));
        if (!written) co_return Unexpected(std::move(written).error());
        outputs.push_back(std::move(*written));
    }
    co_return outputs;
}
#pragma GCC diagnostic pop

// --- the flow

std::span<const FileKind> ConvertFlow::accepts() const { return kAccepted; }

// Null while the job is missing, still running or failed. The pointer refers to the value inside
// targets_job, so it must not be kept across a call to prepare, which replaces that job.
const Targets* ConvertFlow::targets() const {
    if (!targets_job || !targets_job->completed || !targets_job->result || !targets_job->result->has_value())
        return nullptr;
    return &**targets_job->result;
}

// With Pdf and Docx offered, no target and Docx preferred, the target becomes Docx; without a
// preference it becomes Pdf. A target still on offer wins over the preference, and an empty offer
// clears it.
void ConvertFlow::settle_target(const Targets& offered) {
    if (target && contains(offered.formats, *target)) return;
    if (preferred && contains(offered.formats, *preferred)) {
        target = preferred;
    } else if (!offered.formats.empty()) {
        target = offered.formats.front();
    } else {
        target.reset();
    }
}

bool ConvertFlow::needs_recognition() const {
    const Targets* offered = targets();
    return offered && target && contains(offered->ocr_formats, *target);
}

void ConvertFlow::prepare(const Paths& files, AppCtx& ctx) {
    count_conversion(ctx);
    // Clearing the target lets the preferred format, which is kept from list to list, be tried
    // again on the new offer.
    target.reset();
    output_folder = files.empty() ? fs::path() : files.front().parent_path();
    languages.reset(ctx);
    if (!ctx.jobs) {
        // Without a job runner the handle holds an already failed job, so the options step can
        // show its status like that of any other failure.
        targets_job.emplace(task::unstarted<Targets>());
        return;
    }
    // The kit and the files are captured by value because the job runs apart from this call, and
    // the page may change its list meanwhile.
    targets_job.emplace(
        ctx.jobs->spawn([kit = ctx.kit(), files = files](JobContext&) { return prepare_targets(kit, files); }));
}

bool ConvertFlow::options(AppCtx& ctx, const Paths& files) {
    const I18n& t = ctx.i18n;
    widgets::section_title(t.t("convert.target"));
    if (!targets_job) {
        widgets::hint(t.t("convert.no_targets"));
        return false;
    }
    // Polling has to come before targets(), which reads only what the handle already holds.
    targets_job->poll();
    const Targets* offered = targets();
    if (!offered) {
        widgets::job_view::inline_status(ctx, *targets_job);
        return false;
    }
    if (offered->formats.empty()) {
        widgets::hint(t.t("convert.no_targets"));
        return false;
    }
    // Done on each frame before the buttons are drawn, so one of the offered formats is current as
    // soon as there is an offer.
    settle_target(*offered);
    const theme::Palette& p = theme::current();
    {
        ui::WrapRow row("formats", 8.0f);
        for (Format f : offered->formats) {
            row.next();
            const bool current = target == f;
            if (current) {
                ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(widgets::accent_at(p.dark, 0.16f)));
                ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(widgets::accent(p.dark)));
            }
            const std::string_view key = format_key(f);
            const bool clicked = ImGui::Button(ui::label_id(t.t(key), key).c_str());
            // Matches the two colours pushed above; the count must change with them.
            if (current) ImGui::PopStyleColor(2);
            // Set after the colours are popped; the code below already sees the new target in this
            // frame, while the highlight moves on the next one.
            if (clicked) target = f;
        }
    }
    widgets::hint(t.t("convert.office_hint"));
    if (single_page_source(files) && text_or_word(target)) {
        // start_key() reads this flag after the options are drawn, so the button's text changes in
        // the same frame. The early return leaves out the language and folder controls, which this
        // route does not use.
        opens_editor = true;
        widgets::hint(t.t("convert.opens_editor"));
        return true;
    }
    opens_editor = false;
    const bool recognition = needs_recognition();
    if (recognition) {
        ImGui::Dummy(ImVec2(0, 12.0f));
        (void)languages.ui(ctx, std::nullopt);
    }
    widgets::section_title(t.t("convert.output_folder"));
    if (auto picked = widgets::output_row(t, "convert.output_folder_hint", output_folder.value_or(fs::path())))
        output_folder = std::move(*picked);
    // A target without recognition is ready at once; one with recognition waits until at least one
    // language is chosen.
    return !recognition || (languages.choice && !languages.choice->languages.empty());
}

bool ConvertFlow::redirect(const Paths& files, AppCtx& ctx) {
    // The same test as in the options step, so the button's text and its action agree. Returning
    // true makes the page skip start, and no job is created.
    if (!text_or_word(target) || !single_page_source(files)) return false;
    ctx.pending = NavRequest{files, std::nullopt, Route::Ocr};
    return true;
}

JobHandle<Paths> ConvertFlow::start(AppCtx& ctx, const Paths& files) {
    // Falls back on the saved choice when the language step holds none.
    const OcrChoice choice = languages.choice.value_or(ctx.ocr_choice());
    // A conversion that recognises text makes its choice the saved one.
    if (needs_recognition()) ctx.confirm_ocr(choice);
    count_conversion(ctx);
    const fs::path folder = output_folder.value_or(fs::path());
    const Format format = target.value_or(Format::Pdf);
    if (!ctx.jobs) return task::unstarted<Paths>();
    // This lambda is not a coroutine itself: it calls convert_files, whose by-value parameters are
    // copied into the coroutine's own frame, so the running conversion does not depend on the
    // captures staying alive.
    return ctx.jobs->spawn_async([kit = ctx.kit(), files = files, format, folder, choice](JobContext job) {
        return convert_files(kit, files, format, folder, choice, std::move(job));
    });
}

void ConvertFlow::apply_intent(const Intent& intent) {
    if (intent.kind != Intent::Kind::Conversion) return;
    // A value outside the format range is ignored and leaves both choices as they were.
    if (auto f = format_from(intent.value)) {
        preferred = *f;
        // Needed because settle_target keeps a target that is still offered, which would hide the
        // new preference.
        target.reset();
    }
}

}  // namespace ovisto::desktop::screens::convert
