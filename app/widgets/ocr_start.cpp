/*
 * Lets the user choose recognition languages before a run and tells which chosen ones have no
 * model installed. LanguageStep::ui_with is one frame of the step: it loads and polls the
 * catalogue job, takes a default choice if there is none, draws the language chips, the searchable
 * list and the quality controls, and returns whether to start. The widgets edit the shared choice
 * in place, so the warning and the start test, which come last, see the clicks of the same frame.
 * The free functions give the same missing-language message to callers without a step, and draw
 * the notice about text layers already in a document.
 */
#include "app/widgets/ocr_start.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/lang_picker.hpp"
#include "core/base/utf8.hpp"
#include "core/ocr/recommend.hpp"

namespace ovisto::desktop::screens::ocr_start {

namespace {

constexpr char32_t kIconCheckCircle = 0xE184;
constexpr char32_t kIconCircle = 0xE18A;
constexpr char32_t kIconDownload = 0xE20C;
constexpr char32_t kIconPlus = 0xE3D4;
constexpr char32_t kIconMinus = 0xE32A;
constexpr char32_t kIconPlay = 0xE3D0;
constexpr char32_t kIconWarning = 0xE4E2;

constexpr float kOthersMaxHeight = 220.0f;

bool contains(const std::vector<std::string>& list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// Enter (either key) pressed in this frame while no text field has the keyboard; a field that
// Enter just left still counts as having it, so confirming a search never starts.
bool free_enter() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive()) return false;
    return ui::key_pressed(ImGuiKey_Enter) || ui::key_pressed(ImGuiKey_KeyPadEnter);
}

// The accent button that asks to start: the play icon and the caption, white on the light
// theme's accent and dark on the dark theme's lighter one, where white would not be legible.
bool start_button(std::string_view caption, bool enabled) {
    const bool dark = widgets::dark_style();
    const ui::Rgba fill = widgets::accent(dark);
    ui::FontScope strong(ui::Family::Strong, 16.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(ui::scaled(fill, 0.9f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(ui::scaled(fill, 0.8f)));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(ui::text_on(fill)));
    const std::string text = fmt::format("{}  {}", ui::utf8(kIconPlay), caption);
    // Measured after the strong font is pushed, since the size depends on it. The button grows
    // with its caption but keeps a minimum: with a padding of 8, a text 150 wide needs 166 and
    // gets 200, while one 230 wide gets 246.
    const ImVec2 extent = ImGui::CalcTextSize(text.c_str());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 size(std::max(200.0f, extent.x + 2 * padding.x), std::max(40.0f, extent.y + 2 * padding.y));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(ui::label_id(text, "ocr_start_go").c_str(), size);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

}  // namespace

bool is_primary(std::string_view code) {
    return std::any_of(PRIMARY_LANGUAGES.begin(), PRIMARY_LANGUAGES.end(),
                       [&](const PrimaryLanguage& p) { return p.code == code; });
}

std::string language_label(const I18n& i18n, std::string_view code) {
    for (const PrimaryLanguage& p : PRIMARY_LANGUAGES)
        if (p.code == code) return std::string(i18n.t(p.key));
    return std::string(code);
}

// Passes every catalogue code that is not hidden as wanted, so the result holds the whole
// catalogue plus the installed models it does not name. Here an unreadable catalogue is an error,
// whereas language_options alone would carry on with the installed models.
Result<Options> catalog_options(const Kit& kit) {
    auto catalog = kit.models().catalog();
    if (!catalog) return Unexpected(std::move(catalog).error());
    std::vector<std::string> codes;
    codes.reserve(catalog->size());
    for (const models::CatalogEntry& entry : *catalog)
        if (!ocr_options::is_hidden_code(entry.code)) codes.push_back(entry.code);
    return ocr_options::language_options(kit, codes);
}

// --- choice

std::string LanguageStep::label(const I18n& i18n, std::string_view code) const {
    // Main languages are named by the interface translation even before the catalogue has loaded.
    // Others need options for their name and show the bare code until then.
    if (is_primary(code)) return language_label(i18n, code);
    for (const LanguageOption& option : options)
        if (option.code == code) return option.label;
    return std::string(code);
}

void LanguageStep::toggle(std::string_view code) {
    if (!choice) return;
    auto& languages = choice->languages;
    if (auto at = std::find(languages.begin(), languages.end(), code); at != languages.end()) {
        languages.erase(at);
    } else {
        // A newly chosen language goes to the end, so the order is that of the clicks. Order
        // matters to the comparisons with defaulted: from a, b, switching a off and on again gives
        // b, a, which no longer counts as the untouched default.
        languages.emplace_back(code);
    }
}

void LanguageStep::select_only(std::string_view code) {
    if (!choice) return;
    choice->languages = {std::string(code)};
}

void LanguageStep::take_default(AppCtx& ctx) {
    choice = ctx.ocr_choice();
    // A copy of the default is kept only when neither the settings nor this session supplied the
    // languages. It later serves to tell whether the user has changed the choice; an empty
    // defaulted means the choice was somebody's decision and must not be adjusted.
    if (ctx.settings.ocr.languages.empty() && !ctx.session_ocr)
        defaulted = choice->languages;
    else
        defaulted.reset();
}

// Recommended languages that the default omits because their model is not installed. Empty as soon
// as the user changes the choice, and also until the catalogue has loaded, since nothing is known
// about the models before that.
std::vector<std::string> LanguageStep::left_out(const AppCtx& ctx) const {
    std::vector<std::string> out;
    if (!choice || !defaulted || choice->languages != *defaulted || options.empty()) return out;
    for (const std::string& code : ocr::recommended_ocr({ctx.settings.ui_language}))
        if (!contains(choice->languages, code) && needs_download(code)) out.push_back(code);
    return out;
}

void LanguageStep::reset(AppCtx& ctx) {
    take_default(ctx);
    search.clear();
    others_open = false;
    // Forgetting the failed attempt lets load_catalog try again at once, without waiting for a
    // download to finish.
    retry_at.reset();
}

bool LanguageStep::needs_download(std::string_view code) const {
    for (const LanguageOption& option : options)
        if (option.code == code) return !option.installed;
    // A code that is not in the list counts as not needing a download, because there is no known
    // model to fetch. missing_chosen treats the same code as missing.
    return false;
}

std::vector<std::string> LanguageStep::missing_chosen() const {
    std::vector<std::string> out;
    // Before the list has loaded every language would look missing, so nothing is reported until
    // then.
    if (!choice || options.empty()) return out;
    for (const std::string& code : choice->languages) {
        const auto at = std::find_if(options.begin(), options.end(),
                                     [&](const LanguageOption& option) { return option.code == code; });
        if (at == options.end() || !at->installed) out.push_back(code);
    }
    return out;
}

std::string LanguageStep::missing_text(const I18n& i18n) const {
    if (!choice) return {};
    return missing_languages_text(i18n, choice->languages, missing_chosen(),
                                  [&](std::string_view code) { return label(i18n, code); });
}

// Tells two cases apart by whether any chosen language is left to read with. For chosen a, b, c
// and missing b, the text names b as missing and a, c as installed. If all are missing, it adds
// the advice on importing a language file offline. Names are joined in the order of the lists, and
// an empty missing list gives an empty text.
std::string missing_languages_text(const I18n& i18n, const std::vector<std::string>& chosen,
                                   const std::vector<std::string>& missing,
                                   const std::function<std::string(std::string_view)>& name) {
    if (missing.empty()) return {};
    auto names = [&](const std::vector<std::string>& codes) {
        std::string out;
        for (const std::string& code : codes) out += (out.empty() ? "" : ", ") + name(code);
        return out;
    };
    std::vector<std::string> installed;
    for (const std::string& code : chosen)
        if (!contains(missing, code)) installed.push_back(code);
    if (installed.empty()) {
        return i18n.tf("ocr_start.missing_all", {{"languages", names(missing)}}) + " " +
               std::string(i18n.t("doc_screens.ocr_offline_import"));
    }
    return i18n.tf("ocr_start.missing_some", {{"languages", names(missing)}, {"installed", names(installed)}});
}

// Asks the model manager about each code in the chosen variant, so it works without a loaded
// catalogue list. missing_chosen instead relies on the installed flag in options, which is kept
// per code and not per variant.
std::vector<std::string> missing_installed(const AppCtx& ctx, const OcrChoice& choice) {
    const models::ModelManager manager = ctx.kit().models();
    std::vector<std::string> out;
    for (const std::string& code : choice.languages)
        if (!manager.locate(code, choice.variant)) out.push_back(code);
    return out;
}

bool warn_missing_data(AppCtx& ctx, const OcrChoice& choice) {
    const std::string text =
        missing_languages_text(ctx.i18n, choice.languages, missing_installed(ctx, choice),
                               [&](std::string_view code) { return language_label(ctx.i18n, code); });
    if (text.empty()) return false;
    ctx.toast(text, Toast::Kind::Info);
    // The result only reports that a message was shown; whether the run goes ahead is up to the
    // caller.
    return true;
}

bool warn_missing_data(AppCtx& ctx, const OcrChoice& choice, const std::filesystem::path& document) {
    // Only pictures and PDFs are read by recognition; the others' text is in the file.
    const std::optional<files::FileKind> kind = files::kind_of(document);
    // A file of unknown kind gives an empty optional, which differs from both values, so it is
    // passed over as well.
    if (kind != files::FileKind::Image && kind != files::FileKind::Pdf) return false;
    return warn_missing_data(ctx, choice);
}

void LanguageStep::use_installed() {
    const std::vector<std::string> missing = missing_chosen();
    // With nothing installed among the chosen languages the choice stays as it is, since removing
    // them all would leave a run with no language. The first test also covers a step without a
    // choice, because missing_chosen is then empty, so choice is not dereferenced.
    if (missing.empty() || missing.size() == choice->languages.size()) return;
    std::erase_if(choice->languages, [&](const std::string& code) { return contains(missing, code); });
}

std::vector<const LanguageOption*> LanguageStep::listed(const I18n& i18n) const {
    (void)i18n;
    // The query is trimmed and lower-cased, then looked for anywhere in the label or the code. A
    // search of blanks alone therefore lists everything.
    const std::string query = widgets::lower(trim(search));
    std::vector<const LanguageOption*> out;
    for (const LanguageOption& option : options) {
        // The result points into options, so it must not be kept beyond the next poll_catalog,
        // which may replace that list.
        if (query.empty() || widgets::lower(option.label).find(query) != std::string::npos ||
            widgets::lower(option.code).find(query) != std::string::npos)
            out.push_back(&option);
    }
    return out;
}

// --- catalogue

void LanguageStep::load_catalog(AppCtx& ctx) {
    // Called in every frame, so it returns at once while a job is running or a list is already
    // there.
    if (catalog_job || !options.empty() || !ctx.jobs) return;
    // After a failed or empty load, try again only once a download has finished: the failure
    // would otherwise start a new job in every frame.
    if (retry_at && *retry_at == ctx.model_downloads.completed) return;
    retry_at.reset();
    catalog_job.emplace(ctx.jobs->spawn([kit = ctx.kit()](JobContext&) { return catalog_options(kit); }));
    // poll_catalog uses this count, taken at the start, to limit retries. If the job starts at 3
    // and a download finishes before it fails, retry_at is 3 while the count is 4, so the next
    // frame loads again; if the count is still 3, the step waits.
    catalog_started_at = ctx.model_downloads.completed;
}

void LanguageStep::poll_catalog(AppCtx& ctx) {
    if (!catalog_job) return;
    catalog_job->poll();
    if (!catalog_job->completed) return;
    if (catalog_job->result && catalog_job->result->has_value()) {
        options = std::move(**catalog_job->result);
        std::vector<std::string> installed;
        for (const LanguageOption& option : options)
            if (option.installed) installed.push_back(option.code);
        // Must be stored before ocr_choice is asked again below, as the defaults depend on what is
        // installed.
        ctx.installed_ocr = std::move(installed);
        // A default the user left alone follows what is installed.
        if (choice && defaulted && choice->languages == *defaulted && ctx.settings.ocr.languages.empty() &&
            !ctx.session_ocr) {
            // Only the languages are replaced; a variant or resolution the user has already set is
            // kept. Updating defaulted along with them lets the choice still count as untouched.
            choice->languages = ctx.ocr_choice().languages;
            defaulted = choice->languages;
        }
    } else {
        options.clear();
    }
    // A load that succeeds with an empty list is held back in the same way as a failed one.
    if (options.empty()) retry_at = catalog_started_at;
    // Released only now, because the result was moved out of it above; a later load needs the slot
    // empty.
    catalog_job.reset();
}

// --- drawing

ChipResponse LanguageStep::chip(AppCtx& ctx, std::string_view label, std::string_view code) {
    const bool selected = choice && contains(choice->languages, code);
    const bool missing = needs_download(code);
    const bool dark = widgets::dark_style();
    const ui::Rgba accent = widgets::accent(dark);
    const theme::Palette& palette = theme::current();

    const std::string text =
        fmt::format("{}  {}{}", ui::utf8(selected ? kIconCheckCircle : kIconCircle), label,
                    missing ? "  " + ui::utf8(kIconDownload) : std::string());
    ui::FontScope font(selected ? ui::Family::Strong : ui::Family::Proportional, 15.5f);
    // Counts the pushed colours, five for a selected chip and one otherwise, so that the pop below
    // matches the branch taken.
    int colours = 0;
    if (selected) {
        const ImVec4 fill = ui::to_vec4(widgets::accent_at(dark, 0.12f));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(accent));
        ImGui::PushStyleColor(ImGuiCol_Button, fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(widgets::accent_at(dark, 0.2f)));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(widgets::accent_at(dark, 0.28f)));
        ImGui::PushStyleColor(ImGuiCol_Border, ui::to_vec4(accent));
        colours = 5;
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(palette.inactive_button));
        colours = 1;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, selected ? 1.5f : 0.0f);

    // Measured after the font is set, because a selected chip uses the strong face and may need
    // more room. The minimum is 120 by 36.
    const ImVec2 extent = ImGui::CalcTextSize(text.c_str());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 size(std::max(120.0f, extent.x + 2 * padding.x), std::max(36.0f, extent.y + 2 * padding.y));
    // The code is a string_view and need not end in a null character, so both ends are passed.
    ImGui::PushID(code.data(), code.data() + code.size());
    // A click toggles on release; the second press of a double click reports at once, and its
    // release does not count again.
    const bool pressed =
        ImGui::ButtonEx(ui::label_id(text, "chip").c_str(), size,
                        ImGuiButtonFlags_PressedOnClickRelease | ImGuiButtonFlags_PressedOnDoubleClick);
    ImGui::PopID();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(colours);

    ChipResponse response;
    response.clicked = pressed;
    // Set together with clicked, so a caller that tells the two apart has to test double_clicked
    // first.
    response.double_clicked = pressed && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // Refers to the last item drawn, so no other item may come between the button and this query.
    response.hovered = ImGui::IsItemHovered();
    if (response.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (missing) ui::hover_text(ctx.i18n.t("ocr.will_download"));
    }
    return response;
}

void LanguageStep::others(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    ImGui::SetNextItemWidth(-FLT_MIN);
    const std::string hint(t.t("common.search"));
    ui::input_string("##ocr-start-search", hint.c_str(), search);
    if (options.empty()) {
        ui::spinner();
        return;
    }
    const std::vector<const LanguageOption*> shown = listed(t);
    if (shown.empty()) return;
    const float row = ImGui::GetFrameHeightWithSpacing();
    // The list is as tall as its rows up to the limit, then scrolls. With rows of 30 and a padding
    // of 8, three rows take 106, while ten would need 316 and are held to 220.
    const float height = std::min(kOthersMaxHeight, row * static_cast<float>(shown.size()) +
                                                        ImGui::GetStyle().WindowPadding.y * 2.0f);
    if (ImGui::BeginChild("ocr-start-others", ImVec2(0, height), false)) {
        ImGuiListClipper clipper;
        // Only the rows in view are drawn, which keeps a long catalogue cheap. The clipper places
        // rows by this one height, so each must be a single line as tall as a framed item.
        clipper.Begin(static_cast<int>(shown.size()), row);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const LanguageOption& option = *shown[static_cast<std::size_t>(i)];
                ImGui::PushID(option.code.c_str());
                bool ticked = choice && contains(choice->languages, option.code);
                const std::string text =
                    option.installed ? option.label : option.label + "  " + ui::utf8(kIconDownload);
                // Toggling changes the choice and not options, so the pointers in shown stay valid
                // for the rest of the loop.
                if (ui::checkbox(ui::label_id(text, "tick").c_str(), &ticked)) toggle(option.code);
                ImGui::PopID();
            }
        }
    }
    // ImGui requires EndChild even when BeginChild returned false.
    ImGui::EndChild();
}

bool LanguageStep::ui(AppCtx& ctx, std::optional<std::string_view> start_label) {
    return ui_with(ctx, start_label, Extra());
}

bool LanguageStep::ui_with(AppCtx& ctx, std::optional<std::string_view> start_label, const Extra& extra) {
    const I18n& t = ctx.i18n;
    ImGui::PushID("ocr_start");
    load_catalog(ctx);
    poll_catalog(ctx);
    // Happens only while there is no choice, so later frames keep the user's edits until reset
    // takes a new default.
    if (!choice) take_default(ctx);

    ImGui::BeginGroup();
    {
        ui::FontScope strong(ui::Family::Strong, 21.0f);
        ui::text_wrapped(t.t("ocr_start.title"));
    }
    ImGui::PushTextWrapPos(0.0f);
    ui::text_weak(t.t("ocr_start.hint"));
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 12.0f));

    bool start = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
    {
        ui::WrapRow row("primary", 8.0f);
        for (const PrimaryLanguage& primary : PRIMARY_LANGUAGES) {
            row.next();
            const ChipResponse r = chip(ctx, t.t(primary.key), primary.code);
            // The first click of a double click has already toggled the language in an earlier
            // frame. Replacing the whole selection makes that harmless: with a and b chosen,
            // double-clicking b first leaves a, then gives b alone and starts.
            if (r.double_clicked) {
                select_only(primary.code);
                start = true;
            } else if (r.clicked) {
                toggle(primary.code);
            }
        }
    }
    ImGui::PopStyleVar();

    if (const std::vector<std::string> missing = left_out(ctx); !missing.empty()) {
        std::string names;
        for (const std::string& code : missing) names += (names.empty() ? "" : ", ") + label(t, code);
        ImGui::PushTextWrapPos(0.0f);
        ui::text_weak(t.tf("ocr_start.not_installed", {{"languages", names}}));
        ImGui::PopTextWrapPos();
    }

    if (choice) {
        // Copied out of the choice because toggle erases from that list while the chips are being
        // drawn. A chip that is clicked is gone in the next frame, when this list is built anew.
        std::vector<std::string> extras;
        for (const std::string& code : choice->languages)
            if (!is_primary(code)) extras.push_back(code);
        if (!extras.empty()) {
            ImGui::PushID("extra");
            ui::WrapRow row("extra");
            for (const std::string& code : extras) {
                row.next();
                if (chip(ctx, label(t, code), code).clicked) toggle(code);
            }
            ImGui::PopID();
        }
    }

    ImGui::Dummy(ImVec2(0, 6.0f));
    const std::string others_text =
        fmt::format("{}  {}", ui::utf8(others_open ? kIconMinus : kIconPlus), t.t("ocr_start.other_languages"));
    if (widgets::link(others_text, "others_link")) others_open = !others_open;
    if (others_open) {
        ImGui::PushID("others");
        others(ctx);
        ImGui::PopID();
    }

    if (ImGui::CollapsingHeader(ui::label_id(t.t("ocr_start.extras"), "ocr-start-extras").c_str()) && choice)
        ocr_options::quality(ctx, choice->variant, choice->dpi);

    if (extra) extra();

    // Said before the run, not after it failed: what is missing and what a run reads with.
    if (const std::string missing = missing_text(t); !missing.empty()) {
        ImGui::Dummy(ImVec2(0, 6.0f));
        ImGui::PushID("missing");
        ImGui::PushTextWrapPos(0.0f);
        ui::text(ui::utf8(kIconWarning) + "  " + missing);
        ImGui::PopTextWrapPos();
        // The link appears only if at least one chosen language is installed, the same condition
        // under which use_installed changes anything. A text that is not empty implies a choice,
        // so it can be dereferenced here.
        if (missing_chosen().size() < choice->languages.size() &&
            widgets::link(t.t("ocr_start.use_installed"), "use_installed"))
            use_installed();
        ImGui::PopID();
    }

    // Worked out after all the widgets above, so a language switched off in this frame already
    // counts.
    const bool can_start = choice && !choice->languages.empty();
    if (start_label) {
        ImGui::Dummy(ImVec2(0, 6.0f));
        // Sampled before the button is drawn, so the button becoming the active item in this frame
        // cannot hide the key press.
        const bool enter = free_enter();
        if (start_button(*start_label, can_start)) start = true;
        if (enter && can_start) start = true;
    }
    ImGui::PopID();
    // Without a start label there is no button and Enter is ignored, but a double click on a main
    // language still returns true.
    return start && can_start;
}

// --- the text-layer notice

std::string text_layer_text(const I18n& i18n, std::size_t found, std::size_t mismatched, std::size_t total,
                            const std::optional<bool>& redo_text_layer) {
    // The mismatch message is used only while the user has not answered. With 5 pages found, 2
    // mismatched, 10 in total and no answer, the count is 2; once the box has been set either way,
    // the text speaks of 5 out of 10.
    const std::string count = std::to_string(mismatched > 0 && !redo_text_layer ? mismatched : found);
    if (mismatched > 0 && !redo_text_layer)
        return i18n.plural("ocr.text_layer_mismatch", static_cast<std::int64_t>(mismatched), {{"count", count}});
    const std::string all = std::to_string(total);
    return i18n.plural("ocr.text_layer_found", static_cast<std::int64_t>(found), {{"count", count}, {"total", all}});
}

bool text_layer_notice(const I18n& i18n, std::size_t found, std::size_t mismatched, std::size_t total,
                       std::optional<bool>& redo_text_layer) {
    if (found == 0) return false;
    ImGui::PushID("text_layer");
    ImGui::Dummy(ImVec2(0, 6.0f));
    ImGui::PushTextWrapPos(0.0f);
    ui::text_weak(text_layer_text(i18n, found, mismatched, total, redo_text_layer));
    ImGui::PopTextWrapPos();
    // Until the user answers, the box is ticked exactly when there are mismatches. This suggestion
    // is only displayed: redo_text_layer stays empty until a click, so the caller can tell a
    // suggestion from a decision.
    bool value = redo_text_layer.value_or(mismatched > 0);
    const bool changed = ui::checkbox(ui::label_id(i18n.t("ocr.redo_text_layer"), "redo").c_str(), &value);
    ui::hover_text(i18n.t("ocr.redo_text_layer_hint"));
    // The text above was drawn with the old answer, so its wording follows in the next frame.
    if (changed) redo_text_layer = value;
    ImGui::PopID();
    return changed;
}

}  // namespace ovisto::desktop::screens::ocr_start
