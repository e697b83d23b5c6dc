/*
 * Lets the user translate or transliterate chosen paragraphs of an office document into a new
 * file. A first background job converts the file if needed and extracts its segments; poll takes
 * over the outcome and selects them, and the user then changes the selection in the tree. A second
 * job, spawned by start, writes the output, and poll stores its result for the result card. ui and
 * page_ui are two frames around the same body, and both poll before drawing. The jobs work on
 * copies of the panel's values, so the panel can be edited while they run.
 */
#include "app/viewer/doc_translate_panel.hpp"

#include <algorithm>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/script_switch.hpp"
#include "app/widgets/source_indicator.hpp"
#include "core/base/usage.hpp"
#include "core/convert/convert_office.hpp"
#include "core/doc_translate/legacy.hpp"
#include "core/doc_translate/run.hpp"
#include "core/document/package/kind_office.hpp"
#include "core/document/chars.hpp"

namespace ovisto::desktop::widgets {

namespace fs = std::filesystem;
namespace chars = document::chars;
using doc_translate::locate::Section;

namespace {

constexpr char32_t kTranslateIcon = 0xE4A2;
constexpr char32_t kCloseIcon = 0xE4F6;
constexpr char32_t kSealWarning = 0xE60C;
constexpr char32_t kTextAa = 0xE6EE;
constexpr char32_t kArrowRight = 0xE06C;
constexpr char32_t kCheckCircle = 0xE184;
constexpr char32_t kFolderOpen = 0xE256;
constexpr char32_t kFolder = 0xE24A;
// Counted in code points, not bytes. The ellipsis of a shortened preview comes on top.
constexpr std::size_t kPreviewChars = 90;
const ui::Rgba kWarning = ui::rgb(220, 38, 38);

std::string icon_label(char32_t icon, std::string_view text) { return ui::utf8(icon) + "  " + std::string(text); }

ui::Rgba accent() { return theme::current().dark ? ui::rgb(96, 156, 250) : ui::rgb(37, 99, 235); }

// The return after the switch serves a value outside the listed formats and gives the same icon as
// OpenDocument. format_name_key follows the same pattern, so a new format needs a case in both.
char32_t format_icon(DocFormat format) {
    switch (format.value) {
        case DocFormat::Word: return 0xEB1E;
        case DocFormat::Presentation: return 0xEB20;
        case DocFormat::Spreadsheet: return 0xEB22;
        case DocFormat::OpenDocument: return 0xE23A;
    }
    return 0xE23A;
}

std::string_view format_name_key(DocFormat format) {
    switch (format.value) {
        case DocFormat::Word: return "office.word";
        case DocFormat::Presentation: return "office.powerpoint";
        case DocFormat::Spreadsheet: return "office.excel";
        case DocFormat::OpenDocument: return "office.opendocument";
    }
    return "office.opendocument";
}

std::string trimmed_lower(std::string_view text) { return lower(trim(text)); }

}  // namespace

// --- texts

std::string unit_count(const I18n& i18n, DocFormat format, std::uint64_t count) {
    const std::string_view key = format == DocFormat::Presentation  ? "office.slides"
                                 : format == DocFormat::Spreadsheet ? "office.sheets"
                                                                    : "office.parts";
    // plural takes a signed number, and a plain cast of a count above the int64 maximum would turn
    // negative. The capped value goes to plural as the number, while the text shows the full
    // count.
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
    const std::string text = std::to_string(count);
    return i18n.plural(key, n, {{"count", text}});
}

// Number and name are both passed, and the text behind the section's label key decides which of
// them appears.
std::string section_label(const I18n& i18n, const Section& section) {
    const std::string number = std::to_string(section.number);
    return i18n.tf(section.label_key(), {{"number", number}, {"name", section.name}});
}

// Turns fine-grained steps into "unit x of y". If kUnitSteps were 100, done 250 of 500 would give
// unit 3 of 5, and done 500 would be capped to 5 instead of showing 6. A download, or a total
// below one unit, has no unit text.
std::optional<std::string> unit_progress(const I18n& i18n, DocFormat format, const Progress& progress) {
    if (progress.download || progress.total < doc_translate::kUnitSteps) return std::nullopt;
    const std::uint64_t units = progress.total / doc_translate::kUnitSteps;
    const std::uint64_t current = std::min(progress.done / doc_translate::kUnitSteps + 1, units);
    const std::string_view key = format == DocFormat::Presentation  ? "office.progress_slides"
                                 : format == DocFormat::Spreadsheet ? "office.progress_sheets"
                                                                    : "office.progress_parts";
    const std::string done = std::to_string(current), total = std::to_string(units);
    return i18n.tf(key, {{"done", done}, {"total", total}});
}

// Folds a run of white space into one space and drops it at both ends: "  a \n b " becomes "a b".
// A space is written when the next visible character arrives, so a trailing one is never added.
std::string preview(std::string_view text) {
    std::u32string out;
    bool pending_space = false;
    for (char32_t c : code_points(text)) {
        if (chars::is_white_space(c)) {
            // White space before the first visible character leaves this false, which drops
            // leading space.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    std::string result;
    // Cut while still in code points, so no UTF-8 sequence is split: 91 characters become the
    // first 90 and an ellipsis.
    const bool cut = out.size() > kPreviewChars;
    if (cut) out.resize(kPreviewChars);
    for (char32_t c : out) append_utf8(result, c);
    if (cut) result += "…";
    return result;
}

// A translation uses the target language code. A transliteration uses the code of the script it
// writes, the opposite of the one it reads: from Latin gives the Cyrillic code of that language,
// and from anything else the Latin one.
std::string output_suffix(const std::optional<translate::Transliteration>& mode, std::string_view target) {
    if (!mode) return std::string(target);
    const auto other = mode->from == translate::Script::Latin ? translate::Script::Cyrillic : translate::Script::Latin;
    return translate::translit_code(mode->language, other);
}

// Keeps the order of the group's ids and skips an id without a segment. The returned pointers go
// into extraction.segments, so they hold until the extraction is replaced or moved; the callers
// here fetch them anew for each drawing of the tree.
std::vector<const doc_translate::DocSegment*> visible_segments(const Extraction& extraction,
                                                               const doc_translate::SegmentGroup& group,
                                                               std::string_view query) {
    // The query is trimmed and lowered, so a filter of nothing but spaces shows the whole group,
    // and case does not matter for a match.
    const std::string q = trimmed_lower(query);
    std::vector<const doc_translate::DocSegment*> out;
    for (SegmentId id : group.ids) {
        auto it = std::find_if(extraction.segments.begin(), extraction.segments.end(),
                               [&](const auto& s) { return s.id == id; });
        if (it == extraction.segments.end()) continue;
        if (q.empty() || lower(it->plain).find(q) != std::string::npos) out.push_back(&*it);
    }
    return out;
}

// all_of is true for an empty range, so the explicit test keeps a group without visible segments
// from counting as checked.
bool group_checked(const std::unordered_set<SegmentId>& selection,
                   const std::vector<const doc_translate::DocSegment*>& visible) {
    return !visible.empty() &&
           std::all_of(visible.begin(), visible.end(), [&](const auto* s) { return selection.contains(s->id); });
}

// Changes the visible segments and leaves filtered ones alone: with 3 of 10 shown, unticking the
// group removes those 3 and the other 7 keep their state.
void set_group(std::unordered_set<SegmentId>& selection, const std::vector<const doc_translate::DocSegment*>& visible,
               bool checked) {
    for (const auto* s : visible) {
        if (checked) {
            selection.insert(s->id);
        } else {
            selection.erase(s->id);
        }
    }
}

// --- jobs

Result<PreparedDocument> prepare(const fs::path& path, const std::optional<fs::path>& soffice,
                                 const fs::path& import_folder, const JobContext& context) {
    // Decides from the path whether a conversion is needed. The overload below takes that decision
    // from the caller.
    return prepare(path, document::kind::needs_conversion(path), soffice, import_folder, context);
}

// Runs inside the prepare job. A legacy file is converted first and the extraction reads the
// converted copy; the returned path names the file that was read, which start later gives to the
// translation. An error from either step ends the job with that error.
Result<PreparedDocument> prepare(const fs::path& path, bool legacy, const std::optional<fs::path>& soffice,
                                 const fs::path& import_folder, const JobContext& context) {
    fs::path readable = path;
    if (legacy) {
        auto converted = doc_translate::import_for_translation(soffice, path, import_folder, context);
        if (!converted) return Unexpected(converted.error());
        readable = std::move(*converted);
    }
    auto extraction = doc_translate::extract_file(readable);
    if (!extraction) return Unexpected(extraction.error());
    return PreparedDocument{std::move(readable), std::move(*extraction)};
}

DocTranslatePanel DocTranslatePanel::create(const fs::path& path, AppCtx& ctx) {
    return create(path, document::kind::needs_conversion(path), ctx);
}

// The panel returns at once while its prepare job runs. Without a job system in ctx no job starts,
// the extraction stays empty, and start refuses to run.
DocTranslatePanel DocTranslatePanel::create(const fs::path& path, bool legacy, AppCtx& ctx) {
    DocTranslatePanel panel;
    panel.path = path;
    panel.legacy = legacy;
    panel.target = ctx.settings.translate.default_target;
    std::optional<fs::path> soffice;
    {
        // The office program is looked up here, before the spawn, so the job needs no access to
        // ctx. The Kit lives just for this block.
        Kit kit = ctx.kit();
        soffice = convert::find_soffice(kit.settings.tools.soffice_path);
    }
    const fs::path imported = ctx.paths.imported();
    if (ctx.jobs) {
        // Captured by value: the panel is returned from this function and may be moved, so the job
        // must not refer to it or to the locals.
        panel.prepare_job.emplace(ctx.jobs->spawn([path, legacy, soffice, imported](JobContext& job) {
            return prepare(path, legacy, soffice, imported, job);
        }));
    }
    return panel;
}

// Must run on every frame for a finished job to be noticed. The outcome is moved out before the
// job is reset, because it lives inside the job.
void DocTranslatePanel::poll(AppCtx& ctx) {
    if (prepare_job) {
        prepare_job->poll();
        if (prepare_job->result) {
            auto outcome = std::move(*prepare_job->result);
            prepare_job.reset();
            if (!outcome) {
                // After a failed preparation the extraction stays unset, and body then draws no
                // more than the mode and language rows.
                ctx.report(outcome.error());
            } else {
                // A new document starts with every segment selected. The ids are read before the
                // extraction is moved into the panel two lines further down.
                selection.clear();
                for (const auto& s : outcome->extraction.segments) selection.insert(s.id);
                prepared = std::move(outcome->path);
                extraction = std::move(outcome->extraction);
            }
        }
    }
    if (translate_job) {
        translate_job->poll();
        if (translate_job->result) {
            auto outcome = std::move(*translate_job->result);
            // With the job gone, footer shows the run button again. After a failure there is no
            // result card either, since start cleared the old result.
            translate_job.reset();
            if (!outcome) {
                ctx.report(outcome.error());
            } else {
                result = std::move(*outcome);
            }
        }
    }
}

// A transliteration carries its direction in the mode and needs no target language. A translation
// needs a target, and both need at least one selected segment.
bool DocTranslatePanel::can_run() const { return !selection.empty() && (mode.has_value() || !target.empty()); }

void DocTranslatePanel::start(AppCtx& ctx) {
    // The run button can be enabled without these, because can_run does not look at them.
    if (!prepared || !extraction || !ctx.jobs) return;
    const std::string suffix = output_suffix(mode, target);
    Kit kit = ctx.kit();
    // A copy of the selection: the checkboxes stay usable during the run, and later ticks must not
    // change what is being translated.
    doc_translate::Selection chosen(selection.begin(), selection.end());
    const auto choice = mode;
    // The hash belongs to the extraction that the chosen ids come from, and travels with them into
    // the run.
    const std::string from = source, to = target, digest = extraction->sha256;
    const fs::path readable = *prepared;
    // The output is named after the file the user opened, while its content is read from the
    // prepared one, which differs for a legacy document.
    const fs::path output = files::unique_path(doc_translate::default_output_name(path, suffix));
    // Set for a translation and left null for a transliteration. The job's callable captures it
    // without reading it: holding the shared pointer is what marks the translation as running. It
    // has to be taken before pace_interstitial is called.
    std::shared_ptr<const bool> token;
    if (!choice) {
        // Usage is counted at the start, so a run that fails or is stopped later counts too.
        // Translations and transliterations have separate counters.
        add_saturating(ctx.ui.usage.documents, 1);
        token = ctx.doc_translation;
    } else {
        add_saturating(ctx.ui.usage.transliterations, 1);
    }
    (void)ctx.persist_ui();
    // Counted, but no interstitial opens now: the job holds the busy token.
    if (token) ctx.pace_interstitial();
    // Clears the previous card right away, so an old result is not shown beside or after the new
    // run.
    result.reset();
    translate_job.emplace(ctx.jobs->spawn([kit = std::move(kit), chosen = std::move(chosen), choice, from, to, digest,
                                           readable, output, token](JobContext& job) -> Result<DocTranslateResult> {
        // The translator is built on the client held in stack or script. Both are declared before
        // it, so they are destroyed after it.
        std::optional<offline::Translator> stack;
        std::optional<translate::TranslateClient> script;
        std::optional<doc_translate::engine::ClientTranslator> translator;
        if (choice) {
            // A transliteration uses the script-only client, sets up no translation source and
            // leaves stack empty.
            script.emplace(translate::TranslateClient::script_only(kit.settings.translate));
            translator.emplace(doc_translate::engine::ClientTranslator::transliteration(*script, *choice));
        } else {
            // Setting up a translation source can fail, and the job then ends before the document
            // is touched.
            auto made = kit.translator_with_source(job);
            if (!made) return Unexpected(std::move(made).error());
            stack.emplace(std::move(*made));
            translator.emplace(doc_translate::engine::ClientTranslator::translation(stack->client, from, to));
        }
        auto run = doc_translate::translate_selected(readable, output, chosen, *translator, job, digest);
        if (!run) return Unexpected(std::move(run).error());
        std::optional<hybrid::Source> used;
        // Read after the run. For a transliteration it stays empty, and result_card then leaves
        // out the source chip.
        if (stack) used = stack->probe.get();
        return DocTranslateResult{std::move(run->output), run->report, std::move(used)};
    }));
}

// --- drawing

bool DocTranslatePanel::ui(AppCtx& ctx, bool unsaved) {
    // Polling comes first, so a job that has just finished shows its outcome in this same frame. A
    // click on close still draws the rest of the panel once and then returns false.
    poll(ctx);
    bool open = true;
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(icon_label(kTranslateIcon, ctx.i18n.t("doc_translate.title")));
    }
    // Puts the button, 34 points wide, at the right edge, and not left of the window's start when
    // the panel is narrower.
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - 34.0f, 0.0f));
    {
        ui::FontScope icon(ui::Family::Proportional, 18.0f);
        if (ImGui::Button(ui::label_id(ui::utf8(kCloseIcon), "doc-translate-close").c_str(), ImVec2(34, 34))) open = false;
    }
    ui::hover_text(ctx.i18n.t("common.close"));
    ImGui::PushTextWrapPos(0.0f);
    ui::text_weak(ctx.i18n.t("doc_translate.hint"));
    if (unsaved) ui::text_colored(ctx.i18n.t("doc_translate.unsaved"), kWarning);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 6));
    body(ctx);
    return open;
}

PageAction DocTranslatePanel::page_ui(AppCtx& ctx) {
    poll(ctx);
    PageAction action = PageAction::None;
    // The extraction knows the format for certain. Until it is there, the format is taken from the
    // path, first as a current format and then as a legacy one. With no match the icon and the
    // format line are left out.
    std::optional<DocFormat> format;
    if (extraction) {
        format = extraction->format;
    } else if (auto f = DocFormat::from_path(path)) {
        format = f;
    } else {
        format = DocFormat::from_legacy_path(path);
    }
    const auto& palette = theme::current();
    {
        ui::Card card(18.0f, 10.0f, palette.window_fill, palette.border);
        if (format) {
            ui::FontScope icon(ui::Family::Proportional, 22.0f);
            ui::text_colored(ui::utf8(format_icon(*format)), accent());
            ImGui::SameLine();
        }
        // The group makes the name and the line below it one item, so the buttons after SameLine
        // stand beside both.
        ImGui::BeginGroup();
        {
            ui::FontScope strong(ui::Family::Strong, 17.0f);
            ui::text(files::file_name(path));
        }
        if (format) {
            std::string line(ctx.i18n.t(format_name_key(*format)));
            if (extraction) {
                // Slides and sheets are counted by their parts; a text document by its sections.
                const std::uint64_t units = extraction->sheet_or_slide_parts ? extraction->sheet_or_slide_parts
                                                                             : extraction->groups.size();
                line += " · " + unit_count(ctx.i18n, *format, units);
            }
            ui::text_weak(line);
        }
        ImGui::EndGroup();
        ImGui::SameLine();
        // While a translation runs, the page can neither be closed nor switched to another file
        // from here.
        ImGui::BeginDisabled(translate_job.has_value());
        if (ImGui::Button(ui::label_id(icon_label(kCloseIcon, ctx.i18n.t("common.close")), "doc-page-close").c_str()))
            action = PageAction::Close;
        ImGui::SameLine();
        if (ImGui::Button(
                ui::label_id(icon_label(kFolderOpen, ctx.i18n.t("office.another")), "doc-page-another").c_str()))
            action = PageAction::AnotherFile;
        ImGui::EndDisabled();
        ImGui::Dummy(ImVec2(0, 6));
        ui::text_weak(ctx.i18n.t("office.hint"));
        if (legacy) ui::text_weak(ctx.i18n.t("office.legacy"));
    }
    ImGui::Dummy(ImVec2(0, 12));
    body(ctx);
    return action;
}

// Shared by both frames. The order matters: selection_row, footer and tree read the extraction
// without checking it and rely on the early return below.
void DocTranslatePanel::body(AppCtx& ctx) {
    mode_row(ctx);
    language_row(ctx);
    ImGui::Dummy(ImVec2(0, 6));
    if (!extraction) {
        if (prepare_job) job_view::progress(ctx.i18n, *prepare_job);
        return;
    }
    if (extraction->is_signed) ui::text_colored(icon_label(kSealWarning, ctx.i18n.t("doc_translate.signed")), kWarning);
    selection_row(ctx);
    // The total covers the whole document, not just what the filter shows, so the two numbers stay
    // comparable while searching.
    const std::string count = std::to_string(selection.size()), total = std::to_string(extraction->segments.size());
    ui::text_weak(ctx.i18n.tf("doc_translate.selected", {{"count", count}, {"total", total}}));
    footer(ctx);
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    // The list scrolls on its own in the room left; where that room is too short for a usable
    // list, the paragraphs follow in the panel, which then scrolls as a whole. The room is
    // measured as if unscrolled, so scrolling the panel does not change which.
    const ImGuiWindow* panel = ImGui::GetCurrentWindow();
    // Scrolling moves the cursor's screen position up by Scroll.y, and adding it back cancels
    // that. With the inner bottom at 800, a padding of 8 and the cursor at 500, the room is 292;
    // scrolled by 100 the cursor is at 400 and the room is still 292.
    const float room = panel->InnerRect.Max.y - panel->WindowPadding.y - (ImGui::GetCursorScreenPos().y + panel->Scroll.y);
    if (room >= ImGui::GetFrameHeightWithSpacing() * float(kLeastTreeRows)) {
        ImGui::BeginChild("doc-translate-tree");
        tree(ctx);
        ImGui::EndChild();
    } else {
        ImGui::PushID("doc-translate-tree");
        tree(ctx);
        ImGui::PopID();
    }
}

void DocTranslatePanel::mode_row(AppCtx& ctx) {
    // Read once before the buttons. A click can change the mode between a push and its pop, and
    // testing the mode again there would leave the style stack unbalanced.
    const bool translating = !mode.has_value();
    if (translating) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(ui::label_id(ctx.i18n.t("doc_translate.translate"), "doc-mode-translate").c_str())) mode.reset();
    if (translating) ImGui::PopStyleColor();
    ImGui::SameLine();
    const std::string label = ui::label_id(icon_label(kTextAa, ctx.i18n.t("tab.transliterate")), "doc-mode-script");
    if (!translating) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(accent()));
    if (ImGui::Button(label.c_str())) ImGui::OpenPopup("doc-mode-menu");
    if (!translating) ImGui::PopStyleColor();
    if (ImGui::BeginPopup("doc-mode-menu")) {
        int i = 0;
        // The loop index serves as the id, so two directions with the same label would still be
        // separate buttons.
        for (const auto& choice : transliteration_choices({})) {
            ImGui::PushID(i++);
            if (ImGui::Button(direction_label(ctx.i18n, choice).c_str())) {
                // Source and target are left as they are, so going back to translation finds the
                // earlier languages again.
                mode = choice;
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
}

void DocTranslatePanel::language_row(AppCtx& ctx) {
    // In transliteration the direction is fixed by the mode, so its name takes the place of the
    // language choice.
    if (mode) {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(direction_label(ctx.i18n, *mode));
        return;
    }
    if (auto loader = ctx.language_loader()) languages.load(ctx.language_engine_key(), loader);
    const auto* list = languages.ready(ctx.i18n, [&](const JobError& e) { return ctx.error_text(e); });
    // Without a list the combos are not drawn, and source and target keep their values.
    if (!list) return;
    std::vector<Language> sources;
    // Detection is offered for the source alone; the target combo gets the plain list.
    sources.push_back({"auto", std::string(ctx.i18n.t("text_translate.auto"))});
    sources.insert(sources.end(), list->begin(), list->end());
    const OfflineMarks marks = ctx.offline_marks();
    // A narrow panel puts the target under the source, each no wider than the panel.
    const float arrow = ImGui::CalcTextSize(ui::utf8(kArrowRight).c_str()).x + ImGui::GetStyle().ItemSpacing.x;
    // Takes the arrow off first, so the arrow and the target fit on one line. With an arrow width
    // of 24, a panel of 150 gives 126 and one of 300 gives 220 instead of 276. Below 80 the combos
    // do not shrink further.
    const float width = std::clamp(ImGui::GetContentRegionAvail().x - arrow, 80.0f, 220.0f);
    ui::WrapRow row("doc-translate-languages");
    row.next();
    language_combo(ctx.i18n, "doc-translate-source", sources, marks, source, source_combo_text, width);
    row.next();
    // Grouped so that the arrow moves to the next line together with the target combo.
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ui::text(ui::utf8(kArrowRight));
    ImGui::SameLine();
    language_combo(ctx.i18n, "doc-translate-target", *list, marks, target, target_combo_text, width);
    ImGui::EndGroup();
}

void DocTranslatePanel::selection_row(AppCtx& ctx) {
    ui::WrapRow row("doc-translate-selection");
    row.next();
    ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x, 80.0f, 180.0f));
    // string::copy writes no terminator. The zeroed buffer and the limit of 255 bytes make sure
    // there is one.
    char buffer[256] = {};
    filter.copy(buffer, sizeof buffer - 1);
    if (ui::outlined([&] {
            return ImGui::InputTextWithHint("##doc-filter", std::string(ctx.i18n.t("common.search")).c_str(),
                                            buffer, sizeof buffer);
        }))
        filter = buffer;
    row.next();
    // This button and the next one act on the whole document, even while a filter hides part of
    // it. To change just the matches, the group checkboxes in the tree are used.
    if (ImGui::SmallButton(ui::label_id(ctx.i18n.t("doc_translate.all"), "doc-all").c_str())) {
        selection.clear();
        for (const auto& s : extraction->segments) selection.insert(s.id);
    }
    row.next();
    if (ImGui::SmallButton(ui::label_id(ctx.i18n.t("doc_translate.none"), "doc-none").c_str())) selection.clear();
}

void DocTranslatePanel::footer(AppCtx& ctx) {
    // The progress replaces the run button, so a second translation cannot be started over a
    // running one.
    if (translate_job) {
        std::optional<std::string> label;
        // Before the first progress report there is no label. unit_progress may also return none,
        // and the optional is passed on as it is.
        if (translate_job->progress) label = unit_progress(ctx.i18n, extraction->format, *translate_job->progress);
        job_view::progress_labeled(ctx.i18n, *translate_job, label);
        return;
    }
    if (ui::primary_button(icon_label(kTranslateIcon, ctx.i18n.t("doc_translate.run")), "doc-run", can_run())) {
        start(ctx);
        return;
    }
    if (result) {
        ImGui::Dummy(ImVec2(0, 6));
        result_card(ctx);
    }
}

// Reads result unchecked, so it is called just when one is set.
void DocTranslatePanel::result_card(AppCtx& ctx) {
    const auto& palette = theme::current();
    ui::Card card(12.0f, 8.0f, palette.window_fill, palette.border);
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text_colored(icon_label(kCheckCircle, files::file_name(result->output)), theme::kSuccessText);
    }
    const auto& r = result->report;
    const std::string translated = std::to_string(r.translated), simplified = std::to_string(r.simplified),
                      skipped = std::to_string(r.skipped);
    ui::text(ctx.i18n.tf("doc_translate.report",
                         {{"translated", translated}, {"simplified", simplified}, {"skipped", skipped}}));
    // Present after a translation, which stores the source that was used.
    if (result->source) source_chip(ctx.i18n, *result->source, false, palette.dark);
    if (r.simplified > 0) ui::text_weak(ctx.i18n.t("doc_translate.simplified_hint"));
    if (r.signature_invalidated) ui::text_colored(ctx.i18n.t("doc_translate.signature_invalidated"), kWarning);
    if (ImGui::Button(ui::label_id(icon_label(kFolderOpen, ctx.i18n.t("doc_translate.open_result")), "doc-open").c_str()))
        ctx.open_document(result->output);
    ImGui::SameLine();
    if (ImGui::Button(ui::label_id(icon_label(kFolder, ctx.i18n.t("doc_translate.reveal")), "doc-reveal").c_str())) {
        // Failing to show the file in its folder is reported, and the result card stays.
        if (auto shown = ctx.reveal_path(result->output); !shown) ctx.fail(shown.error().display());
    }
}

void DocTranslatePanel::tree(AppCtx& ctx) {
    for (std::size_t i = 0; i < extraction->groups.size(); ++i) {
        const auto& group = extraction->groups[i];
        const auto visible = visible_segments(*extraction, group, filter);
        // A group without a match disappears together with its header.
        if (visible.empty()) continue;
        ImGui::PushID("doc-group");
        // The index counts in the full list of groups, not among the visible ones. Filtering
        // therefore does not shift the ids, and ImGui's open or closed state stays with its group.
        ImGui::PushID(static_cast<int>(i));
        const std::string header = section_label(ctx.i18n, group.section) + "  (" + std::to_string(visible.size()) + ")";
        // Removes the horizontal gap between the tree arrow and the checkbox. SameLine reads the
        // spacing, so the style is popped after it.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
        // The node has no visible label, because the checkbox beside it carries the header.
        // NoTreePushOnOpen means there is no TreePop to match, so the indent of the rows is set by
        // hand below.
        const bool open = ImGui::TreeNodeEx("##group", ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_NoTreePushOnOpen);
        ImGui::SameLine();
        ImGui::PopStyleVar();
        // Worked out anew from the visible segments and not stored. A partly selected group shows
        // as unticked, so the first click selects the rest and the next one clears them.
        bool checked = group_checked(selection, visible);
        if (ui::checkbox(header.c_str(), &checked)) set_group(selection, visible, checked);
        if (open) {
            ImGui::Indent();
            for (const auto* segment : visible) {
                // Paragraphs can have the same preview, so the segment id tells their checkboxes
                // apart.
                ImGui::PushID(static_cast<int>(segment->id));
                // A local copy for the widget; the selection set holds the real state and is
                // updated on a click.
                bool on = selection.contains(segment->id);
                if (ui::checkbox(preview(segment->plain).c_str(), &on)) {
                    if (on) {
                        selection.insert(segment->id);
                    } else {
                        selection.erase(segment->id);
                    }
                }
                // The preview folds white space and may be cut, so the tooltip gives the segment's
                // full text.
                ui::hover_text(segment->plain);
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
        // Two pops, one for the name and one for the index pushed above.
        ImGui::PopID();
        ImGui::PopID();
    }
}

}  // namespace ovisto::desktop::widgets
