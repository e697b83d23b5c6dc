// app/screens/models: the recognition and spelling models screen and its batch downloads.
// The "Text recognition & spelling" screen: the recognition languages of the catalogue with
// their installed state, single downloads, updates and removals through the shared download
// queue, "Download all" after a confirmation with the total size, the status strip of that
// batch, and imports of language packs and single .traineddata files.
//
// Index: models.cpp (state, jobs, page, import card, recommended, list, rows),
//        models_batch.cpp (the batch confirmation, the status strip and their wording).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/centres/downloads.hpp"
#include "app/screens/screen.hpp"
#include "app/state/i18n.hpp"
#include "app/state/kit.hpp"
#include "core/jobs/jobs.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::desktop::screens::models {

namespace rec = ::ovisto::models;
using downloads::BatchProgress;
using downloads::ModelRequest;

// What the screen draws: the catalogue in its order and every installed model.
struct Snapshot {
    std::vector<rec::CatalogEntry> catalog;
    std::vector<rec::InstalledModel> installed;

    // The catalogue, then the installed list; the first error met.
    static Result<Snapshot> load(const Kit& kit);
    // Installed models whose code no catalogue entry has, in installed order.
    std::vector<rec::InstalledModel> uncatalogued() const;
};

// One (code, size) per probed model; the size is missing where it could not be learnt.
using SizeList = std::vector<std::pair<std::string, std::optional<std::uint64_t>>>;

// An open "Download all" confirmation: the size probe and what a confirmation queues.
struct BatchConfirm {
    JobHandle<SizeList> job;
    std::vector<ModelRequest> requests;
};

// What one row asks for in one frame.
struct RowAction {
    enum class Kind : std::uint8_t { Download, Update, Remove };
    Kind kind = Kind::Download;
    std::optional<rec::InstalledModel> model;  // Remove: the model to delete
};

// Which of the update bar's buttons were clicked in this frame.
struct UpdateBarClicks {
    bool check = false;
    bool update_all = false;
    bool download_all = false;
};

// "Total size: {size}", or "about {size} or more" while a size is missing.
std::string batch_size_text(const I18n& i18n, const SizeList& sizes);
// The queue's size map: "{variant}:{code}" to bytes, for the known sizes only.
std::map<std::string, std::uint64_t> size_map(std::string_view variant, const SizeList& sizes);
// The strip's amount: "done / total" when every size is known, else the bytes done.
std::string batch_amount(const I18n& i18n, const BatchProgress& progress);
// The strip's bar: bytes over known bytes, else members over members; never above 1.
float batch_fraction(const BatchProgress& progress);
// The label of the download-all button for this filter and plan size.
std::string download_all_label(const I18n& i18n, std::string_view filter, std::size_t count);
// The running download's bar: done over total, 0 without a report or a total.
float row_fraction(const std::optional<Progress>& progress);

// The import job's body: each path in order, a .traineddata file as a custom model named by
// its file name, anything else as a pack; the first error ends it.
Result<std::vector<rec::InstalledModel>> import_paths(const rec::ModelManager& manager,
                                                      const std::vector<std::filesystem::path>& paths,
                                                      const JobContext& job);

class ModelsScreen final : public Screen {
public:
    void show(AppCtx& ctx) override;
    void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) override;

    void refresh(AppCtx& ctx);
    void import_models(AppCtx& ctx, std::vector<std::filesystem::path> paths);
    void remove(AppCtx& ctx, rec::InstalledModel model);

    // --- the batch (models_batch.cpp)
    void ask_batch(AppCtx& ctx, std::vector<ModelRequest> requests);
    void batch_dialog(AppCtx& ctx);
    void batch_status(AppCtx& ctx, const std::optional<BatchProgress>& progress, std::size_t failures);
    // The dialog's answer in this frame, apart from drawing (tests use it directly).
    enum class BatchAnswer : std::uint8_t { Open, Start, Cancel };
    void answer_batch(AppCtx& ctx, BatchAnswer answer);

    // --- regions of the page
    void page(AppCtx& ctx);
    void offline_section(AppCtx& ctx);
    void recommended(AppCtx& ctx);
    void list(AppCtx& ctx);
    UpdateBarClicks update_bar(AppCtx& ctx, const std::vector<rec::UpdateCheck>& pending, std::string_view filter,
                               const std::vector<ModelRequest>& plan);
    void row(AppCtx& ctx, const rec::CatalogEntry& entry);
    std::optional<RowAction> row_state(AppCtx& ctx, const rec::CatalogEntry& entry);
    // Carries out a row's action: queue a download or an update, or start a removal.
    void apply(AppCtx& ctx, const rec::CatalogEntry& entry, const RowAction& action);

    // The languages of the recommended section: recommended, in the catalogue, not installed.
    std::vector<rec::CatalogEntry> recommended_entries(const std::vector<std::string>& codes) const;

    std::optional<JobHandle<Snapshot>> snapshot_job;
    // The import or removal and the key of its success notice.
    std::optional<std::pair<JobHandle<std::vector<rec::InstalledModel>>, std::string>> change_job;
    std::optional<BatchConfirm> batch;
    Snapshot snapshot;
    std::string variant = "best";
    std::string filter;
    std::uint64_t downloads_seen = 0;
};

}  // namespace ovisto::desktop::screens::models
