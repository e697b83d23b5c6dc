// The convert page's flow: a preparation job asks for the formats every chosen file can
// become; step 2 offers them with the output folder; the job converts the files one after
// another. A single PDF or image asked for as text or Word opens in the recognition screen
// instead, where the text can be edited next to the pages.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/widgets/ocr_start.hpp"
#include "app/screens/tasks/task_convert_kit.hpp"
#include "app/state/files.hpp"
#include "app/state/kit.hpp"
#include "app/state/route.hpp"
#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::screens::convert {

using Paths = std::vector<std::filesystem::path>;

// What the preparation found: the formats every file can become, in the first file's order,
// and those of them that need text recognition for at least one file.
struct Targets {
    std::vector<Format> formats;
    std::vector<Format> ocr_formats;
    bool operator==(const Targets&) const = default;
};

// "format.pdf", "format.txt"…: the choice text's catalogue key.
std::string_view format_key(Format format);
std::optional<Format> format_from(std::uint8_t value);
// The first list, keeping in its order only the formats every other list has.
std::vector<Format> common_targets(const std::vector<std::vector<Format>>& lists);
// The preparation job's body: the targets of each file, the common ones, and which need
// recognition; the first error ends it.
Result<Targets> prepare_targets(const Kit& kit, const Paths& files);
// The conversion job: each file in turn into `folder`, stopping before the next file once
// cancelled; one output per file in list order, or the first error.
asio::awaitable<Result<Paths>> convert_files(Kit kit, Paths files, Format target, std::filesystem::path folder,
                                             OcrChoice choice, JobContext job);

class ConvertFlow {
public:
    std::optional<JobHandle<Targets>> targets_job;
    // The recognition languages, model variant and resolution of conversions that need them.
    ocr_start::LanguageStep languages;
    std::optional<std::filesystem::path> output_folder;
    bool opens_editor = false;
    std::optional<Format> target;
    std::optional<Format> preferred;

    std::span<const files::FileKind> accepts() const;
    bool multiple() const { return true; }
    void choose_mode(AppCtx& ctx) { (void)ctx; }
    // A new list: counted, target cleared, output folder reset, targets asked for.
    void prepare(const Paths& files, AppCtx& ctx);
    bool options(AppCtx& ctx, const Paths& files);
    std::string_view start_key() const { return opens_editor ? "convert.open_editor" : "convert.start"; }
    // A single PDF or image as text or Word: handed to the recognition screen.
    bool redirect(const Paths& files, AppCtx& ctx);
    JobHandle<Paths> start(AppCtx& ctx, const Paths& files);
    // Intent::conversion prefers that format and clears the current choice.
    void apply_intent(const Intent& intent);

    // The preparation's value, once it has one.
    const Targets* targets() const;
    // The target kept valid against what is offered: itself, else the preferred one, else the first.
    void settle_target(const Targets& offered);
    // Whether the current choice needs text recognition for some file.
    bool needs_recognition() const;
};

}  // namespace ovisto::desktop::screens::convert
