/*
 * Draws what surrounds the document in the editor screen: toolbar, side panels, status bar,
 * prompts and the empty state. Clicks either call the screen's own operations, such as save and
 * request, or change view settings on the open editor. The status bar and the slides bar instead
 * return choices for their caller to carry out. Toolbar buttons record their rectangles in
 * tool_rects, which toolbar clears before it draws. wrap_row and actions_labeled steer the layout
 * of shared helpers, so the code that sets them also puts them back.
 */
#include "app/screens/editor/editor_screen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include <imgui.h>

#include "app/centres/spell.hpp"
#include "app/screens/editor/chrome_bits.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/viewer/chrome.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/job_view.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "core/document/formats.hpp"

namespace ovisto::desktop::screens::editor {

namespace fs = std::filesystem;
namespace shortcuts = desktop::editor::shortcuts;

namespace {

const ImVec2 kTool{34, 34};
constexpr float kGlyph = 18.0f;

std::string glyph(char32_t code) { return ui::utf8(code); }

std::string with_icon(char32_t code, std::string_view text) { return glyph(code) + "  " + std::string(text); }

// A tooltip with the screen shortcut of the action in parentheses.
std::string tip_with(const I18n& i18n, std::string_view key, shortcuts::ScreenAction action) {
    std::string out = tr(i18n, key);
    // An action without a shortcut keeps the plain text. With one that formats as Ctrl+F, "Find"
    // becomes "Find (Ctrl+F)".
    if (auto combo = shortcuts::screen_shortcut(action)) out += " (" + shortcuts::format(*combo) + ")";
    return out;
}

using Places = std::map<std::string, std::array<float, 4>, std::less<>>;

// The last item's rectangle under `id`.
void place(Places& places, std::string_view id) {
    // Reads ImGui's last item, so it must run before another item is drawn. The order is left,
    // top, right, bottom in screen coordinates, and a repeated id overwrites the earlier entry.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    places[std::string(id)] = {min.x, min.y, max.x, max.y};
}

// The rectangle is recorded for a disabled button too, and a disabled button does not report a
// click.
bool tool(Places& places, std::string_view id, char32_t icon, const std::string& tip, bool selected, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = widgets::sized_tool_button(id, glyph(icon), tip, kTool, kGlyph, selected);
    ImGui::EndDisabled();
    place(places, id);
    return clicked && enabled;
}

// The width of a button of the current font showing `text`.
float button_width(const std::string& text) {
    // CalcTextSize counts the whole string here, including an "###id" suffix, so pass only the
    // visible caption. A text 80 wide with a padding of 8 gives 96.
    return ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

std::string translate_text(const I18n& i18n) { return with_icon(0xE4A2, tr(i18n, "viewer.action_translate")); }

// The 9 × 24 slot with a centred vertical line.
void vertical_separator(bool wrap = false) {
    ImGui::SameLine();
    // After SameLine the cursor stands where the slot would begin, so this tests whether its 9
    // pixels still fit before the right edge.
    if (wrap && ImGui::GetCursorPosX() + 9 > ImGui::GetWindowContentRegionMax().x) ImGui::NewLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Centres the line on the row's frame height: a frame of 34 moves it down by (34 - 24) / 2 =
    // 5. A frame of 24 or less leaves it at the top.
    const float height = 24.0f, top = at.y + (ImGui::GetFrameHeight() > height ? (ImGui::GetFrameHeight() - height) / 2 : 0);
    ImGui::Dummy(ImVec2(9, height));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4.5f, top), ImVec2(at.x + 4.5f, top + height),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::SameLine();
}

std::string zoom_label(float zoom) { return desktop::viewer::zoom_text(zoom); }

const char* line_ending_text(document::text::LineEnding e) {
    switch (e) {
        case document::text::LineEnding::CrLf: return "CRLF";
        case document::text::LineEnding::Cr: return "CR";
        case document::text::LineEnding::Lf: break;
    }
    return "LF";
}

}  // namespace

// --- encodings

const std::vector<std::string_view>& menu_encodings() {
    // Built on the first call and kept. The views point at string literals, so they stay valid for
    // the whole run.
    static const std::vector<std::string_view> list = {"UTF-8",      "UTF-16LE", "UTF-16BE", "windows-1251", "KOI8-R",
                                                       "IBM866",     "windows-1252", "ISO-8859-5", "KOI8-U", "windows-1254"};
    return list;
}

std::string encoding_button_text(const document::text::TextEncoding& encoding) {
    // For example, a label of "UTF-8" with Windows line endings gives "UTF-8 · CRLF".
    return document::text::label(encoding) + " \u00B7 " + line_ending_text(encoding.line_ending);
}

std::optional<std::string> encoding_menu(const I18n& i18n, document::text::TextEncoding& current) {
    // The two lists offer the same encodings but act differently. A choice in the first is only
    // returned, because the file must be read again; a choice in the second goes straight into
    // current and counts at the next save.
    std::optional<std::string> reopen;
    ImGui::TextDisabled("%s", tr(i18n, "office_editor.reopen_with").c_str());
    for (std::string_view e : menu_encodings()) {
        // ImGui takes the ID from the part after "###", so the same encoding can stand in both
        // lists without a clash.
        const std::string label = document::text::encoding_label(e) + "###reopen-" + std::string(e);
        if (ImGui::MenuItem(label.c_str())) reopen = std::string(e);
    }
    ImGui::Separator();
    ImGui::TextDisabled("%s", tr(i18n, "office_editor.save_with").c_str());
    for (std::string_view e : menu_encodings()) {
        const std::string label = document::text::encoding_label(e) + "###save-" + std::string(e);
        if (ImGui::MenuItem(label.c_str(), nullptr, current.encoding == e)) {
            current.encoding = std::string(e);
            // Picking an encoding clears the byte order mark, even when it is the current one
            // picked again. The checkbox below can switch it back on.
            current.bom = false;
        }
    }
    const std::string bom = tr(i18n, "office_editor.bom") + "###bom";
    ui::checkbox(bom.c_str(), &current.bom);
    return reopen;
}

// --- toolbar

void EditorScreen::next_item(float width) {
    ImGui::SameLine();
    // width must be that of the item drawn next. With the right edge at 800 and an item of 34, a
    // cursor at 760 stays on the row (794), and one at 780 moves to a new row (814). Rows drawn
    // without wrap_row do not break.
    if (wrap_row && ImGui::GetCursorPosX() + width > ImGui::GetWindowContentRegionMax().x) ImGui::NewLine();
}

void EditorScreen::find_button(AppCtx& ctx) {
    // The button lights up while the find bar is open, but a click does not close it: show_find is
    // called either way.
    if (tool(tool_rects, "find", 0xE30C, tip_with(ctx.i18n, "editor.find", shortcuts::ScreenAction::Find), find.open))
        find.show_find();
}

void EditorScreen::file_controls(AppCtx& ctx) {
    const I18n& i18n = ctx.i18n;
    if (tool(tool_rects, "home", 0xE2C2, tr(i18n, "office_editor.home"), false)) request(Request::close(), ctx);
    next_item(kTool.x);
    if (tool(tool_rects, "open", 0xE256, tr(i18n, "viewer.open"), false)) request(Request::browse(), ctx);
    next_item(kTool.x);
    // Unsaved changes light up the save button. Saving, saving under another name and exporting
    // are disabled while a save runs; printing waits only for the previous print job.
    if (tool(tool_rects, "save", 0xE248, tr(i18n, "office_editor.save"), dirty(), !saving())) save(ctx);
    next_item(kTool.x);
    if (tool(tool_rects, "save-as", 0xEAF4, tr(i18n, "office_editor.save_as"), false, !saving())) save_as(ctx);
    if (body.rich) {
        next_item(kTool.x);
        if (tool(tool_rects, "export-pdf", 0xE702, tr(i18n, "office_editor.export_pdf"), false, !saving())) export_pdf(ctx);
    }
    next_item(kTool.x);
    if (tool(tool_rects, "print", 0xE3DC, tip_with(i18n, "office_editor.print", shortcuts::ScreenAction::Print), false, !print_job))
        print(ctx);
    if (save_job || print_job) {
        next_item(ImGui::GetFontSize());
        bits::spinner();
    }
}

bool EditorScreen::file_translatable() const {
    if (!path || !origin) return false;
    // sub_kind is compared only for an imported file. An import from any other format than Doc is
    // not translatable as a file, and toggle_translate then sends its text instead.
    const bool from_word = origin->kind == Origin::Kind::Native ||
                           (origin->kind == Origin::Kind::Imported &&
                            origin->sub_kind == static_cast<std::uint8_t>(document::kind::LegacyFormat::Doc));
    return from_word && doc_translate::supports(*path);
}

void EditorScreen::toggle_translate(AppCtx& ctx) {
    // One button has three outcomes: an open panel closes, a translatable file opens a panel
    // beside the document, and anything else with an editor sends its plain text to the text
    // translation screen. Without an editor nothing happens.
    if (translate) {
        translate.reset();
        return;
    }
    if (file_translatable()) {
        // The file's kind was found when it opened: an imported one came from the old format.
        const bool legacy = origin->kind == Origin::Kind::Imported;
        translate = std::make_unique<widgets::DocTranslatePanel>(widgets::DocTranslatePanel::create(*path, legacy, ctx));
        return;
    }
    // Only leaves a navigation request in the context; the text travels with it, and this screen
    // opens nothing itself.
    if (const desktop::editor::EditorBody* e = body.editor())
        ctx.pending = NavRequest{{}, Intent{Intent::Kind::Text, e->plain_text(), 0}, Route::TextTranslate};
}

void EditorScreen::body_with_panel(desktop::editor::EditorBody& editor, float height, AppCtx& ctx) {
    // The panel widths are settled before anything is drawn, because the document comes first and
    // gets what the panels and grips leave. What the panels report is acted on after the loop, so
    // no panel is destroyed and no text inserted while they are still being drawn.
    const float width = ImGui::GetContentRegionAvail().x;
    // The open side panels, left to right: translation, then the assistant. Each keeps at
    // least 96 px; the document keeps 120 px when there is room for it.
    struct Side {
        const char* id;
        // Points at the screen's own member, so clamping and dragging outlast the frame. The
        // address also tells the loop below which panel it is drawing.
        float* width;
    };
    std::vector<Side> sides;
    if (translate) sides.push_back({"translate", &translate_width});
    if (assist) sides.push_back({"assist", &assist_width});
    std::vector<float> shown;
    float right = 0;
    for (const Side& side : sides) {
        // With 1000 px and two panels each may take up to (1000 - 120) / 2 = 440. With 200 px the
        // sum gives 40, and the outer max lifts it to 96; without that the clamp's upper bound
        // would fall below its lower one, which std::clamp does not allow.
        const float share = std::max(96.0f, (width - 120.0f) / float(sides.size()));
        *side.width = std::clamp(*side.width, 96.0f, share);
        // The drawn width can be smaller than the kept one. At 150 px two panels keep 96 each but
        // are drawn 74.5 wide, and they return to 96 once there is room.
        shown.push_back(std::min(*side.width, std::max(0.0f, (width - 1.0f) / float(sides.size()))));
        right += shown.back();
    }
    // Each panel's grip takes its own strip on the panel's left, over neither neighbour.
    constexpr float kGrip = 6.0f;
    right += kGrip * float(sides.size());
    // ImGui reads a child width of zero or less as relative to the space left, so the width stops
    // at 1. EndChild has to be called whatever BeginChild returns.
    if (ImGui::BeginChild("document", ImVec2(std::max(1.0f, width - right), height), false, ImGuiWindowFlags_NoScrollbar))
        editor.ui(ctx.i18n);
    ImGui::EndChild();
    bool translate_open = true;
    std::optional<widgets::assist_panel::AssistApply> applied;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const Side& side = sides[i];
        const std::string id(side.id);
        // A grip on the panel's left edge resizes it.
        ImGui::SameLine(0, 0);
        ImGui::InvisibleButton((id + "-grip").c_str(), ImVec2(kGrip, height));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The grip is on the left edge, so a move to the left, a negative delta, widens the panel:
        // 300 with a delta of -10 becomes 310. The new width is clamped and drawn in the next
        // frame.
        if (ImGui::IsItemActive()) *side.width -= ImGui::GetIO().MouseDelta.x;
        ImGui::SameLine(0, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
        if (ImGui::BeginChild((id + "-side").c_str(), ImVec2(shown[i], height), true,
                              ImGuiWindowFlags_AlwaysUseWindowPadding)) {
            if (side.width == &translate_width) {
                translate_open = translate->ui(ctx, dirty());
            } else {
                // Only the rich editor supplies a selection; for other editors the assistant gets
                // an empty one.
                const std::string selection = body.rich ? body.rich->caret().selected : std::string();
                applied = assist->show(ctx, selection);
            }
        }
        ImGui::EndChild();
        ImGui::PopStyleVar();
    }
    // Closing while a translation runs keeps the panel.
    if (translate && !translate_open && !translate->translate_job) translate.reset();
    if (applied) apply_assist(*applied);
}

std::optional<Request> EditorScreen::slides_bar(AppCtx& ctx) {
    std::optional<Request> out;
    // Gives these buttons an ID scope of their own, so "home" and "open" do not clash with buttons
    // of the same id elsewhere in the window.
    ImGui::PushID("slides-nav");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8.0f);
    if (tool(tool_rects, "home", 0xE2C2, tr(ctx.i18n, "office_editor.home"), false)) out = Request::close();
    ImGui::SameLine();
    if (tool(tool_rects, "open", 0xE256, tr(ctx.i18n, "viewer.open"), false)) out = Request::browse();
    ImGui::PopStyleVar();
    ImGui::PopID();
    return out;
}

float EditorScreen::document_actions_width(const I18n& i18n, bool labeled) const {
    // Measured ahead of drawing so that the group can be set against the right edge; labeled has
    // to match the captions document_actions will use. Buttons of 120 and 100 with a spacing of 8
    // give 228, and while transliteration is set a font size of 16 adds 8 + 16, giving 252.
    const float translate_width = labeled ? button_width(translate_text(i18n)) : button_width(glyph(0xE4A2));
    const float alphabet_width = labeled ? button_width(alphabet_text(i18n)) : button_width(glyph(0xE6EE));
    float width = translate_width + ImGui::GetStyle().ItemSpacing.x + alphabet_width;
    if (transliteration) width += ImGui::GetStyle().ItemSpacing.x + ImGui::GetFontSize();
    return width;
}

void EditorScreen::document_actions(AppCtx& ctx) {
    // The whole document to translation: white (or, on a light accent, dark) text on the accent.
    const desktop::editor::EditorBody* e = body.editor();
    const ui::Rgba fill = widgets::accent(widgets::dark_style());
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(ui::scaled(fill, 0.9f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(ui::scaled(fill, 0.8f)));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(ui::text_on(fill)));
    const std::string caption = actions_labeled ? translate_text(ctx.i18n) : glyph(0xE4A2);
    // The caption switches between text and icon with the room available, while the fixed part
    // after "###" keeps the button's ID the same.
    const bool clicked = ImGui::Button((caption + "###translate").c_str(), ImVec2(0, 34));
    // Popped straight after the button, so the tooltip and the alphabet menu keep the normal
    // colours. The count must match the four pushes above.
    ImGui::PopStyleColor(4);
    place(tool_rects, "translate");
    if (clicked && e) toggle_translate(ctx);
    bits::hover(tr(ctx.i18n, "viewer.action_translate_hint"));
    ImGui::SameLine();
    alphabet_menu(ctx);
}

// Closing destroys the panel together with its state, so opening it again starts with a new one.
void EditorScreen::toggle_assist() {
    if (assist) assist.reset();
    else assist = std::make_unique<widgets::assist_panel::AssistPanel>(::ovisto::assist::EditorKind::Word);
}

void EditorScreen::apply_assist(const widgets::assist_panel::AssistApply& apply) {
    if (!body.rich) return;
    using Kind = widgets::assist_panel::AssistApply::Kind;
    // Replace goes in as inserted text; any other kind is inserted below.
    body.rich->apply(apply.kind == Kind::Replace ? desktop::editor::rich::Command::insert_text(apply.text)
                                                 : desktop::editor::rich::Command::insert_below(apply.text));
}

void EditorScreen::rich_right_group(AppCtx& ctx) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The document actions keep their captions while the group fits after the tabs; on a
    // narrower row they are icons (their captions in the tooltips), so the group stays inside.
    auto width_of = [&](bool labeled) {
        return kTool.x + spacing + kTool.x + spacing + document_actions_width(ctx.i18n, labeled);
    };
    // With the cursor at 500 and the right edge at 1000, a labelled group of 400 ends at 900 and
    // keeps its captions. One of 520 would end at 1020, so icons are used. The extra half pixel
    // absorbs rounding.
    actions_labeled = ImGui::GetCursorPosX() + width_of(true) <= right + 0.5f;
    const float width = width_of(actions_labeled);
    // Moves the group to the right edge, but not back over the tabs when there is less room than
    // it needs.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    if (tool(tool_rects, "assist", 0xE6A2, tr(ctx.i18n, "assist.title"), assist != nullptr)) toggle_assist();
    ImGui::SameLine();
    find_button(ctx);
    ImGui::SameLine();
    document_actions(ctx);
    // document_actions reads this flag. It returns to the labelled form for the simple toolbar
    // row, which does not set it and measures the group without passing one.
    actions_labeled = true;
}

void EditorScreen::toolbar(AppCtx& ctx) {
    // Starts empty on each pass, so a button that is no longer drawn leaves no old rectangle
    // behind.
    tool_rects.clear();
    if (body.rich) {
        // Copied before file_controls runs, because a click there can replace the document.
        const bool in_table = body.rich->caret().in_table;
        file_controls(ctx);
        vertical_separator();
        ribbon.tabs(ctx.i18n, in_table);
        rich_right_group(ctx);
        if (!body.rich) return;  // a click above replaced the document
        ImGui::Separator();
        // Without a spelling service the view keeps its default values, and the ribbon is still
        // drawn.
        desktop::editor::ribbon::SpellView spell;
        if (ctx.spelling) {
            spell.languages = ctx.spelling->languages();
            spell.language = ctx.spelling->current_language();
            spell.status = ctx.spelling->status();
            spell.enabled = ctx.spelling->enabled;
        }
        // The ribbon only reports what was chosen; the actions are applied once it has finished
        // drawing.
        const std::vector<desktop::editor::ribbon::RibbonAction> actions = ribbon.body(ctx.i18n, *body.rich, spell);
        apply_ribbon(actions, ctx);
        return;
    }
    // The simple row wraps where it runs out of width.
    wrap_row = true;
    file_controls(ctx);
    vertical_separator(true);
    if (body.plain) {
        PlainEditor& p = *body.plain;
        if (tool(tool_rects, "wrap", 0xEC96, tr(ctx.i18n, "office_editor.wrap"), p.wrap)) p.wrap = !p.wrap;
        next_item(kTool.x);
        if (tool(tool_rects, "mono", 0xE1BC, tr(ctx.i18n, "office_editor.monospace"), p.monospace)) p.monospace = !p.monospace;
        // The table preview is offered only for text with a known delimiter.
        if (p.delimiter) {
            next_item(kTool.x);
            if (tool(tool_rects, "table", 0xE476, tr(ctx.i18n, "office_editor.table_preview"), p.table_view)) p.table_view = !p.table_view;
        }
    }
    vertical_separator(true);
    next_item(kTool.x);
    find_button(ctx);
    // The editor is fetched here, after the file buttons, whose clicks may have changed the body.
    // Zoom moves by a factor, 1.0 to 1.1 to 1.21, so one step out undoes one step in.
    if (desktop::editor::EditorBody* e = body.editor()) {
        next_item(kTool.x);
        if (tool(tool_rects, "zoom-out", 0xE30E, tr(ctx.i18n, "viewer.zoom_out"), false)) e->set_zoom(e->zoom() / 1.1f);
        next_item(52);
        // The number changes with each zoom step; the part after "###" keeps the button's ID
        // steady.
        const std::string z = zoom_label(e->zoom()) + "###zoom-reset";
        const bool reset = ImGui::Button(z.c_str(), ImVec2(52, 34));
        place(tool_rects, "zoom-reset");
        if (reset) e->set_zoom(1.0f);
        bits::hover(tr(ctx.i18n, "viewer.zoom_reset"));
        next_item(kTool.x);
        if (tool(tool_rects, "zoom-in", 0xE310, tr(ctx.i18n, "viewer.zoom_in"), false)) e->set_zoom(e->zoom() * 1.1f);
    }
    // The document actions at the right edge.
    const float actions = document_actions_width(ctx.i18n);
    // The group moves to a new row as a whole if it does not fit. It is then pushed right: with
    // the edge at 600 and a width of 228 it starts at 372.
    next_item(actions);
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - actions));
    document_actions(ctx);
    // file_controls also serves the rich toolbar, whose row must not wrap, so the flag is on only
    // for this row.
    wrap_row = false;
}

// --- status bar

EditorScreen::StatusOut EditorScreen::status_bar(AppCtx& ctx) {
    // Gathers what the caller has to carry out: reading the file again in another encoding, or
    // showing the word count. The file name and the notes come first for any document; the rich
    // editor then adds its own controls and returns early, and other editors end with a plain
    // statistics label.
    StatusOut out;
    const I18n& i18n = ctx.i18n;
    bits::label(with_icon(0xE23A, path ? files::file_name(*path) : std::string()));
    if (dirty()) {
        ImGui::SameLine();
        bits::colored(tr(i18n, "office_editor.edited"), widgets::accent(widgets::dark_style()));
    }
    if (origin && origin->kind == Origin::Kind::Imported) {
        ImGui::SameLine();
        bits::label(tr(i18n, "office_editor.imported"));
        bits::hover(tr(i18n, "office_editor.imported_hint"));
    }
    if (preserved > 0) {
        ImGui::SameLine();
        bits::label(with_icon(0xE2CE, tr(i18n, "office_editor.preserved")));
        bits::hover(tr(i18n, "office_editor.preserved_hint"));
    }
    if (body.plain) {
        ImGui::SameLine();
        const std::string button = encoding_button_text(body.plain->encoding) + "###encoding";
        if (ImGui::Button(button.c_str())) ImGui::OpenPopup("encoding-menu");
        if (ImGui::BeginPopup("encoding-menu")) {
            out.reopen = encoding_menu(i18n, body.plain->encoding);
            if (out.reopen) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    desktop::editor::EditorBody* e = body.editor();
    if (!e) return out;
    if (e->read_only()) {
        ImGui::SameLine();
        bits::label(with_icon(0xE308, tr(i18n, "office_editor.read_only")));
    }
    const desktop::editor::Stats stats = e->stats();
    const std::string stats_text =
        i18n.tf("office_editor.stats", {{"words", std::to_string(stats.words)}, {"chars", std::to_string(stats.chars)}});
    if (body.rich) {
        RichEditor& r = *body.rich;
        const desktop::editor::rich::CaretInfo caret = r.caret();
        ImGui::SameLine();
        // A document that reports no pages yet still shows a total of 1.
        bits::label(i18n.tf("office_editor.page_of",
                         {{"current", std::to_string(caret.page)}, {"total", std::to_string(std::max<std::size_t>(1, caret.pages))}}));
        ImGui::SameLine();
        if (ImGui::SmallButton((stats_text + "###stats").c_str())) out.word_count = true;
        bits::hover(tr(i18n, "editor.word_count"));
        if (ctx.spelling && ctx.spelling->current()) {
            ImGui::SameLine();
            const std::string code = ctx.spelling->current_language().value_or(std::string());
            // The code stands in for the name when no listed language matches it.
            std::string name = code;
            for (const auto& l : ctx.spelling->languages())
                if (l.code == code) name = l.name;
            if (ImGui::SmallButton((with_icon(0xE606, name) + "###spell").c_str()))
                ribbon.tab = desktop::editor::ribbon::RibbonTab::Review;
            bits::hover(tr(i18n, "office_editor.spell_language"));
        }
        // The view and zoom controls at the right edge.
        const float width = 44 + 22 + 110 + 22 + 9 + 22 * 3 + 8 * 8;
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
        // Web layout takes precedence over a stored fit mode of 2, so exactly one of the three
        // view buttons is lit.
        const bool multi = r.fit_mode == 2 && !r.web_layout;
        auto small_tool = [&](const char* id, char32_t icon, const std::string& tip, bool selected) {
            return widgets::sized_tool_button(id, glyph(icon), tip, ImVec2(22, 22), 14.0f, selected);
        };
        if (small_tool("page-view", 0xE23A, tr(i18n, "office_editor.view_page"), !multi && !r.web_layout)) {
            r.web_layout = false;
            if (multi) r.fit_mode = 0;
        }
        ImGui::SameLine();
        if (small_tool("web-view", 0xE0F4, tr(i18n, "office_editor.view_web"), r.web_layout)) r.web_layout = true;
        ImGui::SameLine();
        if (small_tool("multi-page", 0xE546, tr(i18n, "office_editor.zoom_multi_page"), multi)) {
            r.web_layout = false;
            r.fit_mode = multi ? 0 : 2;
        }
        vertical_separator();
        // A zoom chosen by hand ends the fit mode; otherwise the multi-page button would stay lit
        // beside a zoom it did not set.
        auto zoom_to = [&](float z) {
            r.set_zoom(z);
            r.fit_mode = 0;
        };
        if (small_tool("zoom-out", 0xE32A, tr(i18n, "viewer.zoom_out"), false)) zoom_to(r.zoom() / 1.1f);
        ImGui::SameLine();
        // The slider edits a copy and passes it on only when it was moved, so merely drawing it
        // does not end the fit mode. Its empty format hides the number, which the button at the
        // end shows instead.
        float z = r.zoom();
        ImGui::SetNextItemWidth(110);
        if (ui::outlined([&] { return ImGui::SliderFloat("##zoom", &z, 0.5f, 3.0f, ""); })) zoom_to(z);
        ImGui::SameLine();
        if (small_tool("zoom-in", 0xE3D4, tr(i18n, "viewer.zoom_in"), false)) zoom_to(r.zoom() * 1.1f);
        ImGui::SameLine();
        if (ImGui::Button((zoom_label(r.zoom()) + "###zoom-100").c_str(), ImVec2(44, 0))) zoom_to(1.0f);
        bits::hover(tr(i18n, "viewer.zoom_reset"));
        return out;
    }
    ImGui::SameLine();
    bits::label(stats_text);
    return out;
}

// --- prompts

std::string unsaved_title(const I18n& i18n, std::string_view name) {
    // A document never saved has no name to ask about.
    if (name.empty()) return tr(i18n, "office_editor.unsaved_title_new");
    return i18n.tf("office_editor.unsaved_title", {{"name", std::string(name)}});
}

void EditorScreen::prompt_modal(AppCtx& ctx) {
    if (!prompt) return;
    const I18n& i18n = ctx.i18n;
    // The name the header shows: the sheet and slide editors keep their own (an imported CSV's).
    const std::string name = header_title().value_or(std::string());
    // Asked for again whenever the popup is not open, so a prompt without an answer cannot
    // disappear from view.
    if (!ImGui::IsPopupOpen("prompt")) ImGui::OpenPopup("prompt");
    std::optional<PromptChoice> choice;
    bool open = true;
    if (ImGui::BeginPopupModal("prompt", &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
        std::string title, message, primary, secondary;
        switch (prompt->kind) {
            case Prompt::Kind::Unsaved:
                title = unsaved_title(i18n, name);
                message = tr(i18n, "office_editor.unsaved_hint");
                primary = tr(i18n, "office_editor.save");
                secondary = tr(i18n, "office_editor.discard");
                break;
            case Prompt::Kind::Lossy:
                title = tr(i18n, "office_editor.lossy_title");
                message = i18n.tf("office_editor.lossy_hint", {{"format", std::string(extension_of(prompt->format))}});
                primary = tr(i18n, "office_editor.save_anyway");
                secondary = tr(i18n, "office_editor.save_as");
                break;
            case Prompt::Kind::Unmappable:
                title = tr(i18n, "office_editor.unmappable_title");
                message = i18n.tf("office_editor.unmappable_hint", {{"count", std::to_string(prompt->count)}});
                primary = tr(i18n, "office_editor.save_utf8");
                break;
        }
        // The window sizes itself to its content, so this empty item gives it a width of at least
        // 440 for the wrapped text.
        ImGui::Dummy(ImVec2(440, 0));
        {
            ui::FontScope strong(ui::Family::Strong, 20.0f);
            bits::wrapped(title);
        }
        bits::wrapped(message);
        ImGui::Dummy(ImVec2(0, 12));
        // The choices must come in the order of the captions. The second is read only when there
        // is a secondary caption, so a kind that sets one above needs at least two choices.
        const std::vector<PromptChoice> offered = choices_of(prompt->kind);
        if (bits::primary(primary, "prompt-primary")) choice = offered[0];
        if (!secondary.empty()) {
            ImGui::SameLine();
            if (ImGui::Button((secondary + "###prompt-secondary").c_str())) choice = offered[1];
        }
        ImGui::SameLine();
        if (ImGui::Button((tr(i18n, "common.cancel") + "###prompt-cancel").c_str())) choice = PromptChoice::Cancel;
        // Escape counts only when no button was clicked in the same frame, so it does not override
        // a choice.
        if (!choice && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) choice = PromptChoice::Cancel;
        if (choice) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Closing the popup through its open flag counts as Cancel, so the prompt still gets an
    // answer.
    if (!open && !choice) choice = PromptChoice::Cancel;
    if (!choice) return;
    // Moving the value out leaves the optional set, hence the reset. It comes before answer so
    // that a further prompt set there would not be wiped out.
    const Prompt taken = std::move(*prompt);
    prompt.reset();
    answer(taken, *choice, ctx);
}

// --- empty state

void EditorScreen::empty_state(AppCtx& ctx) {
    static constexpr files::FileKind kinds[] = {files::FileKind::Pdf, files::FileKind::Office, files::FileKind::Text,
                                                files::FileKind::Image};
    // At most six recent files of these kinds are offered. The list holds pointers, not copies of
    // the paths.
    const std::vector<const fs::path*> recent = files::recent_of(ctx.ui.recent, kinds, 6);
    const std::string icon = glyph(0xEB1E), title = tr(ctx.i18n, "office_editor.empty_title"),
                      hint = tr(ctx.i18n, "office_editor.empty_hint"), open_text = tr(ctx.i18n, "viewer.open"),
                      recent_text = tr(ctx.i18n, "viewer.recent");
    const desktop::viewer::EmptyCardText text{icon, title, hint, open_text, recent_text};
    std::optional<desktop::viewer::EmptyPick> pick;
    ImGui::BeginChild("###editor_empty", ImVec2(0, 0), false);
    // The callback adds the loading part to the card: nothing without a load job, otherwise the
    // file's name and its progress. The user's pick is only stored here and turned into a request
    // after the child window has ended.
    pick = desktop::viewer::empty_card(ctx.i18n, text, recent, [&] {
        if (!load_job) return;
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            bits::label(path ? files::file_name(*path) : std::string());
        }
        widgets::job_view::progress_labeled(ctx.i18n, load_job->handle, std::nullopt);
        ImGui::Dummy(ImVec2(0, 12));
    });
    ImGui::EndChild();
    if (!pick) return;
    if (std::holds_alternative<desktop::viewer::EmptyPick::Browse>(pick->value)) request(Request::browse(), ctx);
    else request(Request::open(std::get<desktop::viewer::EmptyPick::Recent>(pick->value).path), ctx);
}

}  // namespace ovisto::desktop::screens::editor
