/*
 * Draws the options of eight PDF tools with ImGui and runs the chosen one as a background job. The
 * flow object holds the tool and its options; start() copies both into the job, so later edits on
 * the page don't reach it. There execute() claims an output name, hands the work to the page
 * operations and commits last, discarding the claimed output on a failure or cancel. Split takes
 * its own path because it fills a folder. A compression also fills a report shared between job and
 * flow, which the result line reads once the job has completed.
 */
#include "app/screens/tasks/task_tools.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/screens/tasks/task.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::tools {

namespace fs = std::filesystem;
using files::FileKind;

// --- the tools

namespace {

// info() indexes this table by the enum's value, so the rows must keep the order of Tool: Rotate
// has the value 2 and must find the third row. A misplaced row would give a tool another one's
// key, icon and file kind.
constexpr std::array<ToolInfo, kToolCount> kTools = {{
    {Tool::Merge, "merge", 0xE710, FileKind::Pdf, true},             // files
    {Tool::Split, "split", 0xEAE0, FileKind::Pdf, false},            // scissors
    {Tool::Rotate, "rotate", 0xE036, FileKind::Pdf, false},          // arrow-clockwise
    {Tool::Delete, "delete", 0xE4A6, FileKind::Pdf, false},          // trash
    {Tool::Reorder, "reorder", 0xE098, FileKind::Pdf, false},        // arrows-down-up
    {Tool::Watermark, "watermark", 0xEA48, FileKind::Pdf, false},    // stamp
    {Tool::Compress, "compress", 0xE958, FileKind::Pdf, false},      // file-zip
    {Tool::Images, "images", 0xE2CA, FileKind::Image, true},         // image
}};

// accepts() hands out spans over these two arrays, so they need static storage.
constexpr FileKind kPdfOnly[] = {FileKind::Pdf};
constexpr FileKind kImagesOnly[] = {FileKind::Image};

// Shared by ready() and page_indices(), so the field that holds back a delete is the same one that
// page_indices() would read as every page.
bool blank(std::string_view text) { return trim(text).empty(); }

}  // namespace

std::span<const ToolInfo> all_tools() { return kTools; }

// No range check here: a number from outside must pass tool_from() first.
const ToolInfo& info(Tool tool) { return kTools[static_cast<std::size_t>(tool)]; }

// Guards the cast: 7 becomes Images, 8 and above give nothing.
std::optional<Tool> tool_from(std::uint8_t value) {
    if (value >= kToolCount) return std::nullopt;
    return static_cast<Tool>(value);
}

// --- the job

Result<std::size_t> page_count(const Kit& kit, const fs::path& path) {
    auto engine = kit.pdf_engine();
    if (!engine) return Unexpected(std::move(engine).error());
    auto doc = engine->open(path);
    if (!doc) return Unexpected(std::move(doc).error());
    // The braces make a narrowing conversion a compile error, so a page count can't be cut
    // silently.
    return std::size_t{doc->pages};
}

Result<std::vector<std::size_t>> page_indices(std::string_view text, std::size_t count) {
    // A blank text with 3 pages gives 0, 1, 2, and with no pages an empty list. Rotate relies on
    // this; for delete it would mean the whole document, which is why ready() asks for a typed
    // list there.
    if (blank(text)) {
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        return all;
    }
    auto ranges = ops::PageRange::parse_list(text, count);
    if (!ranges) return Unexpected(std::move(ranges).error());
    return ops::expand(*ranges);
}

bool beyond_latin1(std::string_view text) {
    // Compares code points, not bytes: U+00E9 takes two bytes in UTF-8 and still passes, while
    // U+0436 does not. An empty text gives false, so ready() tests for blank text separately.
    const std::u32string points = code_points(text);
    return std::any_of(points.begin(), points.end(), [](char32_t c) { return c > 0xFF; });
}

namespace {

// Drops the last extension only: "report.v2.pdf" gives "report.v2".
std::string stem_of(const fs::path& path) { return lossy_utf8(path.stem().string()); }

// Removes a file or an empty folder. A folder that still has files in it stays, and the error code
// overload keeps that from throwing.
void discard(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

Result<std::vector<fs::path>> split_job(const Kit& kit, const ToolOptions& options, const fs::path& first,
                                        const JobContext& job) {
    auto count = page_count(kit, first);
    if (!count) return Unexpected(std::move(count).error());
    std::vector<ops::PageRange> ranges;
    // With 3 pages this builds {0, 0}, {1, 1}, {2, 2}, one range per output file.
    if (options.split_each) {
        for (std::size_t i = 0; i < *count; ++i) ranges.push_back({i, i});
    } else {
        auto parsed = ops::PageRange::parse_list(options.pages, *count);
        if (!parsed) return Unexpected(std::move(parsed).error());
        ranges = std::move(*parsed);
    }
    // Made only after the ranges have parsed, so a typing error leaves no empty folder beside the
    // input.
    auto folder = files::create_unique_dir(first.parent_path() / (stem_of(first) + "_split"));
    if (!folder) return Unexpected(std::move(folder).error());
    auto written = ops::split(first, ranges, *folder, job);
    // What split wrote completely stays; the folder goes only when nothing is in it.
    if (!written) {
        discard(*folder);
        return Unexpected(std::move(written).error());
    }
    // Unlike after a failed split, a refused commit removes the finished files too. They go before
    // the folder, because discard() can remove it only when it is empty.
    if (auto committed = job.commit(); !committed) {
        for (const fs::path& p : *written) discard(p);
        discard(*folder);
        return Unexpected(std::move(committed).error());
    }
    return written;
}

// Writes to `out`, a name the caller has already claimed and removes again when this returns an
// error. `inputs` must not be empty.
Status one_output(const Kit& kit, Tool tool, const ToolOptions& options, const std::vector<fs::path>& inputs,
                  const fs::path& out, const JobContext& job, CompressReport* report) {
    const fs::path& first = inputs.front();
    // A lambda, so the PDF is opened for counting only by the three tools that take a page list.
    auto indices = [&]() -> Result<std::vector<std::size_t>> {
        auto count = page_count(kit, first);
        if (!count) return Unexpected(std::move(count).error());
        return page_indices(options.pages, *count);
    };
    switch (tool) {
        case Tool::Merge:
            return ops::merge(inputs, out, job);
        case Tool::Rotate: {
            auto pages = indices();
            if (!pages) return Unexpected(std::move(pages).error());
            // The page operations for rotate, delete and reorder get no job, so a cancel during
            // them takes effect at the commit in execute().
            return ops::rotate(first, *pages, options.rotation, out);
        }
        case Tool::Delete: {
            auto pages = indices();
            if (!pages) return Unexpected(std::move(pages).error());
            return ops::delete_pages(first, *pages, out);
        }
        case Tool::Reorder: {
            auto pages = indices();
            if (!pages) return Unexpected(std::move(pages).error());
            return ops::reorder(first, *pages, out);
        }
        case Tool::Watermark:
            return ops::watermark(first, options.watermark, out, job);
        case Tool::Compress: {
            auto saved = ops::compress(first, out, job);
            if (!saved) return Unexpected(std::move(saved).error());
            // Filled only after a successful compression, and only for a caller that wants it. If
            // the input's size can't be read, `before` becomes 0, which compress_summary() shows
            // as 0 percent.
            if (report) {
                std::error_code ec;
                const auto before = fs::file_size(first, ec);
                *report = CompressReport{ec ? 0 : static_cast<std::uint64_t>(before), *saved};
            }
            return {};
        }
        case Tool::Images:
            return ops::images_to_pdf(inputs, out, job.token);
        // execute() sends split elsewhere, so it ends in the error below. Without a default label,
        // compilers that warn about unhandled enum values can point out a new tool here.
        case Tool::Split:
            break;
    }
    return Unexpected(CoreError::config("no such tool"));
}

}  // namespace

Result<std::vector<fs::path>> execute(const Kit& kit, Tool tool, const ToolOptions& options,
                                      const std::vector<fs::path>& files, const JobContext& job,
                                      CompressReport* report) {
    // Must come first: front() on an empty vector is undefined.
    if (files.empty()) return Unexpected(CoreError::config(""));
    // A job cancelled while it waited stops here, before any output name is claimed.
    if (auto c = job.check(); !c) return Unexpected(c.error());
    const fs::path& first = files.front();
    if (tool == Tool::Split) return split_job(kit, options, first, job);
    // The first file decides the folder and the name: merging "report.pdf" with others writes
    // "report_merge.pdf" next to it.
    auto out = files::create_unique(first.parent_path() / fmt::format("{}_{}.pdf", stem_of(first), info(tool).key));
    if (!out) return Unexpected(std::move(out).error());
    Status done = one_output(kit, tool, options, files, *out, job, report);
    // A cancel that came after the tool's last check still leaves no file behind, so a job
    // reported as cancelled never wrote anything and a finished one is never called cancelled.
    if (done) done = job.commit();
    if (!done) {
        // The claimed file already exists at this point, so it has to go even when the tool wrote
        // nothing to it.
        discard(*out);
        return Unexpected(std::move(done).error());
    }
    return std::vector<fs::path>{*out};
}

// --- the flow

std::span<const FileKind> ToolsFlow::accepts() const {
    if (info(tool).kind == FileKind::Image) return kImagesOnly;
    return kPdfOnly;
}

void ToolsFlow::select(Tool next) {
    // A click on the tool already chosen keeps what the user has typed.
    if (next == tool) return;
    tool = next;
    // Assigns the ToolOptions base alone, so `tool`, set just above, and the last compression
    // report stay as they are.
    static_cast<ToolOptions&>(*this) = ToolOptions{};
}

bool ToolsFlow::ready(const std::vector<fs::path>& files) const {
    // Only merge and images look at the file count; the other tools judge their options. Rotate
    // needs no page list because a blank one means every page.
    switch (tool) {
        case Tool::Merge:
            return files.size() >= 2;
        case Tool::Images:
            return !files.empty();
        case Tool::Split:
            return split_each || !blank(pages);
        case Tool::Rotate:
        case Tool::Compress:
            return true;
        case Tool::Delete:
        case Tool::Reorder:
            return !blank(pages);
        case Tool::Watermark:
            return !beyond_latin1(watermark.text) && !blank(watermark.text);
    }
    return false;
}

void ToolsFlow::choose_mode(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    widgets::section_title(t.t("tools.choose"));
    const theme::Palette& p = theme::current();
    {
        ui::WrapRow row("tool_buttons", 8.0f);
        for (const ToolInfo& entry : kTools) {
            row.next();
            // Kept in a local so that the pushes and the pop of the two colours agree. select()
            // runs after the pop.
            const bool current = entry.tool == tool;
            if (current) {
                ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(widgets::accent_at(p.dark, 0.16f)));
                ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(widgets::accent(p.dark)));
            }
            const std::string caption = ui::icon_caption(entry.icon, t.t(fmt::format("tools.{}", entry.key)));
            // The id comes from the tool's key, not from the translated caption, so it doesn't
            // depend on the language.
            const bool clicked =
                ImGui::Button(ui::label_id(caption, fmt::format("tool_{}", entry.key)).c_str(), ImVec2(0, 36.0f));
            if (current) ImGui::PopStyleColor(2);
            if (clicked) select(entry.tool);
        }
    }
    // Read after the buttons, so a click shows the new tool's hint in the same frame.
    widgets::hint(t.t(fmt::format("tools.{}_hint", info(tool).key)));
    ImGui::Dummy(ImVec2(0, 12.0f));
}

namespace {

// A one-line field editing `text` in place.
void text_field(const char* id, const std::string& placeholder, std::string& text) {
    // Applies to the next item only, so it must stand directly before the input.
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, theme::kTextFieldWidth));
    ui::input_string(id, placeholder.c_str(), text);
}

}  // namespace

// Split, rotate, delete and reorder edit the same `pages` string; select() empties it between
// them.
void ToolsFlow::pages_field(AppCtx& ctx, std::string_view title_key, std::string_view hint_key) {
    const I18n& t = ctx.i18n;
    widgets::section_title(t.t(title_key));
    text_field("##pages", std::string(t.t("tools.pages_placeholder")), pages);
    widgets::hint(t.t(hint_key));
}

bool ToolsFlow::options(AppCtx& ctx, const std::vector<fs::path>& files) {
    const I18n& t = ctx.i18n;
    switch (tool) {
        case Tool::Merge:
        case Tool::Images:
            widgets::section_title(t.t("tools.order"));
            for (std::size_t i = 0; i < files.size(); ++i)
                widgets::plain_label(fmt::format("{}. {}", i + 1, files::file_name(files[i])));
            widgets::hint(t.t("tools.order_hint"));
            break;
        case Tool::Split:
            widgets::section_title(t.t("tools.split_mode"));
            // Two radio buttons over one flag: the second is lit when `split_each` is false. The
            // range field comes after both, so it appears in the frame of the click.
            if (ui::radio_button(ui::label_id(t.t("tools.split_each"), "split_each").c_str(), split_each))
                split_each = true;
            if (ui::radio_button(ui::label_id(t.t("tools.split_ranges"), "split_ranges").c_str(),
                                 !split_each))
                split_each = false;
            if (!split_each) pages_field(ctx, "tools.ranges", "tools.ranges_hint");
            break;
        case Tool::Rotate:
            pages_field(ctx, "tools.pages", "tools.pages_all_hint");
            widgets::section_title(t.t("tools.angle"));
            for (std::int32_t angle : {90, 180, 270}) {
                // Puts 180 and 270 on the line that 90 began.
                if (angle != 90) ImGui::SameLine();
                if (ui::radio_button(fmt::format("{}\u00b0", angle).c_str(), rotation == angle))
                    rotation = angle;
            }
            break;
        case Tool::Delete:
            pages_field(ctx, "tools.pages_delete", "tools.ranges_hint");
            break;
        case Tool::Reorder:
            pages_field(ctx, "tools.new_order", "tools.new_order_hint");
            break;
        case Tool::Watermark: {
            widgets::section_title(t.t("tools.watermark_text"));
            text_field("##watermark", {}, watermark.text);
            widgets::section_title(t.t("tools.watermark_look"));
            // Measured once for the three sliders, but set again before each, since ImGui forgets
            // the width after one item.
            const float width = std::min(ImGui::GetContentRegionAvail().x, theme::kTextFieldWidth);
            ImGui::SetNextItemWidth(width);
            ui::outlined([&] {
                return ImGui::SliderFloat(ui::label_id(t.t("tools.font_size"), "font_size").c_str(),
                                          &watermark.font_size, 12.0f, 160.0f, "%.0f");
            });
            ImGui::SetNextItemWidth(width);
            ui::outlined([&] {
                return ImGui::SliderFloat(ui::label_id(t.t("tools.opacity"), "opacity").c_str(),
                                          &watermark.opacity, 0.05f, 1.0f, "%.2f");
            });
            ImGui::SetNextItemWidth(width);
            ui::outlined([&] {
                return ImGui::SliderFloat(ui::label_id(t.t("tools.angle"), "angle").c_str(), &watermark.angle,
                                          -90.0f, 90.0f, "%.0f\u00b0");
            });
            // ready() makes the same test, so the start stays blocked while this warning shows.
            if (beyond_latin1(watermark.text))
                ui::text_colored(t.t("tools.watermark_latin1"), ui::rgb(220, 38, 38));
            break;
        }
        case Tool::Compress:
            widgets::hint(t.t("tools.compress_hint"));
            break;
    }
    // Asked after the controls are drawn, so an edit made in this frame already counts.
    return ready(files);
}

void ToolsFlow::apply_intent(const Intent& intent) {
    if (intent.kind != Intent::Kind::Tool) return;
    // Assigns directly, because select() would reset the options. An unknown value such as 8
    // changes nothing.
    if (auto chosen = tool_from(intent.value)) tool = *chosen;
}

JobHandle<std::vector<fs::path>> ToolsFlow::start(AppCtx& ctx, const std::vector<fs::path>& files) {
    if (!ctx.jobs) return task::unstarted<std::vector<fs::path>>();
    // A fresh report per compression, so an earlier job still running writes to its own. For the
    // other tools it is null, which result_note() takes as nothing to show.
    auto report = tool == Tool::Compress ? std::make_shared<CompressReport>() : nullptr;
    compress_report_ = report;
    // Everything is captured by value, the options cut down to their ToolOptions part. The shared
    // pointer keeps the report alive for the job even if the flow is gone.
    return ctx.jobs->spawn([kit = ctx.kit(), tool = tool, options = static_cast<const ToolOptions&>(*this),
                            files = files, report](JobContext& job) {
        return execute(kit, tool, options, files, job, report.get());
    });
}

std::string compress_summary(const i18n::I18n& catalogues, const CompressReport& report) {
    if (report.saved == 0) return std::string(catalogues.t("tools.compress_not_smaller"));
    // Adding half of `before` rounds to the nearest percent: 255 saved of 1000 gives (25500 + 500)
    // / 1000 = 26. A size of 0 would divide by zero, so it is taken out first.
    const std::uint64_t percent = report.before == 0 ? 0 : (report.saved * 100 + report.before / 2) / report.before;
    return catalogues.tf("tools.compress_saved",
                        {{"saved", files::human_size(catalogues, report.saved)}, {"percent", std::to_string(percent)}});
}

void ToolsFlow::result_note(AppCtx& ctx, const JobHandle<std::vector<fs::path>>& job) const {
    // After a failure or cancel the result holds no value, so a report that was never filled isn't
    // shown.
    if (!compress_report_ || !job.completed || !job.result || !job.result->has_value()) return;
    ImGui::Dummy(ImVec2(0, 6.0f));
    ui::text_weak(compress_summary(ctx.i18n, *compress_report_));
}

}  // namespace ovisto::desktop::screens::tools
