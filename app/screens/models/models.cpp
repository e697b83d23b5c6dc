/*
 * Shows which recognition models exist and are installed, and lets the user import, download,
 * update or remove them. Slow work runs in jobs: one loads the snapshot that the lists are drawn
 * from, another carries an import or a removal, and downloads go through the queue in
 * ctx.model_downloads. Each frame, show polls the jobs first and then draws the page, so the rows
 * see the newest snapshot. A row works out its state in row_state, finishes drawing and only then
 * passes the chosen action to apply. Whatever changes the installed models leads to refresh, which
 * loads a new snapshot.
 */
#include "app/screens/models/models.hpp"

#include <algorithm>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/model_state.hpp"
#include "app/widgets/pack_panel.hpp"
#include "app/widgets/spell_panel.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::models {

// --- index
//   helpers            icons, spacing, the recognition-model file kind
//   data and jobs      Snapshot, import_paths, refresh, import_models, remove, open_files
//   the frame          show, page
//   regions            offline_section, recommended, list, update_bar, row, row_state, apply

namespace {

constexpr char32_t kIconModels = 0xE20C;
constexpr char32_t kIconDownload = 0xE20C;
constexpr char32_t kIconImportFile = 0xE236;
constexpr char32_t kIconCheck = 0xE094;
constexpr char32_t kIconRetry = 0xE036;
constexpr char32_t kIconRemove = 0xE4A6;
constexpr char32_t kIconInstalled = 0xE184;
constexpr char32_t kIconUpdateAvailable = 0xE6A2;
constexpr char32_t kIconCancel = 0xE4F6;
constexpr char32_t kIconFailed = 0xE4E2;

constexpr files::FileKind kModelKinds[] = {files::FileKind::OcrModel};

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Text placed in a row of buttons: moved down to the buttons' text line.
void row_text(std::string_view text, std::optional<ui::Rgba> colour = std::nullopt, bool weak = false) {
    // The group makes the shifted text one item, so the caller can go on with SameLine or attach a
    // hover text to the whole of it.
    ImGui::BeginGroup();
    // One line at its natural width: the page's wrap edge would fold text placed near it.
    ImGui::PushTextWrapPos(-1.0f);
    // A button's label sits one frame padding below the button's top, and plain text does not. The
    // same shift puts both on one line.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().FramePadding.y);
    // A given colour wins over weak; weak only matters without one.
    if (colour) {
        ui::text_colored(text, *colour);
    } else if (weak) {
        ui::text_weak(text);
    } else {
        ui::text(text);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

std::string caption(char32_t icon, std::string_view text) { return ui::icon_caption(icon, text); }


}  // namespace

// --- data and jobs

Result<Snapshot> Snapshot::load(const Kit& kit) {
    const rec::ModelManager manager = kit.models();
    Result<std::vector<rec::CatalogEntry>> catalog = manager.catalog();
    // Either list failing fails the whole load, so a snapshot never pairs a catalogue with an
    // installed list that could not be read.
    if (!catalog) return Unexpected(std::move(catalog.error()));
    Result<std::vector<rec::InstalledModel>> installed = manager.installed();
    if (!installed) return Unexpected(std::move(installed.error()));
    return Snapshot{std::move(*catalog), std::move(*installed)};
}

std::vector<rec::InstalledModel> Snapshot::uncatalogued() const {
    std::vector<rec::InstalledModel> out;
    for (const rec::InstalledModel& m : installed) {
        // Compared by code alone, not by variant: an installed model counts as known as soon as
        // the catalogue lists its code. With eng and deu in the catalogue and eng and foo
        // installed, only foo is returned.
        const bool known = std::any_of(catalog.begin(), catalog.end(),
                                       [&](const rec::CatalogEntry& e) { return e.code == m.code; });
        if (!known) out.push_back(m);
    }
    return out;
}

Result<std::vector<rec::InstalledModel>> import_paths(const rec::ModelManager& manager,
                                                      const std::vector<std::filesystem::path>& paths,
                                                      const JobContext& job) {
    std::vector<rec::InstalledModel> out;
    for (const std::filesystem::path& path : paths) {
        // Cancelling is noticed between two paths, not within one. Stopping here or at an error
        // returns no list, and nothing here takes back the models imported from earlier paths,
        // which is why show reloads the snapshot after a failure too.
        if (job.is_cancelled()) return Unexpected(CoreError::cancelled());
        if (files::kind_of(path) == files::FileKind::OcrModel) {
            // The model is named by its file: "eng.TRAINEDDATA" is "eng".
            const std::string code = lossy_utf8(path.stem().string());
            Result<rec::InstalledModel> model = manager.import_custom(path, code);
            if (!model) return Unexpected(std::move(model.error()));
            out.push_back(std::move(*model));
        } else {
            // Any path that is not a single model file is taken for a pack, and one pack can add
            // several models to the result.
            Result<std::vector<rec::InstalledModel>> pack = manager.import_pack(path);
            if (!pack) return Unexpected(std::move(pack.error()));
            for (rec::InstalledModel& m : *pack) out.push_back(std::move(m));
        }
    }
    return out;
}

void ModelsScreen::refresh(AppCtx& ctx) {
    // Without a job runner no handle is created, so show calls this again on the next frame.
    if (!ctx.jobs) return;
    // Only the handle is dropped. The old snapshot stays in place until the new one has arrived,
    // so the recommended rows and the download plan still have data meanwhile.
    snapshot_job.reset();
    // The job gets its own copy of the kit and does not touch ctx, which belongs to the drawing
    // code.
    snapshot_job.emplace(ctx.jobs->spawn([kit = ctx.kit()](JobContext&) { return Snapshot::load(kit); }));
}

void ModelsScreen::import_models(AppCtx& ctx, std::vector<std::filesystem::path> paths) {
    if (!ctx.jobs) return;
    // Kit and paths are captured by value, because the job goes on after this call has returned.
    auto job = ctx.jobs->spawn([kit = ctx.kit(), paths = std::move(paths)](JobContext& context) {
        return import_paths(kit.models(), paths, context);
    });
    change_job.reset();
    // The text key next to the handle is the message show gives on success. There is one slot for
    // imports and removals together: starting another replaces the handle held so far, and only
    // the new one is polled and reported.
    change_job.emplace(std::move(job), "models.imported");
}

// The model is taken by value, since the row and the snapshot it came from may be replaced before
// the job runs.
void ModelsScreen::remove(AppCtx& ctx, rec::InstalledModel model) {
    if (!ctx.jobs) return;
    auto job = ctx.jobs->spawn(
        [kit = ctx.kit(), model = std::move(model)](JobContext&) -> Result<std::vector<rec::InstalledModel>> {
            if (Status removed = kit.models().remove(model); !removed) return Unexpected(std::move(removed.error()));
            // There is nothing to list after a removal. The empty vector gives the job the same
            // result type as an import, so both fit into change_job.
            return std::vector<rec::InstalledModel>{};
        });
    change_job.reset();
    change_job.emplace(std::move(job), "models.removed");
}

void ModelsScreen::open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) {
    // Files of other kinds are filtered out first, and if none are left no job is started.
    std::vector<std::filesystem::path> models = widgets::accepted(std::move(files), kModelKinds);
    if (!models.empty()) import_models(ctx, std::move(models));
}

// --- the frame

void ModelsScreen::show(AppCtx& ctx) {
    bool loading = false;
    // The first frame has no snapshot yet. The loading flag records that a load was already
    // started in this frame, so the checks further down do not start a second one.
    if (!snapshot_job) {
        refresh(ctx);
        loading = true;
    }
    const std::uint64_t completed = ctx.model_downloads.completed;
    const bool downloads_moved = completed != downloads_seen;
    // Stored even when no reload follows from it. That loses nothing: if a change job is running,
    // its own end reloads the snapshot, and if a load began in this frame it covers the download
    // too. The counter moving from 4 to 6 between two frames causes one reload, not two.
    downloads_seen = completed;

    if (snapshot_job) {
        snapshot_job->poll();
        // The snapshot is taken out once; an empty finished handle stands for a success.
        if (snapshot_job->completed && snapshot_job->result && snapshot_job->result->has_value())
            snapshot = std::move(**snapshot_job->take_result());
    }
    if (change_job) {
        change_job->first.poll();
        // The result is handled before the slot is reset below, because the message key lives in
        // the same slot.
        if (auto result = change_job->first.take_result()) {
            if (*result) {
                ctx.notify(Toast::Kind::Success, change_job->second);
            } else {
                ctx.report(result->error());
            }
        }
        // Reloads after success and failure alike, since an import that failed midway may already
        // have added models. A job that ended without a result is cleared here as well, just
        // without a message.
        if (change_job->first.completed) {
            change_job.reset();
            refresh(ctx);
            loading = true;
        }
    }
    // A download that ended anywhere (also while this screen was hidden) changes what is installed.
    if (!change_job && downloads_moved && !loading) refresh(ctx);

    widgets::page("models_page", [&] { page(ctx); });
    if (batch) batch_dialog(ctx);
}

void ModelsScreen::page(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    widgets::heading(ui::utf8(kIconModels), t.t("nav.models"), t.t("nav.models_hint"));
    offline_section(ctx);
    space(24.0f);
    widgets::spell_panel::show(ctx);
    space(24.0f);
    recommended(ctx);
    list(ctx);
    space(24.0f);
}

// --- regions

void ModelsScreen::offline_section(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    const theme::Palette& p = theme::current();
    // Both import buttons only fill this list. The import starts once the card is closed, so the
    // card is drawn wholly in one state, with buttons or with progress.
    std::vector<std::filesystem::path> paths;
    {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        widgets::section_title(t.t("models.offline_title"));
        widgets::hint(t.t("models.offline_hint"));
        space(8.0f);
        // While a change is running its progress takes the place of the buttons, so no second
        // import can be started from this card.
        if (change_job) {
            widgets::job_view::progress(t, change_job->first);
        } else {
            if (auto chosen = widgets::pack_panel::import_buttons(ctx)) paths.push_back(std::move(*chosen));
            const std::string label = caption(kIconImportFile, t.t("models.import_custom"));
            if (ImGui::Button(ui::label_id(label, "import_custom").c_str())) {
                platform::FileDialog dialog = widgets::dialog(t, kModelKinds);
                dialog.multiple = true;
                const platform::ChooserResult chosen = widgets::choose(dialog);
                if (chosen) {
                    // The chooser may report a single file in path alone, with paths left empty;
                    // it then becomes a list of one. A dialog closed without a choice enters
                    // neither branch.
                    paths = chosen.paths.empty() ? std::vector<std::filesystem::path>{chosen.path} : chosen.paths;
                } else if (chosen.outcome == platform::ChooserResult::Outcome::Failed) {
                    ctx.fail(chosen.detail);
                }
            }
        }
    }
    if (!paths.empty()) import_models(ctx, std::move(paths));
}

std::vector<rec::CatalogEntry> ModelsScreen::recommended_entries(const std::vector<std::string>& codes) const {
    std::vector<rec::CatalogEntry> out;
    for (const std::string& code : codes) {
        auto it = std::find_if(snapshot.catalog.begin(), snapshot.catalog.end(),
                               [&](const rec::CatalogEntry& e) { return e.code == code; });
        // A recommended code without a catalogue entry is skipped, and so is one that model_status
        // finds installed. Given eng, xyz and deu, with xyz not in the catalogue and eng
        // installed, only deu remains. The order of the codes is kept.
        if (it == snapshot.catalog.end()) continue;
        if (model_state::model_status(snapshot.installed, code, variant)) continue;
        out.push_back(*it);
    }
    return out;
}

void ModelsScreen::recommended(AppCtx& ctx) {
    const std::vector<rec::CatalogEntry> entries = recommended_entries(ctx.recommended_ocr);
    if (entries.empty()) return;
    widgets::section_title(ctx.i18n.t("models.recommended"));
    widgets::hint(ctx.i18n.t("models.recommended_hint"));
    space(6.0f);
    // The same entry also has a row in the full list below, and row uses the code as its ID. This
    // outer ID keeps the buttons of the two rows from sharing one identity in ImGui.
    ImGui::PushID("recommended");
    for (const rec::CatalogEntry& entry : entries) row(ctx, entry);
    ImGui::PopID();
    space(24.0f);
}

void ModelsScreen::list(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    widgets::section_title(t.t("models.languages"));
    {
        char buffer[256] = {};
        // At most 255 bytes are copied into the zeroed buffer, so it always ends in a zero byte. A
        // longer filter would be shown cut off, and filter itself is written back only when the
        // field reports an edit.
        filter.copy(buffer, sizeof buffer - 1);
        ImGui::SetNextItemWidth(280.0f);
        const std::string hint(t.t("models.search"));
        if (ui::outlined([&] {
                return ImGui::InputTextWithHint("##models_search", hint.c_str(), buffer, sizeof buffer);
            }))
            filter = buffer;
        ImGui::SameLine(0.0f, 16.0f);
        ImGui::AlignTextToFramePadding();
        ui::text(t.t("ocr.variant"));
        ImGui::SameLine();
        if (ui::radio_button(ui::label_id(t.t("ocr.variant_best"), "variant_best").c_str(),
                             variant == "best"))
            variant = "best";
        ImGui::SameLine();
        if (ui::radio_button(ui::label_id(t.t("ocr.variant_fast"), "variant_fast").c_str(),
                             variant == "fast"))
            variant = "fast";
    }
    // The callback lets the update list ask the download queue which keys are already pending
    // there.
    const std::vector<rec::UpdateCheck> pending =
        ctx.updates.pending_updates([&](std::string_view key) { return ctx.model_downloads.is_pending(key); });
    // Planned after the search field and the variant buttons, so it follows an edit made in this
    // frame. The count on the download button and the batch that is asked for come from this one
    // plan.
    std::vector<ModelRequest> plan =
        model_state::plan_batch(snapshot.catalog, snapshot.installed, filter, variant, ctx.model_downloads);
    space(12.0f);
    const UpdateBarClicks clicks = update_bar(ctx, pending, filter, plan);
    if (clicks.check) ctx.check_updates(true);
    if (clicks.update_all) ctx.update_models(pending);
    // The plan is moved away here, so nothing after this line may use it; the bar has already read
    // its size.
    if (clicks.download_all) ask_batch(ctx, std::move(plan));

    const std::optional<BatchProgress> progress = ctx.model_downloads.batch_progress();
    const std::size_t failures = ctx.model_downloads.failures.size();
    if (progress || failures > 0) {
        space(12.0f);
        batch_status(ctx, progress, failures);
    }

    // Loaded means that no job is held, or that it ended with a value, or that it ended and show
    // has already taken the result out. A job that is running or ended in an error does not count,
    // and its status is drawn in place of the rows.
    const bool loaded = !snapshot_job || (snapshot_job->completed &&
                                          (!snapshot_job->result || snapshot_job->result->has_value()));
    if (!loaded) {
        space(12.0f);
        widgets::job_view::inline_status(ctx, *snapshot_job);
        return;
    }
    space(12.0f);
    ImGui::PushID("custom");
    for (const rec::InstalledModel& model : snapshot.uncatalogued()) {
        // The path serves as the ID, not the code, so two custom models with the same code would
        // still have separate buttons.
        ImGui::PushID(model.path.string().c_str());
        const float top = ImGui::GetCursorScreenPos().y;
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            row_text(model.code, std::nullopt, false);
        }
        ImGui::SameLine();
        row_text(t.t("models.custom"), std::nullopt, true);
        ImGui::SameLine();
        // The button starts at the row's top again, because it brings its own frame padding while
        // the texts before it were pushed down by that amount.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
        bool clicked = false;
        {
            ui::RightToLeft right("custom_right");
            right.next();
            clicked = ImGui::Button(ui::label_id(caption(kIconRemove, t.t("models.remove")), "remove").c_str());
        }
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
        ImGui::Separator();
        ImGui::PopStyleVar();
        // Starting the removal leaves the snapshot as it is, so the loop can go on; the row
        // disappears once the snapshot has been reloaded.
        if (clicked) remove(ctx, model);
        ImGui::PopID();
    }
    ImGui::PopID();

    // Pointers into the snapshot, valid for this frame: show puts in a new snapshot before the
    // page is drawn, not during it.
    std::vector<const rec::CatalogEntry*> shown;
    for (const rec::CatalogEntry& entry : snapshot.catalog)
        if (model_state::catalog_matches(entry, filter)) shown.push_back(&entry);
    // Only the rows in view are drawn; every row has the same height.
    ImGuiListClipper clipper;
    clipper.Begin(int(shown.size()));
    // With 300 matches and 12 in view, row runs for about those 12 only. Work that has to happen
    // for every entry must therefore not be put into row.
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) row(ctx, *shown[std::size_t(i)]);
    }
    clipper.End();
}

UpdateBarClicks ModelsScreen::update_bar(AppCtx& ctx, const std::vector<rec::UpdateCheck>& pending,
                                         std::string_view shown_filter, const std::vector<ModelRequest>& plan) {
    const I18n& t = ctx.i18n;
    UpdateBarClicks clicks;
    const bool checking = ctx.updates.running();
    ui::WrapRow wrap("update_bar");
    wrap.next();
    ImGui::BeginDisabled(checking);
    clicks.check = ImGui::Button(ui::label_id(caption(kIconCheck, t.t("models.check_updates")), "check").c_str());
    ImGui::EndDisabled();
    // A disabled item normally does not count as hovered. The flag keeps the hint available while
    // a check is running.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ui::hover_text(t.t("common.needs_internet"));
    if (checking) {
        wrap.next();
        ImGui::BeginGroup();
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().FramePadding.y);
        ui::spinner(7.0f);
        ImGui::SameLine();
        ui::text_weak(t.t("models.checking"));
        ImGui::EndGroup();
    }
    if (!pending.empty()) {
        wrap.next();
        const std::string label =
            caption(kIconRetry, t.tf("models.update_all", {{"count", std::to_string(pending.size())}}));
        clicks.update_all = ImGui::Button(ui::label_id(label, "update_all").c_str());
    }
    wrap.next();
    ImGui::BeginDisabled(plan.empty());
    clicks.download_all = ImGui::Button(
        ui::label_id(caption(kIconDownload, download_all_label(t, shown_filter, plan.size())), "download_all").c_str());
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ui::hover_text(t.t("common.needs_internet"));
    return clicks;
}

void ModelsScreen::row(AppCtx& ctx, const rec::CatalogEntry& entry) {
    ImGui::PushID(entry.code.c_str());
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(entry.name);
    }
    ui::text_weak(entry.code + " \u00b7 " + entry.script);
    ImGui::EndGroup();
    // The group has just ended, so the last item's rectangle spans the name and the line below it.
    const float bottom = ImGui::GetItemRectMax().y;
    const float height = bottom - start.y;
    // The right-hand part, centred on the two lines.
    ImGui::SameLine();
    const float frame = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, start.y + std::max(0.0f, (height - frame) * 0.5f)));
    const std::optional<RowAction> action = row_state(ctx, entry);
    // Back to the left edge, below whichever part reaches lower. The height has to come out the
    // same in each state, as the clipper in list works out positions from one row height.
    ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(bottom, ImGui::GetCursorScreenPos().y)));
    // 6 points above and below the separator.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
    // An item of no size, there so that ImGui adds the item spacing before the separator. Without
    // it the line would touch the text.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::Separator();
    ImGui::PopStyleVar();
    // Carried out only when the row is complete, so starting a job or a request cannot disturb its
    // layout.
    if (action) apply(ctx, entry, *action);
    ImGui::PopID();
}

std::optional<RowAction> ModelsScreen::row_state(AppCtx& ctx, const rec::CatalogEntry& entry) {
    const I18n& t = ctx.i18n;
    const rec::InstalledModel* found = model_state::model_status(snapshot.installed, entry.code, variant);
    // An installed model can have another variant than the one selected, and apply requests its
    // update under the installed variant. Looking up the queue with the same variant finds that
    // request again; for a model not installed, the selected variant is the key.
    const std::string key_variant = found ? found->variant : variant;
    std::optional<RowAction> action;
    downloads::ModelDownloads& queue = ctx.model_downloads;
    // Each case measures its own widgets, so a row that changes state lays out at once.
    if (JobHandle<rec::InstalledModel>* job = queue.job(entry.code, key_variant)) {
        ui::RightToLeft right("state_running");
        right.next();
        if (ImGui::Button(ui::label_id(ui::utf8(kIconCancel), "cancel").c_str())) job->token.cancel();
        ui::hover_text(t.t("job.cancel"));
        right.next();
        const float fraction = row_fraction(job->progress);
        // The percentage is cut, not rounded: a fraction of 0.579 reads 57%.
        const std::string percent = std::to_string(int(fraction * 100.0f)) + "%";
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui::to_vec4(theme::current().accent));
        ImGui::ProgressBar(fraction, ImVec2(160.0f, 0.0f), percent.c_str());
        ImGui::PopStyleColor();
        return std::nullopt;
    }
    if (queue.is_queued(entry.code, key_variant)) {
        ui::RightToLeft right("state_queued");
        right.next();
        row_text(t.t("models.queued"), std::nullopt, true);
        return std::nullopt;
    }
    if (std::optional<JobError> failed = queue.failure(entry.code, key_variant)) {
        ui::RightToLeft right("state_failed");
        right.next();
        // A retry repeats the kind of request that fits the model: an update when an installed one
        // was found, otherwise a download.
        if (ImGui::Button(ui::label_id(caption(kIconRetry, t.t("common.retry")), "retry").c_str()))
            action = RowAction{found ? RowAction::Kind::Update : RowAction::Kind::Download, std::nullopt};
        right.next();
        {
            ui::FontScope icon(ui::Family::Proportional, 14.5f);
            row_text(ui::utf8(kIconFailed), theme::error_text());
        }
        ui::hover_text(ctx.error_text(*failed));
        return action;
    }
    // Must come before the general installed case, which would offer to remove the model.
    if (found && found->variant == rec::kSystemVariant) {
        // Read-only: neither updated nor removed here.
        ui::RightToLeft right("state_system");
        right.next();
        row_text(caption(kIconInstalled, t.t("models.from_system")), theme::kSuccessText);
        ui::hover_text(t.t("models.from_system_hint"));
        return std::nullopt;
    }
    if (found) {
        const rec::UpdateCheck* update = ctx.updates.available(entry.code, found->variant);
        // The two layouts have different widths, so each has its own ID and with it its own
        // measurement.
        ui::RightToLeft right(update ? "state_installed_update" : "state_installed");
        if (update) {
            right.next();
            if (ImGui::Button(ui::label_id(caption(kIconRetry, t.t("models.update")), "update").c_str()))
                action = RowAction{RowAction::Kind::Update, std::nullopt};
            ui::hover_text(t.t("common.needs_internet"));
        }
        right.next();
        // The action carries a copy of the model, so apply removes exactly the one this row showed
        // without looking it up again. The other kinds leave the field empty.
        if (ImGui::Button(ui::label_id(caption(kIconRemove, t.t("models.remove")), "remove").c_str()))
            action = RowAction{RowAction::Kind::Remove, *found};
        right.next();
        row_text(caption(kIconInstalled, files::human_size(t, found->size)), theme::kSuccessText);
        if (update) {
            right.next();
            row_text(caption(kIconUpdateAvailable, t.t("models.update_available")), theme::current().accent);
        }
        return action;
    }
    ui::RightToLeft right("state_missing");
    right.next();
    if (ImGui::Button(ui::label_id(caption(kIconDownload, t.t("models.download")), "download").c_str()))
        action = RowAction{RowAction::Kind::Download, std::nullopt};
    ui::hover_text(t.t("common.needs_internet"));
    return action;
}

void ModelsScreen::apply(AppCtx& ctx, const rec::CatalogEntry& entry, const RowAction& action) {
    downloads::ModelDownloads& queue = ctx.model_downloads;
    switch (action.kind) {
        case RowAction::Kind::Download:
            // Uses the variant selected on the page, whereas an update keeps the variant that is
            // installed.
            queue.request(ModelRequest::make(entry, variant, downloads::RequestMode::Download));
            break;
        case RowAction::Kind::Update: {
            // The model may have gone since the row was drawn.
            const rec::InstalledModel* found = model_state::model_status(snapshot.installed, entry.code, variant);
            if (!found) return;
            queue.request(ModelRequest::make(entry, found->variant, downloads::RequestMode::Update));
            break;
        }
        case RowAction::Kind::Remove:
            if (action.model) remove(ctx, *action.model);
            // A removal runs as a job of its own and adds nothing to the queue, so it leaves
            // before the queue is pumped.
            return;
    }
    // Download and update both arrive here with a request just added. Without a job runner the
    // queue is not pumped here.
    if (ctx.jobs) queue.pump(ctx.kit(), *ctx.jobs);
}

}  // namespace ovisto::desktop::screens::models
