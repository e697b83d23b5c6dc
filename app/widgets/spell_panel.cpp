/*
 * Draws the spelling card and turns clicks into calls on the spelling centre. For each dictionary,
 * show() asks the centre for the status, lays out the radio button, name and details at the left
 * and the controls at the right, gathers at most one action and hands it to apply() once the row's
 * parts are drawn. detail_of, controls_of and radio_enabled decide what a row offers from its
 * state and status alone, without drawing. The width of a row's controls is measured while drawing
 * and kept in the window's ImGui storage for the next frame's layout.
 */
#include "app/widgets/spell_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"

namespace ovisto::desktop::widgets::spell_panel {

namespace {

namespace fs = std::filesystem;
using Code = SpellStatus::Code;

// A rule between rows across the card's inner width: ImGui's separator runs to the window's
// edge, past the card's border.
void rule(const Drawn& drawn) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(right, at.y), ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    // The draw list does not move the cursor, so this item gives the line its height of 1. The
    // width stays at 0 when the cursor is already past the right edge.
    ImGui::Dummy(ImVec2(std::max(0.0f, right - at.x), 1.0f));
    if (drawn.spans) drawn.spans->emplace_back(at.x, right);
}

constexpr char32_t kX = 0xE4F6;
constexpr char32_t kTrash = 0xE4A6;
constexpr char32_t kCheckCircle = 0xE184;
constexpr char32_t kDownloadSimple = 0xE20C;
constexpr char32_t kFilePlus = 0xE236;

constexpr float kProgressWidth = 160.0f;
constexpr float kMinNameWidth = 160.0f;  // the least a row's text keeps beside its controls

// Folds only A to Z, whatever the locale; all other bytes, such as those of UTF-8 letters, must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Small muted text cut to `room` (the whole text on hover).
void small_weak(std::string_view text, float room) {
    theme::StyleScope small(theme::TextStyle::Small);
    const std::string shown = ui::fit_text(text, room);
    ui::text_weak(shown);
    // A different byte length is the sign that the text was cut; only then is the whole text
    // offered on hover.
    if (shown.size() != text.size()) ui::hover_text(text);
}

// A small link in the accent colour, underlined while hovered, cut to `room`.
bool small_link(std::string_view text, std::string_view id, float room) {
    theme::StyleScope small(theme::TextStyle::Small);
    const std::string shown = ui::fit_text(text, room);
    const bool clicked = link(shown, id);
    if (shown.size() != text.size()) ui::hover_text(text);
    return clicked;
}

}  // namespace

// --- row rules

Detail detail_of(const DictionaryState& state) {
    // An import outranks the catalogue source: an imported dictionary that also has a source shows
    // as Imported, since the credit belongs to the catalogue's files. With no source, anything
    // installed counts as Imported.
    const bool imported = state.installed && state.installed->imported;
    if (state.entry.source && !imported) return Detail::Credit;
    if (state.installed) return Detail::Imported;
    return Detail::Unavailable;
}

// The order matters: running work comes before what is on disk, so a dictionary that is installed
// but still loading shows Busy and not Remove. Install needs a catalogue source; Import is what
// remains.
Controls controls_of(const DictionaryState& state, SpellStatus status) {
    if (status.code == Code::Downloading) return Controls::Cancel;
    if (status.code == Code::Loading) return Controls::Busy;
    if (state.installed) return Controls::Remove;
    if (state.entry.source) return Controls::Install;
    return Controls::Import;
}

bool radio_enabled(const DictionaryState& state, SpellStatus status) {
    return !(status.code == Code::Unavailable && !state.installed);
}

std::optional<fs::path> dictionary_pair(const std::vector<fs::path>& files, std::string_view extension) {
    std::optional<fs::path> found;
    for (const fs::path& p : files) {
        std::string ext = p.extension().string();
        // extension() keeps the leading dot while callers pass the bare name, so "en_US.AFF" is
        // compared as "AFF" and matches "aff".
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        if (!ascii_iequal(ext, extension)) continue;
        // A second match makes the choice ambiguous: a.aff, b.aff and a.dic give no path for "aff"
        // but a.dic for "dic".
        if (found) return std::nullopt;
        found = p;
    }
    return found;
}

fs::path import_start_dir() {
    const fs::path debian = "/usr/share/hunspell";
    std::error_code ec;
    // The overload with an error code does not throw; a missing or unreadable folder counts as
    // false and gives an empty path.
    return fs::is_directory(debian, ec) ? debian : fs::path();
}

// --- drawing

void Drawn::note() const {
    // Reads ImGui's last item, so it must be called after the item it records and before the next
    // one is submitted.
    if (spans) spans->emplace_back(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().x);
}

bool details(const i18n::I18n& tr, const DictionaryState& state, SpellStatus, float right, const Drawn& drawn) {
    bool clicked = false;
    const float left = ImGui::GetCursorScreenPos().x;
    // Kept at 1 or more so that the text is never fitted to a zero or negative width in a very
    // narrow row.
    const float room = std::max(1.0f, right - left);
    ui::WrapRow row("details", -1.0f, right);
    row.next();
    small_weak(state.entry.code, room);
    drawn.note();
    switch (detail_of(state)) {
        case Detail::Credit:
            row.next();
            // The source can be dereferenced here because detail_of returns Credit only when the
            // entry has one.
            small_weak(std::string("\u00B7 ") + state.entry.source->author, room);
            drawn.note();
            row.next();
            clicked = small_link(tr.tf("spell.license", {{"license", state.entry.source->license}}), "license", room);
            drawn.note();
            break;
        case Detail::Imported:
            row.next();
            small_weak(tr.t("spell.imported_label"), room);
            drawn.note();
            break;
        case Detail::Unavailable:
            row.next();
            small_weak(tr.t("spell.unavailable"), room);
            drawn.note();
            break;
    }
    return clicked;
}

std::optional<RowAction> controls(AppCtx& ctx, const DictionaryState& state, SpellStatus status, const Drawn& drawn) {
    const i18n::I18n& tr = ctx.i18n;
    std::optional<RowAction> action;
    // Items are placed from the right edge inwards: in each case below the first one drawn is the
    // rightmost, so a button comes before the text or bar at its left.
    ui::RightToLeft rtl("controls");
    switch (controls_of(state, status)) {
        case Controls::Cancel: {
            rtl.next();
            if (ImGui::SmallButton(ui::label_id(ui::utf8(kX), "cancel").c_str())) action = RowAction::Cancel;
            ui::hover_text(tr.t("job.cancel"));
            drawn.note();
            rtl.next();
            // The clamped fraction feeds both the bar and its caption, so they agree and stay
            // within 0 to 100%: 0.456 gives "46%", 1.2 gives "100%".
            const float f = std::clamp(status.fraction, 0.0f, 1.0f);
            const std::string percent = std::to_string(static_cast<int>(std::lround(f * 100.0f))) + "%";
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui::to_vec4(accent(dark_style())));
            ImGui::ProgressBar(f, ImVec2(kProgressWidth, 0), percent.c_str());
            ImGui::PopStyleColor();
            drawn.note();
            break;
        }
        case Controls::Busy:
            rtl.next();
            ui::spinner();
            drawn.note();
            rtl.next();
            ui::text_weak(tr.t("spell.loading"));
            drawn.note();
            break;
        case Controls::Remove:
            rtl.next();
            if (ImGui::Button(ui::label_id(ui::icon_caption(kTrash, tr.t("spell.remove")), "remove").c_str()))
                action = RowAction::Remove;
            drawn.note();
            rtl.next();
            // controls_of returns Remove only with an installed dictionary, and Install only with
            // a catalogue source, which is what the two size lookups rely on.
            ui::text_colored(ui::icon_caption(kCheckCircle, files::human_size(tr, state.installed->size)),
                             theme::kSuccessText);
            drawn.note();
            break;
        case Controls::Install:
            rtl.next();
            if (ImGui::Button(ui::label_id(ui::icon_caption(kDownloadSimple, tr.t("spell.install")), "install").c_str()))
                action = RowAction::Install;
            ui::hover_text(tr.t("common.needs_internet"));
            drawn.note();
            rtl.next();
            ui::text_weak(files::human_size(tr, state.entry.source->size));
            drawn.note();
            break;
        case Controls::Import:
            rtl.next();
            if (ImGui::Button(ui::label_id(ui::icon_caption(kFilePlus, tr.t("spell.import")), "import").c_str()))
                action = RowAction::Import;
            drawn.note();
            break;
    }
    return action;
}

void import_chosen(AppCtx& ctx, std::string_view code, const std::vector<fs::path>& chosen) {
    // An empty selection is not an error and raises no notice.
    if (chosen.empty() || !ctx.spelling) return;
    auto aff = dictionary_pair(chosen, "aff");
    auto dic = dictionary_pair(chosen, "dic");
    // Files with other extensions do not get in the way: one .aff, one .dic and a text file still
    // import. A missing or doubled half leads to the notice.
    if (aff && dic) {
        ctx.spelling->import(code, std::move(*aff), std::move(*dic));
    } else {
        ctx.notify(Toast::Kind::Error, "spell.import_pair");
    }
}

void apply(AppCtx& ctx, const DictionaryState& state, RowAction action) {
    if (!ctx.spelling) return;
    spell::SpellCenter& centre = *ctx.spelling;
    // A reference into `state`, which therefore has to outlive the calls below. show() passes an
    // element of its own copy of the rows, so a change to the centre's list does not touch it.
    const std::string& code = state.entry.code;
    switch (action) {
        case RowAction::Use:
            centre.set_language(code);
            break;
        case RowAction::Install:
            centre.install(code);
            break;
        case RowAction::Import: {
            static constexpr FileKind kKinds[] = {FileKind::Dictionary};
            platform::FileDialog dialog = widgets::dialog(ctx.i18n, kKinds);
            dialog.multiple = true;
            dialog.start_dir = import_start_dir();
            platform::ChooserResult chosen = choose(dialog);
            // Three ways out: a failure is reported with its detail, a usable result is imported,
            // and a result that is neither, such as a dismissed dialog, changes nothing.
            if (chosen.outcome == platform::ChooserResult::Outcome::Failed) {
                ctx.fail(chosen.detail);
            } else if (chosen) {
                std::vector<fs::path> paths = chosen.paths;
                // A result may carry only the single path; it is turned into a list of one so that
                // import_chosen handles both forms.
                if (paths.empty()) paths.push_back(chosen.path);
                import_chosen(ctx, code, paths);
            }
            break;
        }
        case RowAction::Remove:
            centre.remove(code);
            break;
        case RowAction::Cancel:
            // The task may be gone by the time the click is handled; then there is nothing to
            // cancel. The entry itself is not erased here.
            if (auto it = centre.tasks.find(code); it != centre.tasks.end()) it->second.handle.cancel();
            break;
    }
}

void show(AppCtx& ctx, const Drawn& drawn) {
    if (!ctx.spelling) return;
    const i18n::I18n& tr = ctx.i18n;
    const theme::Palette& colours = theme::current();
    ui::Card card(18.0f, 10.0f, colours.window_fill, colours.border);
    {
        section_title(tr.t("spell.title"));
        hint(tr.t("spell.hint"));
        spell::SpellCenter& centre = *ctx.spelling;
        // The checkbox writes to this copy, and the centre is changed only on a click. The new
        // value and the settings flag are set before load() runs.
        bool enabled = centre.enabled;
        if (ui::checkbox(ui::label_id(tr.t("spell.enabled"), "spell_enabled").c_str(), &enabled)) {
            centre.enabled = enabled;
            centre.settings_changed = true;
            centre.load();
        }
        ImGui::Dummy(ImVec2(0, 12));
        const ImGuiStyle& style = ImGui::GetStyle();
        // A row's action may change the centre; the rest are drawn from this copy.
        const std::vector<DictionaryState> rows = centre.states;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const DictionaryState& state = rows[i];
            // The rows reuse the same widget ids ("##use", "install", "remove"), so the
            // dictionary's code on the id stack keeps them apart. It also makes the
            // "controls_width" key below separate for each row.
            ImGui::PushID(state.entry.code.c_str());
            // Asked from the centre itself and not from the copy, so a change made by an earlier
            // row in this frame is already seen.
            const SpellStatus status = ctx.spelling->status_of(state.entry.code);
            std::optional<RowAction> action;
            const bool selected = ctx.spelling->current_language() == state.entry.code;
            const bool usable = radio_enabled(state, status);

            // The controls' width is last frame's; with too little room beside them for a
            // readable name, they take a line of their own under the text.
            const ImVec2 top = ImGui::GetCursorScreenPos();
            const float row_right = top.x + ImGui::GetContentRegionAvail().x;
            ImGuiStorage* storage = ImGui::GetStateStorage();
            const ImGuiID measured = ImGui::GetID("controls_width");
            const float controls_width = storage->GetFloat(measured, 0.0f);
            const float radio = ImGui::GetFrameHeight() + style.ItemSpacing.x;
            const float gap = 12.0f;
            // With 400 of room, a radio part of 32 and controls of 180, the sum 32 + 160 + 12 +
            // 180 = 384 fits and the text ends 192 before the right edge. Controls of 200 make
            // 404, so they move below and the text gets the full width.
            const bool below = radio + kMinNameWidth + gap + controls_width > row_right - top.x;
            const float text_right = below ? row_right : row_right - controls_width - gap;

            ImGui::BeginDisabled(!usable);
            if (ui::radio_button("##use", selected)) action = RowAction::Use;
            ImGui::EndDisabled();
            if (usable) ui::hover_text(tr.t("spell.active"));
            drawn.note();
            ImGui::SameLine();
            // The group joins the name and the detail line into one item, so the rectangle read
            // after EndGroup gives the bottom of both.
            ImGui::BeginGroup();
            {
                ui::FontScope strong(ui::Family::Strong, 16.0f);
                const std::string name = ui::fit_text(state.entry.name, std::max(1.0f, text_right - ImGui::GetCursorScreenPos().x));
                ui::text(name);
                if (name.size() != state.entry.name.size()) ui::hover_text(state.entry.name);
                drawn.note();
            }
            // details() has to stay the left operand: it draws the line on every frame, while the
            // source check only guards opening the link.
            if (details(tr, state, status, text_right, drawn) && state.entry.source)
                (void)ctx.open_url(state.entry.source->license_url);
            ImGui::EndGroup();
            const float text_bottom = ImGui::GetItemRectMax().y;

            ImGui::SetCursorScreenPos(below ? ImVec2(top.x, text_bottom + style.ItemSpacing.y) : ImVec2(text_right + gap, top.y));
            // The controls record into a list of their own, so their left edge can be found
            // without the spans of the text or of other rows; the spans are then passed on to the
            // caller's list.
            std::vector<std::pair<float, float>> spans;
            // A clicked control replaces a Use set by the radio button in the same frame.
            if (auto clicked = controls(ctx, state, status, Drawn{&spans})) action = clicked;
            float controls_left = row_right, controls_bottom = ImGui::GetCursorScreenPos().y;
            for (const auto& [from, to] : spans) {
                controls_left = std::min(controls_left, from);
                if (drawn.spans) drawn.spans->emplace_back(from, to);
            }
            const float width = spans.empty() ? 0.0f : row_right - controls_left;
            // The tolerance of half a point keeps rounding differences from requesting frames
            // without end. A real change, such as Install turning into a progress bar, is stored
            // and needs another frame, since this one was laid out with the old width.
            if (std::abs(width - controls_width) > 0.5f) {
                storage->SetFloat(measured, width);
                ui::host().repaint->request();
            }
            // The next part starts below the taller of the text and the controls. The empty item
            // makes ImGui count the moved cursor in the content size, which moving the cursor
            // alone does not do.
            ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(text_bottom, controls_bottom)));
            ImGui::Dummy(ImVec2(0, 0));
            // Applied only after text and controls are drawn, so both halves of the row show the
            // same status in this frame.
            if (action) apply(ctx, state, *action);
            ImGui::Dummy(ImVec2(0, 6));
            rule(drawn);
            if (i + 1 < rows.size()) ImGui::Dummy(ImVec2(0, 6));
            ImGui::PopID();
        }
    }
}

}  // namespace ovisto::desktop::widgets::spell_panel
