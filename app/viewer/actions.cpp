/*
 * Fits the viewer's action bar into its row, draws the buttons and the two popup menus, and turns
 * a click into a `Pick`. `widths` measures the buttons, `fit_toolbar` settles which of them get
 * labels, and `ui` draws the row. A click on a menu button is only noted in `menu_to_open`, so
 * `menus` has to run after `ui` for the popup to open in the same frame. Picks that navigate end
 * up in `ctx.pending`, while the Word conversion becomes `job`, which keeps `busy()` true until
 * `poll` has collected it.
 */
#include "app/viewer/actions.hpp"

#include <algorithm>
#include <utility>

#include <imgui.h>

#include "app/state/theme.hpp"
#include "app/ui/bar_fit.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/ocr_start.hpp"

namespace ovisto::desktop::viewer {

namespace fs = std::filesystem;

namespace {

constexpr char32_t kCaretDown = 0xE136;

struct ActionInfo {
    char32_t icon;
    std::string_view label;
    std::string_view tooltip;
    bool menu;
};

// The table is indexed by the enum's value, so its rows must stay in the order of `Action`. The
// last column decides whether `action_text` adds the caret.
const ActionInfo& info(Action action) {
    static const ActionInfo table[kActionCount] = {
        {0xE546, "viewer.side_by_side", "viewer.side_by_side_hint", false},
        {0xEBB6, "viewer.action_ocr", "viewer.action_ocr_hint", false},
        {0xE3B4, "viewer.action_edit", "viewer.action_edit_hint", true},
        {0xEAF0, "viewer.action_export", "viewer.action_export_hint", true},
        {0xE6A2, "viewer.action_ask", "viewer.action_ask_hint", false},
        {0xE4A2, "viewer.action_translate", "viewer.action_translate_hint", false},
    };
    return table[std::size_t(action)];
}

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

}  // namespace

std::string action_text(Action action, const I18n& i18n, bool labeled) {
    const ActionInfo& a = info(action);
    const std::string suffix = a.menu ? ui::utf8(kCaretDown) : std::string();
    if (!labeled) return ui::utf8(a.icon) + suffix;
    // Without a menu the suffix is empty and the text would end in the blank meant to stand before
    // the caret. `rtrim` drops it, so `widths` does not measure it.
    return rtrim(ui::utf8(a.icon) + "  " + std::string(i18n.t(a.label)) + " " + suffix);
}

std::string_view action_tooltip_key(Action action) { return info(action).tooltip; }

// Greedy: starts from the icon-only total and swaps in one label at a time. With six icons of 40
// the total is 240. In 330 of room, Translate at 110 gives 310 and is taken, Side by side at 120
// would give 390 and is skipped, and Edit at 60 gives exactly 330 and still fits.
LabeledActions labeled_actions(const std::array<ActionWidth, kActionCount>& widths, float available) {
    LabeledActions out;
    for (const ActionWidth& w : widths) out.total += w.icon;
    static constexpr Action order[] = {Action::Translate, Action::SideBySide, Action::Edit,
                                       Action::Export,    Action::Ocr,        Action::Ask};
    for (Action a : order) {
        // Looked up by the `action` field, not by position, so `widths` may come in any order.
        const auto it = std::find_if(widths.begin(), widths.end(), [a](const ActionWidth& w) { return w.action == a; });
        if (it == widths.end()) continue;
        const float candidate = out.total - it->icon + it->labeled;
        if (candidate <= available) {
            out.actions.push_back(a);
            out.total = candidate;
        }
    }
    return out;
}

ToolbarFit fit_toolbar(const std::array<float, kToolSegmentCount>& segments,
                       const std::array<ActionWidth, kActionCount>& actions, float right_extra, float width,
                       float more_width, float gap) {
    // The least the right group can take: its extras and the bare icons. Labels come later, out of
    // what the left group leaves over.
    float icons = right_extra;
    for (const ActionWidth& a : actions) icons += a.icon;
    // Navigation and search always stay: a search the user opened (Ctrl+F) must show its
    // field, whatever else goes to the menu.
    static constexpr std::size_t priority[] = {
        std::size_t(ToolSegment::Navigation), std::size_t(ToolSegment::Search),
        std::size_t(ToolSegment::TranslateDocument), std::size_t(ToolSegment::Zoom),
        std::size_t(ToolSegment::Turn), std::size_t(ToolSegment::ViewOnly)};
    // `priority` holds indexes into `segments`, which is why `shown` can be copied back one to
    // one. The 2 goes with the two leading entries, which have to stay, so change the count and
    // the order together.
    const ui::BarFit bar = ui::fit_bar(segments, priority, 2, icons, width, more_width, gap);
    ToolbarFit out;
    for (std::size_t i = 0; i < kToolSegmentCount; ++i) out.shown[i] = bar.shown[i];
    out.more = bar.more;
    if (bar.whole) {
        // With both groups whole, the actions take labels while they fit.
        float left_all = 0;
        // An absent segment has a negative width. Without the clamp it would be subtracted from
        // the sum and give the labels room that is not there.
        for (float w : segments) left_all += std::max(0.0f, w);
        // For example, a row of 1000 with 500 of segments, a gap of 20 and extras of 30 leaves 450
        // for the actions. The extras are taken off here and added back in `right`.
        out.labeled = labeled_actions(actions, width - left_all - gap - right_extra);
        out.right = out.labeled.total + right_extra;
    } else {
        // `labeled.actions` stays empty, so the buttons are drawn as icons. The total is still
        // filled in, so `right` equals it plus `right_extra` in both branches.
        out.labeled.total = icons - right_extra;
        out.right = icons;
    }
    // Zero when the right group alone is wider than the row.
    out.left_room = std::max(0.0f, width - out.right - gap);
    return out;
}

// The tool number is independent of the place in the menu: "split" comes fourth and carries 1.
std::vector<MenuEntry> edit_entries() {
    // The tool's number is what the tools screen preselects.
    static constexpr struct {
        char32_t icon;
        std::string_view word;
        std::uint8_t tool;
    } tools[] = {{0xE036, "rotate", 2}, {0xE4A6, "delete", 3},    {0xE098, "reorder", 4},
                 {0xEAE0, "split", 1},  {0xEA48, "watermark", 5}, {0xE958, "compress", 6}};
    std::vector<MenuEntry> out;
    for (const auto& t : tools)
        out.push_back({t.icon, "tools." + std::string(t.word), Pick::open(Route::Tools, Intent::tool(t.tool))});
    // The zero icon is what `menu_body` recognises as a separator.
    out.push_back({0, {}, {}});
    // The route is only a filler here: `menus` handles this kind itself and does not read it.
    out.push_back({0xEB6A, "viewer.edit_in_word", Pick{Pick::Kind::EditInWord, Route::Home, std::nullopt}});
    return out;
}

std::vector<MenuEntry> export_entries() {
    return {{0xEB1E, "format.docx", Pick::open(Route::Ocr)},
            {0xE23A, "format.txt", Pick::open(Route::Ocr)},
            {0xEA24, "format.png", Pick::open(Route::Convert, Intent::conversion(6))},
            {0xEA24, "format.jpeg", Pick::open(Route::Convert, Intent::conversion(7))}};
}

Result<fs::path> convert_to_word(const Kit& kit, const fs::path& source, const fs::path& folder,
                                 const OcrChoice& choice, const JobContext& job) {
    return kit.convert(source, ovisto::convert::Format::Docx, folder, choice, job);
}

void carry_out(AppCtx& ctx, const Pick& pick, const fs::path& path) {
    if (pick.kind == Pick::Kind::EditInWord) {
        // Started by the bar itself; nothing to navigate.
        return;
    }
    // Side by side does not navigate either: `ui` reports it through its return value.
    if (pick.kind != Pick::Kind::Open) return;
    // Replaces a request that is already pending.
    ctx.pending = NavRequest{{path}, pick.intent, pick.route};
}

std::array<ActionWidth, kActionCount> DocumentActions::widths(const I18n& i18n) const {
    const ui::FontSpec button_font = theme::text_style(theme::TextStyle::Button);
    ImFont* font = ui::font(button_font.family, button_font.size);
    // Frame padding on both sides plus one item spacing, so that adding up widths also counts the
    // space between buttons. A padding of 8 and a spacing of 6 add 22 to the text.
    const float padding = 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetStyle().ItemSpacing.x;
    std::array<ActionWidth, kActionCount> out;
    for (std::size_t i = 0; i < kActionCount; ++i) {
        const Action a = Action(i);
        auto measure = [&](bool labeled) {
            const std::string t = action_text(a, i18n, labeled);
            return font->CalcTextSizeA(button_font.size, FLT_MAX, 0.0f, t.c_str()).x + padding;
        };
        out[i] = {measure(false), measure(true), a};
    }
    return out;
}

bool menu_item(char32_t icon, std::string_view text, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    const std::string label = ui::icon_caption(icon, text);
    const bool clicked = ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_None);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

namespace {

std::optional<Pick> menu_body(const I18n& i18n, const std::vector<MenuEntry>& entries, float min_width, bool busy) {
    std::optional<Pick> pick;
    // An item without height that keeps the popup at least this wide when its captions are short.
    ImGui::Dummy(ImVec2(min_width, 0));
    for (const MenuEntry& e : entries) {
        if (e.icon == 0) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
            ImGui::Separator();
            ImGui::PopStyleVar();
            continue;
        }
        // Greyed out while a conversion runs, because starting another would replace the job.
        const bool enabled = !(e.pick.kind == Pick::Kind::EditInWord && busy);
        // The catalogue key serves as the id, so entries stay distinct even if two captions read
        // the same in some language.
        ImGui::PushID(e.key.c_str());
        if (menu_item(e.icon, i18n.t(e.key), enabled)) pick = e.pick;
        ImGui::PopID();
    }
    return pick;
}

}  // namespace

std::optional<Pick> edit_menu(const I18n& i18n, bool busy) { return menu_body(i18n, edit_entries(), 220.0f, busy); }

// No export entry starts a conversion job, so there is nothing for `busy` to disable.
std::optional<Pick> export_menu(const I18n& i18n) { return menu_body(i18n, export_entries(), 200.0f, false); }

bool DocumentActions::ui(AppCtx& ctx, const fs::path& path, bool side_open,
                         const std::vector<Action>& labeled, ui::RightToLeft& row, bool side_available) {
    const I18n& i18n = ctx.i18n;
    std::optional<Pick> pick;
    const theme::Palette& p = theme::current();
    places.clear();
    // The row fills from the right, so the last action is drawn first: Translate ends up at the
    // right edge and side by side leftmost of the six.
    for (int i = int(kActionCount) - 1; i >= 0; --i) {
        const Action a = Action(i);
        const bool with_label = std::find(labeled.begin(), labeled.end(), a) != labeled.end();
        // The id part is built from the index, so it stays the same when the label is dropped or
        // the language changes.
        const std::string id = ui::label_id(action_text(a, i18n, with_label), "viewer_action_" + std::to_string(i));
        row.next();
        const ImVec2 size(0, 34.0f);
        bool clicked = false;
        if (a == Action::Translate) {
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(widgets::accent(p.dark)));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(widgets::accent_at(p.dark, 0.9f)));
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            clicked = ImGui::Button(id.c_str(), size);
            ImGui::PopStyleColor(3);
        } else if (a == Action::SideBySide && !side_available) {
            // The panel reads a PDF's page: on a picture or a DjVu page the button would do nothing.
            ImGui::BeginDisabled();
            // The result is ignored and `clicked` stays false, but the button is still drawn so
            // that it keeps its place and its hint.
            ImGui::Button(id.c_str(), size);
            ImGui::EndDisabled();
        } else if (a == Action::SideBySide && side_open) {
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(p.selected_fill));
            clicked = ImGui::Button(id.c_str(), size);
            ImGui::PopStyleColor();
        } else {
            clicked = ImGui::Button(id.c_str(), size);
        }
        ui::note_drawn(places, "viewer_action_" + std::to_string(i));
        // Asks about the item drawn last, so no other item may come between the button and this
        // test. A disabled item counts as hovered only with the flag.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ui::hover_text(i18n.t(action_tooltip_key(a)));
        if (!clicked) continue;
        switch (a) {
            case Action::Translate:
                pick = Pick::open(Route::TextTranslate);
                break;
            case Action::Ask:
                pick = Pick::open(Route::Ask);
                break;
            case Action::Ocr:
                pick = Pick::open(Route::Ocr);
                break;
            case Action::SideBySide:
                pick = Pick{Pick::Kind::SideBySide, Route::Home, std::nullopt};
                break;
            case Action::Edit:
            case Action::Export:
                // Not opened here: a popup's id depends on the id stack, so `menus` both opens and
                // begins it in one place.
                menu_to_open = a;
                break;
        }
    }
    // Drawn last, hence to the left of the buttons. Its width has to be part of the `right_extra`
    // given to `fit_toolbar`.
    if (busy()) {
        row.next();
        ui::spinner();
        if (ImGui::IsItemHovered()) ui::hover_text(i18n.t("viewer.word_preparing"));
    }
    if (!pick) return false;
    if (pick->kind == Pick::Kind::SideBySide) return true;
    carry_out(ctx, *pick, path);
    return false;
}

void DocumentActions::menus(AppCtx& ctx, const fs::path& path) {
    static constexpr const char* kEditMenu = "viewer_edit_menu";
    static constexpr const char* kExportMenu = "viewer_export_menu";
    // Asked for once per click; the reset below keeps the popup from being reopened in later
    // frames.
    if (menu_to_open) ImGui::OpenPopup(*menu_to_open == Action::Edit ? kEditMenu : kExportMenu);
    menu_to_open.reset();
    std::optional<Pick> pick;
    menu_shown.reset();
    // Taken even when no menu is open, so an old request cannot close a menu opened later.
    const bool closing = std::exchange(close_menu, false);
    if (ImGui::BeginPopup(kEditMenu)) {
        menu_shown = Action::Edit;
        pick = edit_menu(ctx.i18n, busy());
        if (pick || closing) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup(kExportMenu)) {
        menu_shown = Action::Export;
        if (auto chosen = export_menu(ctx.i18n)) {
            pick = chosen;
            ImGui::CloseCurrentPopup();
        }
        if (closing) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // A frame that closes the menu carries out nothing, even if an entry was clicked in it.
    if (closing) pick.reset();
    if (!pick) return;
    if (pick->kind == Pick::Kind::EditInWord) {
        if (!busy()) start_edit_in_word(ctx, path);
        return;
    }
    carry_out(ctx, *pick, path);
}

void DocumentActions::start_edit_in_word(AppCtx& ctx, const fs::path& path) {
    if (!ctx.jobs) return;
    Kit kit = ctx.kit();
    const fs::path source = path;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path();
    screens::ocr_start::warn_missing_data(ctx, ctx.ocr_choice(), source);
    // The job outlives this call, so the lambda owns copies of the kit, the paths and the choice
    // instead of referring to `ctx` or `path`.
    job.emplace(ctx.jobs->spawn([kit = std::move(kit), source, folder, choice = ctx.ocr_choice()](JobContext& jc) {
        return convert_to_word(kit, source, folder, choice, jc);
    }));
    ctx.notify(Toast::Kind::Info, "viewer.word_preparing");
}

void DocumentActions::poll(AppCtx& ctx) {
    if (!job) return;
    job->poll();
    if (!job->completed) return;
    // Taken out before the handle is destroyed. With the reset done first, `busy()` is already
    // false when the file is opened or the failure reported.
    std::optional<JobResult<fs::path>> result = job->take_result();
    job.reset();
    // A job that completed without leaving a result ends without a message.
    if (!result) return;
    // The first star opens the optional, the second the job's own result, which holds either the
    // path or an error.
    if (*result) {
        ctx.notify(Toast::Kind::Success, "viewer.word_ready");
        (void)ctx.open_path(**result);
    } else {
        ctx.report(result->error());
    }
}

}  // namespace ovisto::desktop::viewer
