// The PDF tools page's flow: eight tools above the file step, each with its accepted files,
// options and readiness; the job runs `execute`, which calls the page tools and the
// images-to-PDF writer and returns the paths it wrote next to the first chosen file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/files.hpp"
#include "app/state/kit.hpp"
#include "app/state/route.hpp"
#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/pdf/ops.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::screens::tools {

// In button order; the value is what Intent::tool carries.
enum class Tool : std::uint8_t { Merge, Split, Rotate, Delete, Reorder, Watermark, Compress, Images };
inline constexpr std::size_t kToolCount = 8;

struct ToolInfo {
    Tool tool;
    std::string_view key;  // "merge": the tail of "tools.<key>", "tools.<key>_hint" and the output suffix
    char32_t icon;         // the icon font's glyph
    files::FileKind kind;  // the files it takes
    bool multiple;         // several files
};
std::span<const ToolInfo> all_tools();
const ToolInfo& info(Tool tool);
std::optional<Tool> tool_from(std::uint8_t value);

// The options the job takes along, as a new page and every change of tool has them.
struct ToolOptions {
    std::string pages;  // the page list of split ranges, rotate, delete and reorder
    ops::WatermarkOptions watermark{{}, 48.0f, 0.25f, 45.0f};
    std::int32_t rotation = 90;  // 90, 180 or 270
    bool split_each = true;      // every page its own file, else by the typed ranges
};

// The page count of a PDF through the kit's PDF engine.
Result<std::size_t> page_count(const Kit& kit, const std::filesystem::path& path);
// Every index for a blank text, else the typed ranges expanded in order, repeats kept.
Result<std::vector<std::size_t>> page_indices(std::string_view text, std::size_t count);
// Whether the watermark text has a character the watermark font cannot draw (past U+00FF).
bool beyond_latin1(std::string_view text);

// What a compression did: the input's size and the bytes it saved (0: not made smaller, the
// output is a copy).
struct CompressReport {
    std::uint64_t before = 0;
    std::uint64_t saved = 0;
};
// The result line of a compression: how much smaller the file became, or that it could not be
// made smaller.
std::string compress_summary(const i18n::I18n& catalogues, const CompressReport& report);

// Runs one tool on the job's thread. Outputs are claimed under a free name before they are
// written ("report_merge.pdf", "report_merge (2).pdf", the folder "report_split (2)"), so no
// existing file is ever replaced, and a failure leaves nothing behind but what split wrote
// complete before it.
Result<std::vector<std::filesystem::path>> execute(const Kit& kit, Tool tool, const ToolOptions& options,
                                                   const std::vector<std::filesystem::path>& files,
                                                   const JobContext& job, CompressReport* report = nullptr);

class ToolsFlow : public ToolOptions {
public:
    Tool tool = Tool::Merge;

    std::span<const files::FileKind> accepts() const;
    bool multiple() const { return info(tool).multiple; }
    // The tool buttons and the current tool's hint.
    void choose_mode(AppCtx& ctx);
    void prepare(const std::vector<std::filesystem::path>& files, AppCtx& ctx) {
        (void)files;
        (void)ctx;
    }
    // The current tool's options; true when the task can start.
    bool options(AppCtx& ctx, const std::vector<std::filesystem::path>& files);
    std::string_view start_key() const { return "wizard.start"; }
    bool redirect(const std::vector<std::filesystem::path>& files, AppCtx& ctx) {
        (void)files;
        (void)ctx;
        return false;
    }
    JobHandle<std::vector<std::filesystem::path>> start(AppCtx& ctx, const std::vector<std::filesystem::path>& files);
    // Below the outputs of a finished compression: the bytes it saved.
    void result_note(AppCtx& ctx, const JobHandle<std::vector<std::filesystem::path>>& job) const;
    // Intent::tool selects its tool and keeps every option as it is.
    void apply_intent(const Intent& intent);

    // A new tool: every option back to its starting value. The current one changes nothing.
    void select(Tool next);
    // Readiness alone, as `options` decides it.
    bool ready(const std::vector<std::filesystem::path>& files) const;

private:
    void pages_field(AppCtx& ctx, std::string_view title_key, std::string_view hint_key);
    // Filled by the last started compression's job before it reports its end, read once the
    // handle has that end (the job channel orders the two).
    std::shared_ptr<CompressReport> compress_report_;
};

}  // namespace ovisto::desktop::screens::tools
