/*
 * Draws the desktop window one frame at a time: update() starts held-back work and polls jobs,
 * lays out the rail, the header, an optional side panel and the central screen, draws the dialogs
 * over them, and ends with navigation and toasts. Shared state sits in the AppCtx the constructor
 * takes over; most dialogs show while a flag, optional or queue in it is set and clear it once
 * answered. current_route decides which screen is shown, and screen_of creates a screen on first
 * use. Requests left in ctx_->pending wait until the panels are drawn. The constructor needs an
 * existing ImGui context, since it installs fonts into it.
 */
#include "app/shell/app.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/embedded.hpp"
#include "app/state/files.hpp"
#include "app/centres/recovery.hpp"
#include "app/screens/screen_jobs.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/image.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/start_marks.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/account_menu.hpp"
#include "app/widgets/lang_picker.hpp"
#include "app/widgets/login_dialog.hpp"
#include "app/widgets/model_card.hpp"
#include "app/widgets/side_panel.hpp"
#include "app/widgets/interstitial.hpp"
#include "app/widgets/notifications.hpp"
#include "app/widgets/toast.hpp"
#include "core/release/release.hpp"
#include "core/base/device.hpp"
#include "core/base/utf8.hpp"
#include "core/base/version.hpp"

namespace ovisto::desktop::app {

namespace {

using ui::Rgba;

// The size doubles as the line height of a rail label, so changing it moves the sums in
// rail_height and rail_item_height as well.
constexpr float kLabelSize = 12.0f;
constexpr float kLabelWrap = 80.0f;

ui::Rgba accent() { return theme::current().accent; }

constexpr char32_t kIconMoon = 0xE330;
constexpr char32_t kIconSun = 0xE472;

// The dummy item is followed by the style's vertical ItemSpacing like any other item, so the real
// gap is `points` alone only where the caller has pushed a spacing of zero, as rail() does.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Cuts `text` so that it and the ellipsis fit in `width`.
std::string with_ellipsis(ImFont* font, float size, std::string_view text, float width) {
    // The ellipsis is added before the first measurement, so even a text that fits comes back with
    // one. Call it only when something has really been left out, as rail_label does.
    const std::string ellipsis = "\u2026";
    std::string out(text);
    while (!out.empty()) {
        const std::string candidate = out + ellipsis;
        if (font->CalcTextSizeA(size, FLT_MAX, 0.0f, candidate.c_str()).x <= width) return candidate;
        // Drop one UTF-8 character.
        std::size_t cut = out.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        // `cut` has stepped back over continuation bytes (10xxxxxx) to the lead byte. For a text
        // ending in the two bytes C3 A9 it starts at A9, moves to C3, and both go, so no half
        // character is left.
        out.resize(cut);
    }
    // Nothing of the text fitted. The bare ellipsis is returned even if it is itself wider than
    // `width`.
    return ellipsis;
}

}  // namespace

// The order matters: atlas_file_ is set before keep_font_atlas, which copies the path into its
// job, and the three pending marks set here are what update() later looks at to start the
// held-back work.
OvistoApp::OvistoApp(std::unique_ptr<AppCtx> ctx) : ctx_(std::move(ctx)) {
    ImGuiIO& io = ImGui::GetIO();
    // The atlas baked at an earlier start serves while the fonts and the ranges are the same;
    // a fresh bake is kept for the next start by a job, as its write is synced. Without one the
    // atlas is laid out and its glyphs drawn as the frames show them (draw_font_atlas).
    atlas_file_ = ctx_->paths.cache / "font_atlas.bin";
    ui::FontReport fonts =
        theme::install_fonts(io, ui::FontSources::discover(ctx_->paths.resources), ctx_->i18n, atlas_file_);
    // The bake is moved out of the report here and the glyph list just below, so `fonts` must not
    // be read for either afterwards. An empty bake starts no job.
    keep_font_atlas(std::move(fonts.bake));
    // Without a runner the frames draw every glyph they show, and nothing is kept.
    if (ctx_->jobs) atlas_glyphs_ = std::move(fonts.glyphs);
    // Without a texture backend logo_ stays empty; rail() then leaves a gap of the same 30 points,
    // so the items below do not move.
    if (ui::Textures* textures = ui::host().textures) {
        logo_ = ui::Picture::from_image(*textures, embedded("icons/logo-64.png"));
    }
    ui::mark_start("logo");
    // A due check starts once the first frames are on the screen (see update): its ledger write
    // is synced and its job would share the processor with the start.
    ctx_->hold_background_centres = true;
    // time() reports failure as -1, which would turn into a huge unsigned number; the max makes it
    // 0 before the cast.
    update_check_pending_ =
        updates::automatic_check_due(ctx_->updates.ledger, ctx_->settings.updates.check_interval_hours,
                                     std::uint64_t(std::max<std::time_t>(0, std::time(nullptr))));
    // Copies that earlier processes left behind are offered once, at start.
    recovery_prompt = widgets::RecoveryPrompt::load(ctx_->paths);
    ui::mark_start("recovery copies");
    // The offline models are looked at once the first frames are drawn (see update): their
    // store checks its address with the HTTP library, which the first frame does not need.
    offline_prepare_pending_ = true;
    ui::mark_start("offline models");
}

// Loads the picture on the first call that finds a texture backend and keeps it. Until then each
// call tries again and returns the id of the empty holder, so callers ask anew in each frame
// instead of storing the id.
ImTextureID OvistoApp::logo_texture() {
    if (!logo_colour_) {
        if (ui::Textures* textures = ui::host().textures)
            logo_colour_ = ui::texture_from_image(*textures, embedded("icons/logo-64.png"));
    }
    return logo_colour_.id();
}

// Creates the screen on the first request and returns the same object from then on, so a screen
// keeps its state while another is shown. The map owns it; callers borrow the pointer.
screens::Screen* OvistoApp::screen_of(Route route) {
    auto it = screens.find(route);
    if (it == screens.end()) {
        std::unique_ptr<screens::Screen> made = screens::create(route, *ctx_);
        // A route without a screen leaves no entry in the map, so every pointer stored there is
        // non-null. guard_quit and header() rely on this when they use entries unchecked.
        if (!made) return nullptr;
        it = screens.emplace(route, std::move(made)).first;
    }
    return it->second.get();
}

// Changes the route without creating its screen; that happens when central() or
// carry_out_navigation next calls screen_of. Go through here instead of assigning current_route,
// or the section forgets where the user was.
void OvistoApp::show_route(Route route) {
    // The bell's window belongs to the screen it was opened on.
    if (route != current_route) ctx_->feed.popup_open = false;
    current_route = route;
    last_route[route::section_of(route)] = route;
}

// Returns to the route last shown in the section, or to its default on the first visit. Leaving a
// section from its second tab and clicking its rail item later therefore brings that tab back.
void OvistoApp::select_section(Section section) {
    auto it = last_route.find(section);
    show_route(it != last_route.end() ? it->second : route::default_route(section));
}

// --- rail

RailLabel OvistoApp::rail_label(Section section, bool strong) const {
    // Breaks the section's name into at most two lines of kLabelWrap points. Both the measuring
    // methods and rail_item use it, so the heights they compute match what is drawn.
    RailLabel label;
    label.font = ui::font(strong ? ui::Family::Strong : ui::Family::Proportional, kLabelSize);
    const std::string_view text = ctx_->i18n.t(route::label_key(section));
    // The label goes back without lines. rail_item uses label.font just inside its loop over the
    // lines, so a null font is not touched there.
    if (label.font == nullptr || text.empty()) return label;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // ImGui's wrap function takes a scale relative to the size the font was loaded at, not a size
    // in points. A font loaded at 24 gives 12 / 24 = 0.5 here.
    const float scale = kLabelSize / label.font->FontSize;
    while (begin < end) {
        while (begin < end && *begin == ' ') ++begin;
        if (begin >= end) break;
        const char* wrap = label.font->CalcWordWrapPositionA(scale, begin, end, kLabelWrap);
        // When not even the first character fits, the wrap position equals the start. Moving on by
        // one keeps the loop from running forever.
        if (wrap == begin) wrap = begin + 1;
        // True when one line is already stored and the line just measured does not reach the end
        // of the text. If the second line ends the text exactly, it is stored whole below.
        if (label.lines.size() == 1 && wrap < end) {
            // A third line would be needed: the second one ends in an ellipsis.
            std::string rest(begin, end);
            // `rest` runs from the start of the second line to the end of the text and is
            // shortened character by character, so the ellipsis may fall inside a word.
            label.lines.push_back(with_ellipsis(label.font, kLabelSize, rest, kLabelWrap));
            break;
        }
        std::string line(begin, wrap);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        label.lines.push_back(std::move(line));
        // Spaces at the break are dropped on both sides: from the end of this line above, and from
        // the start of the next one at the top of the loop. That keeps the centring in rail_item
        // true.
        begin = wrap;
    }
    label.height = float(label.lines.size()) * kLabelSize;
    return label;
}

// The natural height of an item, shared by all of them and set by the tallest label. The 42 is the
// 34 points above the label in rail_item plus 8 below: two lines give 24 + 42 = 66, while one line
// gives 54 and is raised to 64. Labels are measured in the strong font, so the height does not
// depend on which section is selected.
float OvistoApp::rail_height() const {
    float height = 64.0f;
    for (Section s : route::all_sections()) height = std::max(height, rail_label(s, true).height + 42.0f);
    return height;
}

// The invisible button takes the click and the layout space; the highlight, icon and label are
// then painted over it at screen coordinates and move no cursor. It returns the click and leaves
// the change of route to rail().
bool OvistoApp::rail_item(Section section, float height) {
    const bool active = route::section_of(current_route) == section;
    const ui::Rgba text_colour = active ? accent() : ui::Rgba{};
    const ImU32 text_u32 = active ? ui::to_u32(text_colour) : ImGui::GetColorU32(ImGuiCol_Text);
    // Every item uses the same button name, so the section's number is what tells their ids apart.
    ImGui::PushID(int(section));
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("rail_item", ImVec2(kRailWidth, height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 inner_min(top.x + 8.0f, top.y + 4.0f),
        inner_max(top.x + kRailWidth - 8.0f, top.y + height - 4.0f);
    if (active) {
        list->AddRectFilled(inner_min, inner_max, ui::to_u32(ui::scaled(accent(), 0.14f)), 8.0f);
    } else if (hovered) {
        list->AddRectFilled(inner_min, inner_max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 8.0f);
    }
    const float centre_x = top.x + kRailWidth * 0.5f;
    if (ImFont* icon_font = ui::font(ui::Family::Proportional, 22.0f)) {
        const std::string glyph = ui::utf8(route::icon(section));
        const ImVec2 size = icon_font->CalcTextSizeA(22.0f, FLT_MAX, 0.0f, glyph.c_str());
        // The icon is centred 18 points below the item's top and the label starts at 34. These
        // offsets are fixed, so a lower item loses space below its label and not between icon and
        // text.
        list->AddText(icon_font, 22.0f, ImVec2(centre_x - size.x * 0.5f, top.y + 18.0f - size.y * 0.5f),
                      text_u32, glyph.c_str());
    }
    const RailLabel label = rail_label(section, active);
    float y = top.y + 34.0f;
    for (const std::string& line : label.lines) {
        const ImVec2 size = label.font->CalcTextSizeA(kLabelSize, FLT_MAX, 0.0f, line.c_str());
        // The x position is rounded to a whole point, as a centred text would often start on a
        // fraction and look blurred.
        list->AddText(label.font, kLabelSize, ImVec2(std::round(centre_x - size.x * 0.5f), y), text_u32,
                      line.c_str());
        y += kLabelSize;
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

std::vector<widgets::Tab> OvistoApp::section_tabs(std::span<const Route> routes) const {
    std::vector<widgets::Tab> tabs;
    // Keeps the order of `routes`: central() uses the index of a clicked tab to look up the route
    // in the same list.
    for (Route r : routes) tabs.emplace_back(route::icon(r), std::string(ctx_->i18n.t(route::tab_key(r))));
    return tabs;
}

// Takes the natural height where the window allows it and squeezes the items otherwise. With eight
// sections, two-line labels and small text of 11 points, `fixed` is 58 + 14 + 4 + 34 + 6 + 11 + 6
// = 133; a window of 640 leaves 507 / 8, floored to 63, which lies between the least 62 and the
// natural 66.
float OvistoApp::rail_item_height(float window_height) const {
    const float natural = rail_height();
    float lines = 1.0f;
    for (Section s : route::all_sections()) lines = std::max(lines, float(rail_label(s, true).lines.size()));
    // Above the items: the logo and its space (58); between them 2 each; below, Settings (one
    // more item), the theme switch and the version (4 + 34 + 6 + the small size + 6).
    const float items = float(route::all_sections().size());
    // These figures repeat the spacing that rail() lays out, including its bottom group. A change
    // to a gap there has to be made here too, or the version line no longer ends at the window's
    // bottom.
    const float fixed = 58.0f + (items - 1.0f) * 2.0f + 4.0f + 34.0f + 6.0f +
                        theme::text_style(theme::TextStyle::Small).size + 6.0f;
    const float fit = std::floor((window_height - fixed) / items);
    // Never shorter than the icon, the label's lines and the highlight's inset below them.
    const float least = 34.0f + lines * kLabelSize + 4.0f;
    // std::clamp needs a lower bound no greater than the upper one, which the inner min
    // guarantees. In a window too low even for `least`, the items keep that height and the rail
    // grows past the bottom.
    return std::clamp(fit, std::min(least, natural), natural);
}

void OvistoApp::rail() {
    // The items share one height, lower in a window too short for every label's natural one
    // (Russian's two-line labels at 640 points ran the version off the window's bottom).
    const float height = rail_item_height(ImGui::GetWindowHeight());
    // The click is remembered and acted on at the end, so all items of this frame are drawn
    // against the same current_route and two of them cannot both look selected.
    std::optional<Section> chosen;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    space(14.0f);
    // Brand: the logo, centred.
    if (logo_) {
        ImGui::SetCursorPosX((kRailWidth - 30.0f) * 0.5f);
        logo_.draw(ImVec2(30.0f, 30.0f));
        ui::hover_text(ctx_->i18n.t("app.title"));
    } else {
        space(30.0f);
    }
    space(14.0f);
    ImGui::PopStyleVar();
    // The 2 points between items are the ones rail_item_height counts as (items - 1) * 2.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 2.0f));
    for (Section s : route::all_sections()) {
        // Settings is drawn in the bottom group below; drawing it here as well would also repeat
        // its id.
        if (s == Section::Settings) continue;
        if (rail_item(s, height)) chosen = s;
    }
    ImGui::PopStyleVar();

    // The bottom group, laid out from the bottom up: version, theme switch, settings.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    const ui::FontSpec small = theme::text_style(theme::TextStyle::Small);
    const std::string version = "v" + std::string(kAppVersion);
    ImFont* small_font = ui::font(small.family, small.size);
    const float version_height = small.size;
    // Settings item, gap, switch, gap, version line and bottom margin, in the order they are drawn
    // below.
    const float group = height + 4.0f + 34.0f + 6.0f + version_height + 6.0f;
    const float window_height = ImGui::GetWindowHeight();
    // Pins the group to the window's bottom. When the items above already reach further down, the
    // group follows them instead of being drawn over them.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), window_height - group));
    if (rail_item(Section::Settings, height)) chosen = Section::Settings;
    space(4.0f);
    {
        ImGui::SetCursorPosX((kRailWidth - 34.0f) * 0.5f);
        ui::FontScope icon_font(ui::Family::Proportional, 18.0f);
        // The icon shows the mode a click leads to, not the present one, and the hover text below
        // does the same.
        const std::string glyph = ui::utf8(ctx_->ui.dark_mode ? kIconSun : kIconMoon);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        // ImGui takes the id from the part after ###, so the button stays the same item although
        // its glyph changes with the mode. The click just flips and saves the setting; update()
        // applies the theme at the start of the next frame.
        if (ImGui::Button((glyph + "###theme_switch").c_str(), ImVec2(34.0f, 34.0f))) {
            ctx_->ui.dark_mode = !ctx_->ui.dark_mode;
            ctx_->persist_ui();
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }
    ui::hover_text(ctx_->i18n.t(ctx_->ui.dark_mode ? "app.light_mode" : "app.dark_mode"));
    space(6.0f);
    {
        ImGui::PushFont(small_font);
        const float width = ImGui::CalcTextSize(version.c_str()).x;
        ImGui::SetCursorPosX((kRailWidth - width) * 0.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        // With both highlight colours transparent the selectable looks like plain weak text while
        // it still takes clicks. The three colours pushed here are popped together below.
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0, 0, 0, 0));
        if (ImGui::Selectable((version + "###version").c_str(), false, 0, ImVec2(width, 0))) {
            // The flag marks a check the user asked for; the automatic one at start passes false.
            ctx_->check_updates(true);
        }
        ImGui::PopStyleColor(3);
        ImGui::PopFont();
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ui::hover_text(ctx_->i18n.t("app.check_updates"));
    }
    ImGui::PopStyleVar();
    if (chosen) select_section(*chosen);
}

// --- header and central panel

void OvistoApp::header() {
    // Starts from the route's own name and lets the screen replace it. The map is searched
    // directly instead of calling screen_of, so drawing the header does not create a screen; a
    // route shown for the first time has its plain name until central() has made the screen.
    std::string title(ctx_->i18n.t(route::nav_key(current_route)));
    if (auto it = screens.find(current_route); it != screens.end())
        if (std::optional<std::string> own = it->second->header_title()) title = std::move(*own);
    ui::FontScope strong(ui::Family::Strong, 16.0f);
    ImGui::SetCursorPosY((kHeaderHeight - ImGui::GetTextLineHeight()) * 0.5f);
    ui::text(title);
    // The right-hand group: the model download indicator, the notification bell and the
    // account menu.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float menu = widgets::account_menu_width(*ctx_);
    // The group is placed from the right edge: with `right` at 1000 and a menu 120 wide, the
    // indicator starts at 704, the bell at 792 and the menu at 880. A menu of width 0 shifts the
    // first two to the right by itself.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX() + 16.0f, right - menu - 176.0f));
    ImGui::SetCursorPosY((kHeaderHeight - ImGui::GetTextLineHeight()) * 0.5f);
    if (download_indicator(*ctx_)) show_route(Route::Languages);
    {
        ImGui::SameLine(std::max(ImGui::GetCursorPosX() + 8.0f, right - menu - 88.0f));
        ui::FontScope body(ui::Family::Proportional, 15.0f);
        ImGui::SetCursorPosY((kHeaderHeight - ImGui::GetFrameHeight()) * 0.5f);
        notifications::NotificationCenter& feed = ctx_->feed;
        // Counted before the bell is drawn, so the badge still shows the old number in the frame
        // of the click. Clicking marks the items read whether it opens or closes the window, and
        // the state is saved only if something was unread.
        const std::size_t unread = ctx_->ui.notifications.unread(feed.items);
        if (widgets::notifications::bell(ctx_->i18n, unread)) {
            feed.popup_open = !feed.popup_open;
            if (unread > 0) {
                ctx_->ui.notifications.mark_read(feed.items);
                (void)ctx_->persist_ui();
            }
        }
    }
    if (menu > 0.0f) {
        ImGui::SameLine(std::max(ImGui::GetCursorPosX() + 8.0f, right - menu));
        ui::FontScope body(ui::Family::Proportional, 15.0f);
        const float h = ctx_->account && ctx_->account->session ? widgets::kMenuAvatarSize : ImGui::GetFrameHeight();
        // Centres the menu by the tallest thing it may show, at least 34 points while a login is
        // present. The outer max keeps a menu taller than the header from starting above it.
        ImGui::SetCursorPosY(std::max(0.0f, (kHeaderHeight - std::max(h, ctx_->account && ctx_->account->login ? 34.0f : h)) * 0.5f));
        widgets::account_menu(*ctx_);
    }
}

// dialog.open decides whether the window exists, and ImGui's popup state follows it: opened here
// when missing, closed at the end when the dialog has been closed.
void OvistoApp::login_window() {
    login::LoginDialog& dialog = ctx_->login_dialog;
    if (!dialog.open) return;
    constexpr const char* kId = "###login_window";
    if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    std::optional<login::LoginAction> action;
    bool gesture = false;
    if (ImGui::BeginPopupModal(kId, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                   ImGuiWindowFlags_NoMove)) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Only the topmost modal reacts to Escape and outside clicks, so a press meant for a
        // dialog above this one does not close both.
        if (ImGui::GetTopMostPopupModal() == window) {
            // The last condition ignores a click while some control is active, as when the mouse
            // is in use by an item. Escape is consumed only if no outside click was found.
            const bool outside = ImGui::IsMouseClicked(0) && !window->Rect().Contains(ImGui::GetIO().MousePos) &&
                                 !ImGui::IsAnyItemActive();
            gesture = outside || ui::consume_key(ImGuiKey_Escape);
        }
        const float max_height = viewport->WorkSize.y - 120.0f;
        // The resend time is an unsigned 64-bit setting, and a value above the signed range would
        // become negative in the cast. The cap of 2^40 seconds avoids that and leaves room for a
        // conversion to milliseconds.
        action = widgets::login_dialog::login_dialog(
            ctx_->i18n, dialog, std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(
                                    ctx_->settings.account.code_resend_secs, std::uint64_t(1) << 40))),
            max_height, logo_texture());
        // An action from the dialog's own controls wins over a gesture in the same frame. While
        // the dialog is busy, gestures are dropped.
        if (action) {
            ctx_->apply_login(*action);
        } else if (gesture && !dialog.busy()) {
            ctx_->apply_login(login::LoginAction{login::LoginAction::Kind::Close, {}});
        }
        // Checked after the action is applied, so a login that has just closed the dialog also
        // closes the popup in this frame.
        if (!dialog.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void OvistoApp::central() {
    const auto tab_routes = route::tabs(route::section_of(current_route));
    if (!tab_routes.empty()) {
        const std::vector<widgets::Tab> tabs = section_tabs(tab_routes);
        const auto at = std::find(tab_routes.begin(), tab_routes.end(), current_route);
        // If the route is not among the tabs, this equals the number of tabs and matches none of
        // them.
        const std::size_t selected = std::size_t(at - tab_routes.begin());
        space(4.0f);
        // The route changes before screen_of is called below, so the clicked tab's screen appears
        // in the same frame.
        if (auto clicked = widgets::tab_bar(tabs, selected)) show_route(tab_routes[*clicked]);
        space(4.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 6.0f));
        ImGui::Separator();
        ImGui::PopStyleVar();
    }
    if (screens::Screen* screen = screen_of(current_route)) {
        screen->show(*ctx_);
        return;
    }
    // The page frame of a screen that is not part of the program yet.
    theme::StyleScope heading(theme::TextStyle::Heading);
    ui::text(ctx_->i18n.t(route::nav_key(current_route)));
}

// Draws the strip or the full panel and turns what was clicked into changes of state. Folding and
// unfolding take effect at the next frame, because the panel's width was fixed by update() before
// this ran.
void OvistoApp::side_panel(bool collapsed) {
    namespace panel = widgets::side_panel;
    if (collapsed) {
        if (panel::collapsed_panel(*ctx_)) {
            ctx_->ui.panel_collapsed = false;
            (void)ctx_->persist_ui();
        }
        return;
    }
    const std::optional<panel::PanelAction> action = panel::side_panel(*ctx_);
    if (!action) return;
    if (const auto* link = std::get_if<panel::OpenLink>(&*action)) {
        if (!link->url.empty()) (void)ctx_->open_url(link->url);
    } else if (std::holds_alternative<panel::Collapse>(*action)) {
        ctx_->ui.panel_collapsed = true;
        (void)ctx_->persist_ui();
    } else if (std::holds_alternative<panel::OpenNotifications>(*action)) {
        // Only the flag is set here; notification_panel draws the window later in the frame.
        ctx_->feed.popup_open = true;
    } else if (const auto* ad = std::get_if<panel::AdAction>(&*action)) {
        // The false passed to ad_menu tells the panel's advertisement from the interstitial, which
        // passes true. std::get throws if the variant holds neither of the two types, so a new
        // kind of action needs its own branch.
        if (const auto* open = std::get_if<widgets::ad_creative::OpenCreative>(&ad->action))
            ctx_->open_service_link(open->url);
        else
            ctx_->ad_menu(std::get<widgets::ad_creative::MenuChoice>(ad->action).action, false);
    }
}

// --- ads and notifications

void OvistoApp::interstitial_dialog() {
    ads::AdCenter& centre = ctx_->ad_center;
    if (!centre.interstitial) return;
    constexpr const char* kId = "###interstitial";
    if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The width is fixed and the height left at 0, meaning automatic, so the dialog grows with its
    // content without changing width.
    ImGui::SetNextWindowContentSize(ImVec2(560.0f, 0.0f));
    std::optional<widgets::interstitial::InterstitialAction> action;
    if (ImGui::BeginPopupModal(kId, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove)) {
        // This refers into centre.interstitial, which the actions below may reset. Do not use
        // `view` after an action has been applied.
        const ads::InterstitialView& view = *centre.interstitial;
        widgets::ad_creative::ImageView image;
        if (view.ad && ads::is_image_creative(*view.ad)) {
            // With no image to hand the view keeps its defaults, and the dialog is drawn without
            // waiting for one.
            if (const ads::CreativeImage* img = centre.images.get(view.ad->image_url, ui::host().textures)) {
                image.texture = img->texture.id();
                image.width = img->width;
                image.height = img->height;
            }
        }
        ImGui::PushID("interstitial_ad");
        action = widgets::interstitial::interstitial(ctx_->i18n, view, float(ads::kInterstitialHeight), centre.now(),
                                                     &image);
        ImGui::PopID();
        if (action) {
            namespace w = widgets::interstitial;
            if (const auto* open = std::get_if<w::OpenCreative>(&*action))
                ctx_->open_service_link(open->url);
            else if (const auto* menu = std::get_if<w::MenuChoice>(&*action))
                ctx_->ad_menu(menu->action, true);
            else
                (void)centre.close_interstitial();
        }
        // Tested after the action, so the popup closes in the same frame as the interstitial it
        // showed.
        if (!centre.interstitial) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // The countdown steps down without input.
    ui::host().repaint->request_after(std::chrono::milliseconds(250));
}

// Shared by the notification window and the critical dialog. A link is opened without removing
// anything here, so a critical notice stays until it is closed; any other action removes the front
// of the critical queue, if there is one.
void OvistoApp::apply_notification(const std::optional<widgets::notifications::NotificationAction>& action) {
    if (!action) return;
    if (const auto* open = std::get_if<widgets::notifications::OpenLink>(&*action)) {
        ctx_->open_notification_link(open->url);
    } else if (!ctx_->feed.critical_queue.empty()) {
        ctx_->feed.critical_queue.pop_front();
    }
}

void OvistoApp::notification_panel() {
    notifications::NotificationCenter& feed = ctx_->feed;
    if (!feed.popup_open) return;
    const ImVec2 kSize(380.0f, 440.0f);
    // Applied just when ImGui has no size for this window yet, so a size the user chose is kept.
    ImGui::SetNextWindowSize(kSize, ImGuiCond_FirstUseEver);
    // Opens below the bell, its right edge under the bell's, kept inside the window.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const auto& places = ui::host().places;
    if (auto bell = places.find("notification_bell"); bell != places.end()) {
        const auto& [left, top, right, bottom] = bell->second;
        (void)left;
        (void)top;
        // The pivot (1, 0) below makes x the window's right edge. In a viewport 1000 wide starting
        // at 0, a bell ending at 820 gives x = 820 and a window from 440 to 820; a bell ending at
        // 300 would be moved to 380.
        const float x = std::clamp(right, viewport->WorkPos.x + kSize.x, viewport->WorkPos.x + viewport->WorkSize.x);
        // The inner max keeps the clamp's upper bound from falling below the lower one in a low
        // window: at a height of 400 the bound 400 - 440 = -40 becomes 0, and the window starts at
        // the top.
        const float y = std::clamp(bottom + 4.0f, viewport->WorkPos.y,
                                   std::max(viewport->WorkPos.y, viewport->WorkPos.y + viewport->WorkSize.y - kSize.y));
        // The position is set only as the window appears, so the user can drag it away afterwards.
        // Without a recorded place for the bell, ImGui chooses.
        ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Appearing, ImVec2(1.0f, 0.0f));
    }
    bool open = true;
    const std::string title = ui::label_id(ctx_->i18n.t("notifications.title"), "notifications_window");
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        apply_notification(widgets::notifications::notification_list(ctx_->i18n, feed.items));
        // No modal sits above it when it has the focus.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && ui::consume_key(ImGuiKey_Escape))
            open = false;
    }
    ImGui::End();
    if (!open) feed.popup_open = false;
}

void OvistoApp::critical_dialog() {
    notifications::NotificationCenter& feed = ctx_->feed;
    if (feed.critical_queue.empty()) return;
    constexpr const char* kId = "###critical_notice";
    if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowContentSize(ImVec2(460.0f, 0.0f));
    if (ImGui::BeginPopupModal(kId, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove)) {
        // This is a copy on purpose: apply_notification may pop the front of the queue, and the
        // comparisons below still need the notice that was drawn.
        const widgets::notifications::DesktopNotification shown = feed.critical_queue.front();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
        apply_notification(widgets::notifications::critical_notice(ctx_->i18n, shown));
        ImGui::PopTextWrapPos();
        // Escape closes it like its button: a long notice may push the button out of sight.
        if (!feed.critical_queue.empty() && feed.critical_queue.front() == shown &&
            ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow() && ui::consume_key(ImGuiKey_Escape))
            apply_notification(widgets::notifications::CloseNotice{});
        // Closes the popup when the front is no longer the notice shown; the next frame opens it
        // again for the following one. Two equal notices in a row compare as the same, so the
        // popup stays open between them.
        if (feed.critical_queue.empty() || !(feed.critical_queue.front() == shown)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// Fills the window when a newer version is required. The buttons only set the two out parameters,
// and update() acts on them once the layout is finished.
void OvistoApp::update_required(const std::string& version, bool& download, bool& quit) {
    const I18n& t = ctx_->i18n;
    const float avail = ImGui::GetContentRegionAvail().y;
    // Starts a quarter of the way down, rounded to steps of 1/32 point so the content does not
    // jitter by tiny fractions during resizing.
    space(std::round(avail * 0.25f * 32.0f) / 32.0f);
    if (logo_) logo_.draw(ImVec2(30.0f, 30.0f));
    space(12.0f);
    {
        ui::FontScope title(ui::Family::Strong, 24.0f);
        ui::text(t.t("updates.required_title"));
    }
    ui::text_wrapped(t.tf("updates.required_body", {{"version", version}, {"current", kAppVersion}}));
    if (ctx_->last_heartbeat) {
        // Trimmed first, so a message of blanks adds no empty line.
        std::string message(trim(ctx_->last_heartbeat->update_message));
        if (!message.empty()) ui::text_weak(message);
    }
    space(12.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(theme::current().accent));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    if (ImGui::Button(ui::label_id(t.t("updates.required_update"), "required_update").c_str()))
        download = true;
    ImGui::PopStyleColor(2);
    ImGui::SameLine();
    if (ImGui::Button(ui::label_id(t.t("updates.required_quit"), "required_quit").c_str())) quit = true;
}

// --- quit guard, drops, navigation, toasts

void OvistoApp::guard_quit() {
    // Turns a close request into either an immediate quit or a question. Run it after the screens,
    // so that their answers about unsaved work include this frame's input.
    ui::Host& host = ui::host();
    if (host.close_requested && !quitting) {
        // Screens are asked in route order; the first with unsaved work holds the close.
        bool held = false;
        // The map holds just the screens created so far, so a screen never visited is neither made
        // nor asked.
        for (const auto& [route, screen] : screens) {
            if (screen->has_unsaved_changes()) {
                held = true;
                break;
            }
        }
        if (held)
            quit_dialog = true;
        else
            quitting = true;
    }
    if (quit_dialog) {
        const I18n& t = ctx_->i18n;
        ui::Modal modal("quit_guard", t.t("app.unsaved_title"), true);
        if (modal.visible()) {
            ui::text_wrapped(t.t("app.unsaved_hint"));
            space(8.0f);
            if (ImGui::Button(ui::label_id(t.t("app.quit"), "quit_anyway").c_str())) {
                // The user gives up the unsaved work: its recovery copies go too.
                recovery::end_session(ctx_->paths);
                quitting = true;
                quit_dialog = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ImGui::Button(ui::label_id(t.t("common.cancel"), "keep_working").c_str())) {
                quit_dialog = false;
                ImGui::CloseCurrentPopup();
            }
        }
        // Leaving the dialog by a gesture counts as Cancel; the unsaved work and its recovery
        // copies stay.
        if (modal.closed_by_gesture()) quit_dialog = false;
    }
    // `quitting` is not cleared in this method, so once set the quit is requested again on each
    // later call.
    if (quitting) host.quit = true;
}

void OvistoApp::notice_dialogs() {
    const I18n& t = ctx_->i18n;
    // The outer test asks whether there is a notice at all; the value inside chooses between the
    // daily (true) and the per-minute (false) text. Testing the value alone would hide the latter.
    if (ctx_->fair_notice) {
        bool close = false;
        ui::Modal modal("fair_use_dialog", t.t("common.error"), true);
        if (modal.visible()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
            ui::text_wrapped(t.t(*ctx_->fair_notice ? "fair.day" : "fair.minute"));
            ImGui::PopTextWrapPos();
            space(12.0f);
            close = ImGui::Button(ui::label_id(t.t("common.close"), "fair_close").c_str());
            if (close) ImGui::CloseCurrentPopup();
        }
        if (close || modal.closed_by_gesture()) ctx_->fair_notice.reset();
    }
    if (ctx_->missing_tool) {
        // 0 stands for LibreOffice and every other value for DjVuLibre, for the name as well as
        // for the download page. A third tool would need its own case here.
        const bool office = *ctx_->missing_tool == 0;
        bool close = false;
        ui::Modal modal("missing_tool_dialog", t.t("common.error"), true);
        if (modal.visible()) {
            ui::text_wrapped(t.tf("tool.missing", {{"tool", office ? "LibreOffice" : "DjVuLibre"}}));
            space(12.0f);
            const auto& tools = ctx_->settings.tools;
            const std::string& page = office ? tools.libreoffice_download : tools.djvulibre_download;
            if (ui::primary_button(ui::icon_caption(0xE20C, t.t("updates.download")), "tool_download")) {
                (void)ctx_->open_url(page);
                close = true;
            }
            ImGui::SameLine();
            if (ImGui::Button(ui::label_id(t.t("common.close"), "tool_close").c_str())) close = true;
            if (close) ImGui::CloseCurrentPopup();
        }
        if (close || modal.closed_by_gesture()) ctx_->missing_tool.reset();
    }
}

// Shows while models.prompt is set. Starting a download does not close it: once job_running() is
// true, the next frame shows the progress in place of the button.
void OvistoApp::model_dialog() {
    offline_models::OfflineModels& models = ctx_->offline;
    if (!models.prompt) return;
    const I18n& t = ctx_->i18n;
    std::optional<offline_models::ModelAction> action;
    bool close = false;
    ui::Modal modal("model_dialog", t.t("offline_model.dialog_title"), true);
    if (modal.visible()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
        ui::text_wrapped(t.t("offline_model.dialog_body"));
        ImGui::PopTextWrapPos();
        space(12.0f);
        if (models.job_running()) {
            action = widgets::offline_model::progress(t, models, theme::current().dark);
        } else {
            action = widgets::offline_model::download_button(t, models, ctx_->model_jobs());
            // Both widgets are drawn in each frame without a job, and an action from the check
            // replaces one from the download button, so at most one is carried out.
            if (auto checked = widgets::offline_model::check_state(
                    t, models, [this](const JobError& e) { return ctx_->error_text(e); }))
                action = checked;
        }
        space(8.0f);
        close = ImGui::Button(ui::label_id(t.t("common.close"), "model_close").c_str());
        if (close) ImGui::CloseCurrentPopup();
    }
    // Applied after the widgets are drawn, so the model state they read does not change halfway
    // through the dialog.
    if (action) ctx_->apply_model_action(*action);
    if (close || modal.closed_by_gesture()) ctx_->close_model_prompt();
}

void OvistoApp::update_dialog() {
    if (!ctx_->updates.prompt) return;
    const I18n& t = ctx_->i18n;
    // This refers into the prompt, which the choices below reset. The link and the model list are
    // therefore copied out while drawing, and `report` must not be read after the switch has
    // begun.
    const updates::UpdateReport& report = *ctx_->updates.prompt;
    enum class Choice { None, Open, UpdateAll, Later, Dismiss };
    Choice choice = Choice::None;
    std::string link;
    std::vector<models::UpdateCheck> update_list;
    ui::Modal modal("update_dialog", t.t("updates.title"), true);
    if (modal.visible()) {
        // An invisible item 520 points wide gives the dialog its width; the sizes at the right are
        // aligned to the same number.
        ImGui::Dummy(ImVec2(520.0f, 0.0f));
        if (report.app) {
            space(12.0f);
            const theme::Palette& p = theme::current();
            ui::Card box(18.0f, 10.0f, p.panel_fill, p.border);
            {
                ui::FontScope strong(ui::Family::Strong, 14.0f);
                ui::text(t.tf("updates.app_available", {{"version", report.app->version}}));
            }
            if (report.app->size) ui::text_weak(files::human_size(t, *report.app->size));
            space(12.0f);
            if (ImGui::Button(
                    ui::label_id(ui::icon_caption(0xE20C, t.t("updates.download")), "update_download")
                        .c_str())) {
                choice = Choice::Open;
                link = report.app->url;
            }
        }
        std::vector<models::UpdateCheck> offered_models;
        // Models in any other state are left out, so both the heading and the Update all button
        // depend on this filtered list and not on report.models.
        for (const auto& m : report.models)
            if (m.state == models::UpdateCheck::State::Available) offered_models.push_back(m);
        if (!offered_models.empty()) {
            space(12.0f);
            {
                ui::FontScope strong(ui::Family::Strong, 14.0f);
                ui::text(t.t("updates.models_available"));
            }
            for (const models::UpdateCheck& m : offered_models) {
                // Name over code at the left; installed → new size at the right.
                const float top = ImGui::GetCursorPosY();
                ImGui::BeginGroup();
                ui::text(m.name.empty() ? m.code : m.name);
                ui::text_weak(m.code);
                ImGui::EndGroup();
                const float row_height = ImGui::GetCursorPosY() - top;
                std::string sizes;
                if (m.remote_size) {
                    sizes = files::human_size(t, *m.remote_size);
                    // A local size of 0 leaves just the new size, without an arrow from an empty
                    // one.
                    if (m.local_size > 0) sizes = files::human_size(t, m.local_size) + " \u2192 " + sizes;
                }
                if (!sizes.empty()) {
                    const ImVec2 size = ImGui::CalcTextSize(sizes.c_str());
                    const float after = ImGui::GetCursorPosY();
                    // Right-aligns the text at 520 plus the window padding: with a padding of 8, a
                    // text 120 wide starts at 408 and ends at 528. Vertically it is centred on the
                    // two lines at the left.
                    ImGui::SetCursorPos(ImVec2(520.0f - size.x + ImGui::GetStyle().WindowPadding.x,
                                               top + (row_height - size.y) * 0.5f));
                    ui::text_weak(sizes);
                    // Drawing the sizes moved the cursor to a line of its own; this puts it back
                    // below the name and code, so the next row starts at the right height.
                    ImGui::SetCursorPosY(after);
                }
            }
        }
        space(24.0f);
        if (!offered_models.empty()) {
            if (ui::primary_button(t.t("updates.update_all"), "update_all")) {
                choice = Choice::UpdateAll;
                update_list = offered_models;
            }
            ImGui::SameLine();
        }
        if (ImGui::Button(ui::label_id(t.t("common.later"), "update_later").c_str())) choice = Choice::Later;
        ImGui::SameLine();
        if (ImGui::Button(ui::label_id(t.t("updates.dismiss"), "update_dismiss").c_str()))
            choice = Choice::Dismiss;
        if (choice == Choice::UpdateAll || choice == Choice::Later || choice == Choice::Dismiss)
            ImGui::CloseCurrentPopup();
    }
    // Escape or a click outside postpones the updates, as Later does, and does not dismiss them. A
    // button pressed in the same frame goes first.
    if (choice == Choice::None && modal.closed_by_gesture()) choice = Choice::Later;
    switch (choice) {
        case Choice::None:
            break;
        case Choice::Open:
            (void)ctx_->open_url(link);  // the dialog stays until answered
            break;
        case Choice::UpdateAll:
            ctx_->updates.prompt.reset();
            // The prompt is already gone here, which is why the call uses the copied list.
            ctx_->update_models(update_list);
            ctx_->navigate(Route::Models, {});
            break;
        case Choice::Later:
            ctx_->updates.prompt.reset();
            break;
        case Choice::Dismiss:
            ctx_->dismiss_updates();
            break;
    }
}

void OvistoApp::handle_drops() {
    const auto& dropped = ui::host().dropped;
    if (dropped.empty()) return;
    // The first file's kind is found once: for the screen that keeps it or the one it goes to.
    const document::kind::DocumentKind kind = document::kind::DocumentKind::detect(dropped.front());
    // Two outcomes: the current screen takes all dropped files through a pending request, or the
    // first file alone is opened as a document and the rest are left.
    if (route::keeps_drop(current_route, dropped.front(), kind)) {
        // The detected kind belongs to the first file, so it is passed on just when that is the
        // sole one; carry_out_navigation then uses open_detected and need not detect it again.
        ctx_->pending = NavRequest{dropped, std::nullopt, current_route,
                                   dropped.size() == 1 ? std::optional(kind) : std::nullopt};
    } else {
        ctx_->open_document(dropped.front(), kind);
    }
}

// Loops because opening files or applying an intent may itself ask for another navigation. A
// screen that kept answering a request with a new one would hold the frame here.
void OvistoApp::carry_out_navigation() {
    while (ctx_->pending) {
        // The request is moved out and the slot cleared before any screen is called, so a request
        // made during the call is kept for the next round and not wiped.
        NavRequest request = std::move(*ctx_->pending);
        ctx_->pending.reset();
        show_route(request.route);
        // A plain change of route needs no screen yet; central() creates it when it is drawn.
        if (request.files.empty() && !request.intent) continue;
        screens::Screen* screen = screen_of(request.route);
        if (screen == nullptr) continue;
        // The intent comes before the files, so the screen is already set up when they arrive.
        if (request.intent) screen->apply_intent(std::move(*request.intent));
        if (request.kind && request.files.size() == 1)
            screen->open_detected(std::move(request.files.front()), *request.kind, *ctx_);
        else if (!request.files.empty())
            screen->open_files(std::move(request.files), *ctx_);
    }
}

void OvistoApp::show_toasts() { widgets::toast::show(ctx_->toasts); }

// --- the frame

void OvistoApp::draw_font_atlas() {
    // Runs the atlas in two stages over many frames: one job draws the remaining glyphs, then a
    // second writes the finished bake to disk. The first lines also clear away the write job
    // started by the constructor.
    if (atlas_keep_) {
        atlas_keep_->poll();
        if (atlas_keep_->completed) atlas_keep_.reset();
    }
    // Waits until the first frames are out and starts a single job: atlas_job_ bars a second one
    // while it runs, and atlas_glyphs_ is reset at its end. The job holds its own copy of the
    // glyph handle.
    if (atlas_glyphs_ && !atlas_job_ && frames_ >= kFramesBeforeStartChecks) {
        atlas_job_.emplace(ctx_->jobs->spawn([glyphs = atlas_glyphs_](JobContext&) -> Result<std::vector<unsigned char>> {
            // Only what no other thread wants: the frames draw what they show themselves.
            const sched_param idle{};
            (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
            return glyphs->draw_all();
        }));
    }
    if (!atlas_job_) return;
    atlas_job_->poll();
    if (!atlas_job_->completed) return;
    std::string bake;
    // The drawn glyphs are put into ImGui's atlas here, on the thread that draws the frames, and
    // not in the job. If the job failed or gave no result, `bake` stays empty and nothing is
    // written.
    if (std::optional<JobResult<std::vector<unsigned char>>> drawn = atlas_job_->take_result(); drawn && *drawn)
        bake = ui::finish_glyphs(*ImGui::GetIO().Fonts, *atlas_glyphs_, std::move(**drawn));
    atlas_job_.reset();
    // Dropped after finish_glyphs has used it. While it is set and no job exists, the condition
    // above would start the drawing again.
    atlas_glyphs_.reset();
    keep_font_atlas(std::move(bake));
}

// The path is copied and the bake moved into the job, so the write depends on no member of this
// object. draw_font_atlas later polls the job and discards it, whatever its outcome.
void OvistoApp::keep_font_atlas(std::string bake) {
    if (bake.empty() || !ctx_->jobs) return;
    atlas_keep_.emplace(ctx_->jobs->spawn([atlas_file = atlas_file_, bake = std::move(bake)](JobContext&) -> Status {
        return ui::keep_atlas(atlas_file, bake);
    }));
}

// One frame. Work that must not wait comes first, then a possible early return for a required
// update, then panels, dialogs, navigation and toasts; keep that order when adding a step.
void OvistoApp::update() {
    ui::Host& host = ui::host();
    // Compared each frame, so any code can switch the mode by changing ctx_->ui.dark_mode, and the
    // theme is rebuilt only when it differs.
    if (applied_theme != ctx_->ui.dark_mode) {
        theme::apply(ctx_->ui.dark_mode);
        applied_theme = ctx_->ui.dark_mode;
    }
    ctx_->window_focused = host.window_focused;
    if (ctx_->crash) {
        ctx_->crash->note_screen(route::key(current_route));
        ctx_->crash->note_state(i18n::locale_code(ctx_->i18n.locale), ctx_->settings.offline.enabled);
    }
    ctx_->tick_activity(host.window_focused, host.any_input);
    // What the start holds back (the automatic update check, the spelling centre, the offline
    // models) comes once the first two frames (the second settles the first one's layout) have
    // been drawn.
    if (frames_ < kFramesBeforeStartChecks) {
        // The count is raised before draw_font_atlas runs, so the glyph job may start in the very
        // call that reaches the limit, while the held-back work below waits for the next one.
        ++frames_;
    } else if (ctx_->hold_background_centres || update_check_pending_ || offline_prepare_pending_) {
        // All three marks are cleared in this branch, so it runs once per start unless one is set
        // again.
        ctx_->hold_background_centres = false;
        // The device identifier a first start made went to its file unsynced (crash::context).
        if (ctx_->jobs)
            device_id_sync_.emplace(ctx_->jobs->spawn(
                [path = ctx_->paths.device_id()](JobContext&) -> Status { return sync_device_id(path); }));
        if (offline_prepare_pending_) ctx_->prepare_offline();
        offline_prepare_pending_ = false;
        if (update_check_pending_) ctx_->check_updates(false);
        update_check_pending_ = false;
    }
    draw_font_atlas();
    if (device_id_sync_) {
        device_id_sync_->poll();
        if (device_id_sync_->completed) device_id_sync_.reset();
    }
    ctx_->poll_background();

    // While this holds a version, the frame ends early: drops are not handled and the rail,
    // screens and other dialogs are not drawn. The quit guard and the toasts are still run.
    if (auto version = release::required_update(
            kAppVersion, {ctx_->manifest_min_version(), ctx_->heartbeat_min_version()})) {
        bool download = false, quit = false;
        ui::PanelLayout layout;
        layout.central("###update_required", ui::PanelFrame{std::nullopt, std::nullopt, 1.0f, ImVec2(24, 0)},
                       [&] { update_required(*version, download, quit); });
        if (download) ctx_->download_update();
        // Quit is passed on as a close request instead of setting host.quit, so guard_quit can
        // still ask about unsaved work.
        if (quit) host.close_requested = true;
        guard_quit();
        show_toasts();
        return;
    }

    if (ctx_->raise_window) {
        ctx_->raise_window = false;
        host.raise();
    }
    // Before the panels are drawn; a request it leaves in ctx_->pending is picked up by
    // carry_out_navigation at the end of this frame.
    handle_drops();

    const bool is_dark = theme::current().dark;
    const ui::Rgba rail_fill = is_dark ? ui::rgb(13, 15, 19) : ui::rgb(236, 239, 244);
    const ui::Rgba rail_stroke = is_dark ? ui::rgb(42, 47, 57) : ui::rgb(225, 229, 235);
    ui::PanelLayout layout;
    layout.side("###rail", ui::Side::Left, kRailWidth,
                ui::PanelFrame{rail_fill, rail_stroke, 1.0f, ImVec2(0, 0)}, [&] { rail(); });
    layout.side("###header", ui::Side::Top, kHeaderHeight,
                ui::PanelFrame{theme::current().panel_fill, theme::current().border, 1.0f, ImVec2(16, 0)},
                [&] { header(); });
    if (pdfium_banner_visible()) {
        // The offer row is one line; the progress view adds its label, bar and cancel button.
        layout.side("###pdfium_banner", ui::Side::Top, pdfium_job ? 104.0f : 48.0f,
                    ui::PanelFrame{theme::current().panel_fill, theme::current().border, 1.0f, ImVec2(16, 0)},
                    [&] { pdfium_banner(); });
    }
    // The side panel at the right edge, beside the screen, in windows wide enough for it.
    const widgets::side_panel::Placement panel = widgets::side_panel::placement(
        ImGui::GetMainViewport()->WorkSize.x, ctx_->settings, ctx_->ui.panel_collapsed,
        widgets::side_panel::has_content(*ctx_));
    // Breaks a circle: the panel waits for content and an advertisement waits for a slot width, so
    // the width is set here while the panel is still hidden.
    if (!panel.shown && widgets::side_panel::shows_ads(ctx_->settings) &&
        ImGui::GetMainViewport()->WorkSize.x >= ctx_->settings.panel.min_window_width) {
        // No panel until an advertisement is in: the ad centre asks for one of the slot's size.
        ctx_->ad_center.slot_width = widgets::side_panel::ad_slot_width(ctx_->settings);
    }
    if (panel.shown) {
        // The folded strip is narrower than the toolkit's smallest window.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
        layout.side("###side_panel", ui::Side::Right, panel.width,
                    ui::PanelFrame{widgets::side_panel::panel_fill(is_dark),
                                   widgets::side_panel::panel_outline(is_dark), 1.0f, ImVec2(0, 0)},
                    [&] { side_panel(panel.collapsed); });
        ImGui::PopStyleVar();
    }
    layout.central("###central", ui::PanelFrame{std::nullopt, std::nullopt, 1.0f, ImVec2(20, 12)},
                   [&] { central(); });

    // The welcome dialog, when it joins, goes first and holds this one back until answered.
    update_dialog();
    // The dialogs are called in every frame and each returns or skips its body when nothing is set
    // for it, so they need no conditions here.
    model_dialog();
    notice_dialogs();
    login_window();
    interstitial_dialog();
    critical_dialog();
    notification_panel();
    recovery_prompt.show(*ctx_);
    // Comes after the screens and the dialogs, so edits and answers from this frame count before
    // the quit is decided.
    guard_quit();
    // What a language picker asked for in this frame.
    if (auto combo = widgets::take_combo_action()) screen_jobs::apply_combo_action(*ctx_, *combo);
    // Runs once the drawing is over, so a screen is not given files halfway through its own
    // show(). The new route is seen from the next frame on.
    carry_out_navigation();
    // Last, so a toast raised while files were being opened can appear in the same frame.
    show_toasts();
}

}  // namespace ovisto::desktop::app
