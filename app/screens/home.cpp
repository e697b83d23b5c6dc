/*
 * Draws the home page and turns clicks on it into work done through AppCtx. A click on a card,
 * tile or recent row is only remembered while drawing, as a flag, a tile index or an action with
 * its path, and is then handed to perform or choose_and_open. These store a navigation request in
 * ctx.pending, open a document or change the recent list. Fixed tables indexed by enum value
 * supply the text keys, icons and colours. The state held between frames is RecentFacts, a cache
 * of file facts that recent trims to the current list before reading from it.
 */
#include "app/screens/home.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <system_error>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/home_cards.hpp"

namespace ovisto::desktop::screens::home {

namespace fs = std::filesystem;
namespace cards = widgets::home_cards;
using files::FileKind;

// --- the actions

namespace {

// Indexed by the value of QuickAction, so the rows must keep the order of the enumerators: Merge
// has the value 5 and finds its texts in the sixth row. A surplus row does not compile, but a
// forgotten one does, and leaves empty keys and a zero icon at the end of the array. A new action
// needs its enumerator, the count and its row added together.
constexpr std::array<ActionLook, kQuickActionCount> kActions = {{
    {"home.text_translate", "home.text_translate_hint", 0xE4A2, ui::hex(0x2563EB)},
    {"home.action_viewer", "home.action_viewer_hint", 0xE0E6, ui::hex(0x2563EB)},
    {"home.action_translate", "home.action_translate_hint", 0xE23A, ui::hex(0x7C3AED)},
    {"home.action_ocr", "home.action_ocr_hint", 0xEBB6, ui::hex(0x0891B2)},
    {"home.action_convert", "home.action_convert_hint", 0xE0A0, ui::hex(0xEA580C)},
    {"home.action_merge", "home.action_merge_hint", 0xED3E, ui::hex(0x059669)},
    {"home.action_compress", "home.action_compress_hint", 0xE958, ui::hex(0xCA8A04)},
    {"home.action_ask", "home.action_ask_hint", 0xE16E, ui::hex(0xDB2777)},
    {"home.action_write", "home.action_write_hint", 0xE3AC, ui::hex(0x4F46E5)},
}};

// This order is the order on screen, and it also decodes a click: quick_actions builds its tiles
// from this array and looks the clicked index up in it again. Index 2, for example, is Ocr.
constexpr std::array kTiles = {QuickAction::Viewer, QuickAction::Translate, QuickAction::Ocr,
                               QuickAction::Convert, QuickAction::Merge,     QuickAction::Compress,
                               QuickAction::Ask,     QuickAction::Write};

// Indexed by RecentAction. The loop in recent also casts a plain button index to RecentAction, so
// the rows here, the enumerators and the buttons of a row must all stay in one order.
constexpr std::array<RecentButton, kRecentActionCount> kRecentButtons = {{
    {"home.open", 0xE5DE},
    {"home.translate_file", 0xE4A2},
    {"job.show_in_folder", 0xE256},
    {"home.forget", 0xE4F6},
}};

// The tools screen's numbers of its merge and compress tools.
constexpr std::uint8_t kMergeTool = 0;
constexpr std::uint8_t kCompressTool = 6;

constexpr ui::Rgba kWhite = ui::rgb(255, 255, 255);

// Only stores the request, so drawing code can call it and still finish its frame. A request
// already waiting in ctx.pending is overwritten: of two calls in a row, the second one counts.
void go(AppCtx& ctx, Route route, std::optional<Intent> intent = std::nullopt,
        std::vector<fs::path> files = {}) {
    ctx.pending = NavRequest{std::move(files), std::move(intent), route};
}

// The dummy is an item of its own, so ImGui's item spacing is added to the height given here.
void space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// A label in the given family and size, wrapped at the available width.
void label(std::string_view text, ui::Family family, float size, ui::Rgba colour, std::size_t rows = 8,
           float centred_in = 0) {
    // A positive centred_in takes the place of the free width as the wrap width and is passed on
    // for centring. With 0 the text wraps at whatever width is left at the cursor.
    const float width = centred_in > 0 ? centred_in : ImGui::GetContentRegionAvail().x;
    cards::text_item(cards::clamped(text, family, size, colour, width, rows), centred_in);
}

}  // namespace

// The index is not checked, so the value must be one of the named enumerators.
const ActionLook& look_of(QuickAction action) { return kActions[std::size_t(action)]; }

ui::Rgba toward_white(ui::Rgba c, double share) {
    auto ch = [share](std::uint8_t v) {
        // Adding 0.5 before the floor rounds to the nearest step, and the cap keeps the result
        // within a byte. With the default share, (37, 99, 235) becomes (102, 146, 241): for red,
        // 37 × 0.7 + 76.5 + 0.5 is 102.9, cut to 102. Alpha is left as it was.
        return std::uint8_t(std::min(255.0, std::floor(v * (1.0 - share) + 255.0 * share + 0.5)));
    };
    return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

ui::Rgba colour_of(QuickAction action, bool dark) {
    const ui::Rgba light = look_of(action).light;
    return dark ? toward_white(light) : light;
}

std::span<const QuickAction> tile_actions() { return kTiles; }

void perform(QuickAction action, AppCtx& ctx) {
    switch (action) {
        case QuickAction::TextTranslate:
        case QuickAction::Translate:
            go(ctx, Route::TextTranslate);
            break;
        case QuickAction::Viewer:
            choose_and_open(ctx);
            break;
        case QuickAction::Ocr:
            go(ctx, Route::Ocr);
            break;
        case QuickAction::Convert:
            go(ctx, Route::Convert);
            break;
        case QuickAction::Merge:
            go(ctx, Route::Tools, Intent::tool(kMergeTool));
            break;
        case QuickAction::Compress:
            go(ctx, Route::Tools, Intent::tool(kCompressTool));
            break;
        case QuickAction::Ask:
            go(ctx, Route::Ask);
            break;
        case QuickAction::Write:
            go(ctx, Route::Ai);
            break;
    }
}

const RecentButton& button_of(RecentAction action) { return kRecentButtons[std::size_t(action)]; }

bool enabled(RecentAction action, bool exists, std::optional<FileKind> kind) {
    switch (action) {
        case RecentAction::Open:
        case RecentAction::Reveal:
            return exists;
        case RecentAction::Translate:
            // An unknown kind is ruled out before it is dereferenced. Model and dictionary files
            // are known kinds but have nothing to translate here, so their button stays disabled
            // even when the file exists.
            return exists && kind &&
                   (*kind == FileKind::Pdf || *kind == FileKind::Image || *kind == FileKind::Office ||
                    *kind == FileKind::Text);
        case RecentAction::Forget:
            // Needs no file on disk, so an entry whose file has gone can still be taken off the
            // list.
            return true;
    }
    return false;
}

void perform(RecentAction action, const fs::path& path, AppCtx& ctx) {
    switch (action) {
        case RecentAction::Open:
            ctx.open_document(path);
            break;
        case RecentAction::Translate:
            go(ctx, Route::TextTranslate, std::nullopt, {path});
            break;
        case RecentAction::Reveal:
            (void)ctx.reveal_path(path);
            break;
        case RecentAction::Forget:
            // The entry is dropped first and the state persisted afterwards; the other way round,
            // the saved state would still hold the entry.
            ctx.ui.forget(path);
            (void)ctx.persist_ui();
            break;
    }
}

KindLook look_of(std::optional<FileKind> kind, bool dark) {
    // The neutral look is the fallback: it stays for a file without a known kind and for the two
    // kinds whose case only breaks. The dark mode shift comes after the switch, so it applies to
    // the fallback too.
    KindLook look{0xE230, ui::hex(0x64748B)};
    if (kind) {
        switch (*kind) {
            case FileKind::Pdf:
                look = {0xE702, ui::hex(0xDC2626)};
                break;
            case FileKind::Image:
                look = {0xEA24, ui::hex(0x059669)};
                break;
            case FileKind::Office:
                look = {0xEB1E, ui::hex(0x2563EB)};
                break;
            case FileKind::Text:
                look = {0xEB35, ui::hex(0x64748B)};
                break;
            case FileKind::OcrModel:
            case FileKind::Dictionary:
                break;
        }
    }
    if (dark) look.colour = toward_white(look.colour);
    return look;
}

// --- the recent files' details

std::optional<FileFacts> read_facts(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    FileFacts facts;
    // Only a regular file is asked for its size. A folder in the list still counts as existing and
    // keeps the size 0, instead of failing in file_size and being shown as missing.
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) return std::nullopt;
        facts.size = size;
    }
    const fs::file_time_type written = fs::last_write_time(path, ec);
    // An unreadable time is not an error for the whole file: the size is kept, modified stays
    // empty, and file_meta then leaves out the age.
    if (!ec)
        facts.modified = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written));
    return facts;
}

std::string file_meta(const i18n::I18n& tr, const FileFacts& facts, std::chrono::system_clock::time_point now) {
    std::string out = files::human_size(tr, facts.size);
    // A time in the future can come from a clock that was set back or from another machine.
    // Leaving here also keeps the difference below from being negative, which the cast to an
    // unsigned type would turn into a huge age.
    if (!facts.modified || *facts.modified > now) return out;
    // Whole seconds, cut and not rounded: a file written 90.9 seconds ago counts as 90.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *facts.modified).count();
    out += " \u00b7 ";
    out += cards::Age::of(std::uint64_t(seconds)).text(tr);
    return out;
}

RecentFacts::RecentFacts(Reader reader, Now now) : reader_(std::move(reader)), now_(std::move(now)) {}

const std::optional<FileFacts>& RecentFacts::of(const fs::path& path) {
    // Taken before the read, so the time a slow read takes counts towards the age of the entry.
    // With the default steady clock, a change of the system time neither expires an entry early
    // nor keeps it too long.
    const Clock::time_point now = now_();
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        it = entries_.emplace(path, Entry{reader_(path), now}).first;
    } else if (now - it->second.read >= kMaxAge) {
        // An entry read at 10.0 s is still used at 10.9 s and replaced at 11.0 s. A failed read is
        // cached just the same, so a missing file is also looked up at most once per interval.
        it->second = Entry{reader_(path), now};
    }
    // The reference points into the map. Adding other paths leaves it valid, but a later read of
    // the same path overwrites what it shows, and keep_only may erase it.
    return it->second.facts;
}

void RecentFacts::keep_only(std::span<const fs::path> listed) {
    std::erase_if(entries_, [&](const auto& entry) {
        return std::find(listed.begin(), listed.end(), entry.first) == listed.end();
    });
}

// --- the screen

void HomeScreen::show(AppCtx& ctx) {
    widgets::page("###home", [&] {
        header(ctx);
        space(12.0f);
        hero(ctx);
        space(24.0f);
        quick_actions(ctx);
        space(12.0f);
        recent(ctx);
    });
}

void HomeScreen::header(AppCtx& ctx) {
    const theme::Palette& p = theme::current();
    label(ctx.i18n.t("home.welcome"), ui::Family::Strong, 26.0f, p.text);
    label(ctx.i18n.t("home.subtitle"), ui::Family::Proportional, 15.0f, p.weak_text);
}

void HomeScreen::hero(AppCtx& ctx) {
    const float w = ImGui::GetContentRegionAvail().x;
    bool open = false;
    bool translate = false;
    float zone_height = 0;
    // Below 640 points the two cards are stacked and the second takes its natural height. From
    // there on they share the row: at 800 points, 788 remain after the gap, split into 472.8 for
    // the file zone and 315.2 for the translation card.
    if (w < 640.0f) {
        open = drop_zone(ctx, w, zone_height);
        space(12.0f);
        translate = text_translate_card(ctx, w, 0.0f);
    } else {
        const float left = 0.6f * (w - 12.0f);
        open = drop_zone(ctx, left, zone_height);
        ImGui::SameLine(0.0f, 12.0f);
        // The zone must be drawn first, because its measured height becomes the minimum height of
        // this card and lines up their bottom edges in the same frame.
        translate = text_translate_card(ctx, (w - 12.0f) - left, zone_height);
    }
    // Acted on only after both cards are drawn, so a click cannot leave the row half laid out.
    if (translate) perform(QuickAction::TextTranslate, ctx);
    if (open) choose_and_open(ctx);
}

bool text_translate_card(AppCtx& ctx, float width, float min_height) {
    const ui::Rgba fill = ui::hex(0x2563EB);
    cards::SurfaceStyle style{fill, toward_white(fill, 0.1), {}, {}, {24, 24, 28, 28}};
    const ActionLook& look = look_of(QuickAction::TextTranslate);
    const cards::SurfaceResponse r = cards::surface("translate_card", width, min_height, style, [&](float inner) {
        cards::badge(ui::utf8(look.icon), kWhite, ui::scaled(kWhite, 46.0f / 255.0f), 44.0f);
        space(6.0f);
        label(ctx.i18n.t(look.title_key), ui::Family::Strong, 19.0f, kWhite, 2);
        label(ctx.i18n.t(look.hint_key), ui::Family::Proportional, 15.0f, ui::scaled(kWhite, 217.0f / 255.0f));
        space(6.0f);
        label(ui::icon_caption(0xE06C, ctx.i18n.t("home.start")), ui::Family::Strong, 15.0f, kWhite, 1);
        (void)inner;
    });
    return r.clicked;
}

bool drop_zone(AppCtx& ctx, float width, float& height) {
    const bool dark = widgets::dark_style();
    const ui::Rgba a = widgets::accent(dark);
    // The window system tells nothing of files dragged over the window before they are
    // dropped, so the zone keeps its resting fill.
    cards::SurfaceStyle style{ui::scaled(a, 0.05f), ui::scaled(a, 0.09f), {1.5f, ui::scaled(a, 0.4f)}, {1.5f, a},
                              {24, 24, 28, 28}};
    const theme::Palette& p = theme::current();
    bool button = false;
    const cards::SurfaceResponse r = cards::surface("drop_zone", width, 0.0f, style, [&](float inner) {
        // The left edge is kept because each centred item moves the cursor on its own and the next
        // one has to start from the same place. In an inner width of 400, the 56-point badge
        // starts 172 points in.
        const float x0 = ImGui::GetCursorPosX();
        ImGui::SetCursorPosX(x0 + std::floor((inner - 56.0f) * 0.5f));
        cards::badge(ui::utf8(0xE61E), a, ui::scaled(a, 0.14f), 56.0f);
        space(6.0f);
        ImGui::SetCursorPosX(x0);
        label(ctx.i18n.t("home.drop_title"), ui::Family::Strong, 19.0f, p.text, 3, inner);
        ImGui::SetCursorPosX(x0);
        label(ctx.i18n.t("home.drop_formats"), ui::Family::Proportional, 15.0f, p.weak_text, 6, inner);
        space(6.0f);
        const std::string caption = ui::icon_caption(0xE256, ctx.i18n.t("home.open_file"));
        ImGui::PushFont(ui::font(ui::Family::Strong, 15.0f));
        // The width is needed before the button is drawn, so the caption is measured in the strong
        // font first. A caption of 90 with 8 points of padding on each side gives 106, which is
        // raised to the minimum of 120.
        const float button_width =
            std::max(120.0f, ImGui::CalcTextSize(caption.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f);
        ImGui::PopFont();
        ImGui::SetCursorPosX(x0 + std::floor((inner - button_width) * 0.5f));
        button = ui::primary_button(caption, "open_file");
    });
    // The drawn height goes back to hero, which uses it for the neighbouring card.
    height = r.max.y - r.min.y;
    // Button and surface are merged into one answer, so a click seen by both still opens a single
    // dialog.
    return button || r.clicked;
}

void choose_and_open(AppCtx& ctx) {
    const platform::FileDialog dialog = widgets::documents_dialog(platform::FileDialog{}, ctx.i18n);
    const platform::ChooserResult chosen = widgets::choose(dialog);
    // An outcome that is neither a choice nor a failure, such as a closed dialog, ends here
    // without a message.
    if (chosen)
        ctx.open_document(chosen.path);
    else if (chosen.outcome == platform::ChooserResult::Outcome::Failed)
        ctx.notify(Toast::Kind::Error, "files.chooser_failed");
}

void HomeScreen::quick_actions(AppCtx& ctx) {
    const theme::Palette& p = theme::current();
    label(ctx.i18n.t("home.quick_actions"), ui::Family::Strong, 16.0f, p.text, 1);
    std::vector<cards::Tile> tiles;
    tiles.reserve(kTiles.size());
    for (QuickAction action : kTiles) {
        const ActionLook& look = look_of(action);
        tiles.push_back({ui::utf8(look.icon), std::string(ctx.i18n.t(look.title_key)),
                         std::string(ctx.i18n.t(look.hint_key)), colour_of(action, p.dark)});
    }
    if (auto clicked = cards::tile_grid("tiles", tiles)) perform(kTiles[*clicked], ctx);
}

void HomeScreen::recent(AppCtx& ctx) {
    const theme::Palette& p = theme::current();
    const i18n::I18n& tr = ctx.i18n;
    // The header row: the title, and "Clear list" at its right end.
    const float row_top = ImGui::GetCursorPosY();
    label(tr.t("home.recent"), ui::Family::Strong, 16.0f, p.text, 1);
    if (!ctx.ui.recent.empty()) {
        const std::string_view text = tr.t("home.clear_recent");
        theme::StyleScope small(theme::TextStyle::Small);
        const float width =
            ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
        // The cursor is saved below the title, moved back up to the title's row for the button,
        // and restored afterwards. Without that, the list would start beside the button. With 600
        // points free and a button of 80, the button starts 520 points in.
        const ImVec2 after = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(after.x + ImGui::GetContentRegionAvail().x - width, row_top));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(p.weak_text));
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        const bool clear = ImGui::SmallButton(ui::label_id(text, "clear_recent").c_str());
        ImGui::PopStyleColor(2);
        ImGui::SetCursorPos(after);
        if (clear) {
            ctx.ui.recent.clear();
            (void)ctx.persist_ui();
        }
    }
    // Runs after the clear button and before the first lookup, so a list cleared in this frame
    // drops its facts at once and no reference into the cache is held while entries are erased.
    facts_.keep_only(ctx.ui.recent);

    if (ctx.ui.recent.empty()) {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        const float inner = ImGui::GetContentRegionAvail().x;
        label(ui::utf8(0xE1A0), ui::Family::Proportional, 26.0f, p.weak_text, 1, inner);
        label(tr.t("home.recent_empty"), ui::Family::Proportional, 15.0f, p.weak_text, 3, inner);
        return;
    }

    // One time for the whole list, so the ages of all rows are measured against the same moment.
    const auto now = std::chrono::system_clock::now();
    std::array<std::string, kRecentActionCount> tooltips;
    for (std::size_t i = 0; i < kRecentActionCount; ++i)
        tooltips[i] = std::string(tr.t(kRecentButtons[i].tooltip_key));
    std::optional<std::pair<RecentAction, fs::path>> chosen;
    {
        ui::Card card(6.0f, 10.0f, p.window_fill, p.border);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
        for (std::size_t i = 0; i < ctx.ui.recent.size(); ++i) {
            const fs::path& path = ctx.ui.recent[i];
            const std::optional<FileFacts>& facts = facts_.of(path);
            const bool exists = facts.has_value();
            const std::optional<FileKind> kind = files::kind_of(path);
            const KindLook look = look_of(kind, p.dark);
            cards::ListRow row{ui::utf8(look.icon),
                               files::file_name(path),
                               path.has_parent_path() ? path.parent_path().string() : std::string(),
                               exists ? file_meta(tr, *facts, now) : std::string(tr.t("home.missing")),
                               look.colour,
                               exists};
            std::array<cards::RowButton, kRecentActionCount> buttons;
            for (std::size_t b = 0; b < kRecentActionCount; ++b)
                buttons[b] = {ui::utf8(kRecentButtons[b].icon), tooltips[b],
                              enabled(RecentAction(b), exists, kind)};
            // Each row passes the same name to list_row, so the index has to keep their ImGui IDs
            // apart.
            ImGui::PushID(int(i));
            const cards::RowOutcome outcome = cards::list_row("recent_row", row, buttons);
            ImGui::PopID();
            // An enabled button wins over the click on the row that contains it. A plain click
            // opens the file, and does nothing when the file is missing.
            if (outcome.button && buttons[*outcome.button].enabled)
                chosen.emplace(RecentAction(*outcome.button), path);
            else if (outcome.clicked && exists)
                chosen.emplace(RecentAction::Open, path);
        }
        ImGui::PopStyleVar();
    }
    // After the list: the path was copied out, so Forget is safe while the list changes.
    if (chosen) perform(chosen->first, chosen->second, ctx);
}

}  // namespace ovisto::desktop::screens::home
