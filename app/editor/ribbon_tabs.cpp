// The Insert, Layout, Review, View and Table tabs.
//
//   --- states   insert_scope, the Review texts, the zoom steps
//   --- insert   insert_group
//   --- layout   layout_group
//   --- review   review_group
//   --- view     view_group
//   --- table    table_group
#include "app/editor/ribbon_tabs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <imgui_internal.h>

#include "app/editor/dialogs.hpp"
#include "app/editor/ribbon_content.hpp"
#include "app/editor/ribbon_insert.hpp"
#include "app/editor/ribbon_menus.hpp"
#include "app/editor/shortcuts.hpp"
#include "app/editor/ui_pieces.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::editor::ribbon {

using rich::Command;
using Tag = rich::Command::Tag;
using SpellCode = desktop::spell::SpellStatus::Code;

// --- states

InsertScope insert_scope(const std::optional<story::StoryId>& story) {
    if (!story) return {};
    // The body gives {true, true}, a note gives {false, false}, and any other story gives {false,
    // true}.
    return {story->is(story::StoryId::Tag::Body), !story->is(story::StoryId::Tag::Note)};
}

std::string percent_text(float progress) {
    char buffer[32];
    const float percent = progress * 100.0f;
    // The result is not rounded to whole percents: 0.125 gives "12.5". This overload picks the
    // shorter of plain and exponent form, so a very small value may come out with an exponent. 32
    // characters hold any float written this way.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, percent);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string spell_status_text(const I18n& i18n, const desktop::spell::SpellStatus& status) {
    switch (status.code) {
        case SpellCode::Off:
            return std::string(i18n.t("editor.spell_off"));
        case SpellCode::Downloading: {
            const std::string percent = percent_text(status.fraction);
            return i18n.tf("editor.spell_downloading", {{"percent", percent}});
        }
        case SpellCode::Loading:
            return std::string(i18n.t("spell.loading"));
        case SpellCode::Ready:
            return std::string(i18n.t("editor.spell_ready"));
        case SpellCode::Missing:
        // Both codes share the text after the switch, which also covers a value outside the
        // enumeration.
        case SpellCode::Unavailable:
            break;
    }
    return std::string(i18n.t("editor.spell_missing"));
}

std::string spell_entry_text(const I18n& i18n, const desktop::spell::SpellLanguage& language) {
    if (language.installed) return language.name;
    return i18n.tf("editor.spell_not_installed", {{"language", language.name}});
}

std::string spell_combo_text(const I18n& i18n, const SpellView& spell) {
    if (spell.language) {
        for (const desktop::spell::SpellLanguage& each : spell.languages) {
            // Matched by code, not by name. A chosen language that is not in the list falls
            // through to the generic caption, as if none were chosen.
            if (each.code == *spell.language) return each.name;
        }
    }
    return std::string(i18n.t("editor.spell_language"));
}

bool actual_size_selected(const rich::RichEditor& editor) {
    // The comparison is strict and the tolerance is about 1.2e-7, so a zoom of 1.001 already
    // leaves the button unmarked. A fitting mode unmarks it even when the zoom happens to be 1.
    return editor.fit_mode == 0 && std::fabs(editor.zoom_ - 1.0f) < std::numeric_limits<float>::epsilon();
}

float zoom_step(float zoom, bool in) {
    // Steps multiply, so one in and one out return to about the same zoom. Near the limits the
    // step is cut short: 2.8 goes to 3 rather than 3.08, and 0.52 goes to 0.5. A zoom already
    // outside the range is brought back by the next step.
    const float next = in ? zoom * 1.1f : zoom / 1.1f;
    return std::min(3.0f, std::max(0.5f, next));
}

namespace {

const rich::CaretInfo& caret_of(GroupContext& context) {
    // The caret is read from the editor once and kept in the context, so later calls with the same
    // context get the same answer. The returned reference points into that context and must not
    // outlive it.
    if (!context.caret) context.caret = context.editor.caret();
    return *context.caret;
}

// Queues the command for whoever handles bar.actions; the document is not changed while the groups
// are being drawn.
void push(Bar& bar, Command command) { bar.actions.push_back(RibbonAction::of(std::move(command))); }

// A group's content greyed as a whole when `enabled` is false (inside the tab's own scope).
template <class F>
void enabled_scope(bool enabled, F&& content) {
    // The content runs either way, so a greyed group keeps its layout. `enabled` is a copy, so
    // Begin and End stay paired even when the content changes the value the condition came from.
    if (!enabled) ImGui::BeginDisabled();
    content();
    if (!enabled) ImGui::EndDisabled();
}

// Draws an item `item_height` px high centred in a line `height` px high. In a group of its
// own, so the offset does not add to the line's height.
template <class F>
void centred(float height, float item_height, F&& draw) {
    ImGui::BeginGroup();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A 20 px item in a 30 px line moves down 5 px. An item taller than the line stays at the top
    // instead of moving up out of it.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(0.0f, (height - item_height) * 0.5f)));
    draw();
    ImGui::EndGroup();
}

// A control row 30 px high, items left to right.
template <class F>
void control_row(F&& content) {
    // The group makes the row a single item, so the next row starts below its tallest control.
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
}

// --- insert

void insert_group(std::string_view key, GroupContext& context) {
    // Draws the one group named by `key`; an unknown key draws nothing. The scope is worked out
    // before the branches, because several of them grey their buttons by it.
    Bar& bar = context.bar;
    const rich::CaretInfo& caret = caret_of(context);
    const InsertScope scope = insert_scope(caret.story);
    if (key == "editor.group_tables") {
        enabled_scope(scope.in_body, [&] {
            const BigResponse table =
                bar.big_with(ui::utf8(0xE476), "editor.table", false, std::nullopt, true);
            attached_menu(table, "table-menu", [&] {
                if (const auto size = grid_picker(bar.i18n)) {
                    // The picker's pair is passed on in its own order. The menu is closed by hand,
                    // because the grid is not a menu item that would close it.
                    push(bar, Command::insert_table(size->first, size->second));
                    ImGui::CloseCurrentPopup();
                }
            });
        });
    } else if (key == "editor.group_illustrations") {
        enabled_scope(scope.in_body, [&] {
            if (bar.big_with(ui::utf8(0xE2CA), "editor.image", false, std::nullopt, false).clicked)
                bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::InsertPicture));
        });
    } else if (key == "editor.group_links") {
        const auto shortcut = shortcuts::screen_shortcut(ScreenAction::InsertLink);
        // The button is marked while the caret has a link. It has no scope check, so it stays
        // available in headers, in notes and without a caret.
        if (bar.big_with(ui::utf8(0xE2E2), "editor.link", caret.link.has_value(), shortcut, false).clicked)
            bar.actions.push_back(RibbonAction::of(ScreenAction::InsertLink));
    } else if (key == "editor.group_pages") {
        enabled_scope(scope.in_body, [&] {
            // One command serves both the shortcut lookup and the click, so the shortcut shown
            // belongs to the action that is queued.
            const Command page_break = Command::of(Tag::PageBreak);
            if (bar.big_with(ui::utf8(0xE05C), "editor.page_break", false,
                             shortcuts::shortcut_for(page_break), false)
                    .clicked)
                push(bar, page_break);
            ImGui::SameLine();
            if (bar.big_with(ui::utf8(0xE32A), "editor.horizontal_line", false, std::nullopt, false).clicked)
                push(bar, Command::of(Tag::HorizontalLine));
        });
    } else if (key == "editor.group_header_footer") {
        // The page fields are not tied to the caret's scope: neither button is greyed here outside
        // the body or without a caret.
        if (bar.big_with(ui::utf8(0xE2A2), "editor.page_number", false, std::nullopt, false).clicked)
            push(bar, Command::insert_field(document::Field::Page));
        ImGui::SameLine();
        if (bar.big_with(ui::utf8(0xE466), "editor.page_count", false, std::nullopt, false).clicked)
            push(bar, Command::insert_field(document::Field::Pages));
    } else if (key == "editor.group_symbols") {
        const BigResponse symbols =
            bar.big_with(ui::utf8(0xEAB8), "editor.special_characters", false, std::nullopt, true);
        // Stays open after a pick, so several symbols go in one after another.
        attached_menu(symbols, "symbol-menu", [&] {
            if (const auto symbol = context.ribbon.symbol_picker(bar.i18n))
                push(bar, Command::insert_text(*symbol));
        });
        ImGui::SameLine();
        const BigResponse dates =
            bar.big_with(ui::utf8(0xE108), "editor.date_time", false, std::nullopt, true);
        attached_menu(dates, "date-menu", [&] {
            // Read every frame, so an open menu follows the clock.
            for (const std::string& text : dialogs::date_formats(bar.i18n, dialogs::local_now())) {
                // The text serves as label, as id and as what is inserted, so the user gets
                // exactly what the button shows. Two formats giving equal text would share an id.
                if (ImGui::Button(text.c_str())) {
                    push(bar, Command::insert_text(text));
                    // One date is enough, so this menu closes after a pick, unlike the symbols.
                    ImGui::CloseCurrentPopup();
                }
            }
        });
    } else if (key == "editor.group_references") {
        // Greyed inside a note, so a note cannot be put into another, and also when there is no
        // caret.
        enabled_scope(scope.may_add_note, [&] {
            if (bar.big_with(ui::utf8(0xEC9A), "editor.footnote", false, std::nullopt, false).clicked)
                push(bar, Command::of(Tag::InsertFootnote));
        });
    }
}

// --- layout

void layout_group(std::string_view key, GroupContext& context) {
    Bar& bar = context.bar;
    rich::RichEditor& editor = context.editor;
    // The frame's copy: every entry's command is built from it.
    const PageSetup page = editor.document.section.page;
    if (key == "editor.group_page_setup") {
        // The three menus get the same page copy, so they agree with each other throughout the
        // frame.
        margins_menu(bar, page);
        ImGui::SameLine();
        orientation_menu(bar, page);
        ImGui::SameLine();
        paper_menu(bar, page);
        ImGui::SameLine();
        if (bar.big_with(ui::utf8(0xE434), "editor.page_setup", false, std::nullopt, false).clicked)
            bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::PageSetup));
    } else if (key == "editor.group_header_footer") {
        // Marked while a header or footer is being edited. The same command is queued whether the
        // button is marked or not.
        if (bar.big_with(ui::utf8(0xEB16), "editor.header_footer", editor.header_footer_page.has_value(),
                         std::nullopt, false)
                .clicked)
            push(bar, Command::of(Tag::EditHeaderFooter));
        ImGui::SameLine(0.0f, 6.0f);
        // 62 px is the height of the big button beside it, so the checkbox sits level with its
        // middle.
        centred(62.0f, ImGui::GetFrameHeight(), [&] {
            // The checkbox flips this local copy, not the document. The new value travels in the
            // command, and the box is read from the document again at the next drawing.
            bool different = editor.document.section.first_page.has_value();
            // The id comes from the part after "###", so a change of interface language alters the
            // caption without making it a different control.
            const std::string label = bar.t("editor.different_first") + "###different-first";
            if (ui::checkbox(label.c_str(), &different)) push(bar, Command::first_page_header(different));
        });
    } else if (key == "editor.group_paragraph") {
        if (bar.big_with(ui::utf8(0xE960), "editor.paragraph_settings", false, std::nullopt, false).clicked)
            bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::ParagraphSettings));
    }
}

// --- review

void review_group(std::string_view key, GroupContext& context) {
    // The spelling controls show the state held in context.spell and queue requests. They do not
    // write to it, so a click shows once that state has been updated.
    Bar& bar = context.bar;
    const SpellView& spell = context.spell;
    if (key == "editor.group_proofing") {
        control_row([&] {
            if (widgets::sized_tool_button("spell-switch", ui::utf8(0xE606), bar.t("editor.check_spelling"),
                                           ImVec2(30, 30), 17.0f, spell.enabled))
                bar.actions.push_back(RibbonAction::spell_check(!spell.enabled));
            ImGui::SameLine();
            centred(30.0f, ImGui::GetFrameHeight(), [&] {
                ImGui::SetNextItemWidth(150.0f);
                const std::string preview = spell_combo_text(bar.i18n, spell);
                if (ui::begin_combo("##ribbon-spell-language", preview.c_str())) {
                    for (const desktop::spell::SpellLanguage& language : spell.languages) {
                        // The language code is the id, so an entry stays the same control when its
                        // text loses the download hint, and two languages with equal names stay
                        // apart.
                        const std::string label =
                            spell_entry_text(bar.i18n, language) + "###" + language.code;
                        const bool selected = spell.language && *spell.language == language.code;
                        // Picking the language already in use queues the action again; nothing
                        // here filters it out.
                        if (ImGui::Selectable(label.c_str(), selected))
                            bar.actions.push_back(RibbonAction::spell_language(language.code));
                    }
                    ImGui::EndCombo();
                }
            });
        });
        control_row([&] {
            ImGui::Dummy(ImVec2(0, 30));  // the row's height
            // Zero spacing after the zero-width dummy keeps the button at the left edge, in line
            // with the row above.
            ImGui::SameLine(0.0f, 0.0f);
            centred(30.0f, ImGui::GetFrameHeight(), [&] {
                const std::string dictionaries =
                    ui::icon_caption(0xE8F2, bar.t("editor.dictionaries")) + "###dictionaries";
                if (ImGui::Button(dictionaries.c_str()))
                    bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::Dictionaries));
            });
            ImGui::SameLine();
            // Plain text is only a line high, without frame padding, so it is centred by the text
            // height and not by the frame height used for the button.
            centred(30.0f, ImGui::GetTextLineHeight(),
                    [&] { pieces::text_weak(spell_status_text(bar.i18n, spell.status)); });
        });
    } else if (key == "editor.group_find") {
        const auto shortcut = shortcuts::screen_shortcut(ScreenAction::Replace);
        if (bar.big_with(ui::utf8(0xE83C), "editor.find_replace", false, shortcut, false).clicked)
            bar.actions.push_back(RibbonAction::of(ScreenAction::Replace));
        ImGui::SameLine();
        if (bar.big_with(ui::utf8(0xE2F6), "editor.word_count", false, std::nullopt, false).clicked)
            bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::WordCount));
    } else if (key == "editor.group_comments") {
        rich::RichEditor& editor = context.editor;
        const std::size_t count = editor.document.comments.size();
        // The caption holds the number of comments, so it is built here and handed to big_button
        // directly, while big_with looks its caption up by key.
        const std::string label = bar.i18n.tf("editor.comments_count", {{"count", std::to_string(count)}});
        // With no comments the button is greyed and also unmarked, even if show_comments is still
        // on. The setting itself is kept and shows again with the first comment.
        enabled_scope(count > 0, [&] {
            // The one Review control that changes the editor at once.
            if (big_button(ui::utf8(0xE16E), label, label, count > 0 && editor.show_comments, bar.compact,
                           false)
                    .clicked)
                editor.show_comments = !editor.show_comments;
        });
    }
}

// --- view

void view_group(std::string_view key, GroupContext& context) {
    // Unlike the other tabs, this one queues no actions: its controls write straight to the
    // editor's view fields.
    Bar& bar = context.bar;
    rich::RichEditor& editor = context.editor;
    // Each control reads the fields as they stand when it is drawn, so a click earlier in the
    // frame already shows in the controls after it.
    if (key == "editor.group_views") {
        // The two layout buttons set a value instead of toggling it, so clicking the marked one
        // changes nothing and exactly one of them is marked.
        if (bar.big_with(ui::utf8(0xE23A), "editor.view_page", !editor.web_layout, std::nullopt, false)
                .clicked)
            editor.web_layout = false;
        ImGui::SameLine();
        if (bar.big_with(ui::utf8(0xE0F4), "editor.view_web", editor.web_layout, std::nullopt, false).clicked)
            editor.web_layout = true;
    } else if (key == "editor.group_zoom") {
        // Kept for the two small buttons at the end, which are placed by hand and must start level
        // with the big ones.
        const float top = ImGui::GetCursorScreenPos().y;
        if (bar.big_with(ui::utf8(0xE30C), "editor.zoom_100", actual_size_selected(editor), std::nullopt,
                         false)
                .clicked) {
            // Both fields are reset, because actual_size_selected needs zoom 1 and no fitting mode
            // to mark this button.
            editor.zoom_ = 1.0f;
            editor.fit_mode = 0;
        }
        ImGui::SameLine();
        // The fitting modes are toggles; both leave web layout, which has no pages to fit.
        const std::pair<const char*, std::uint8_t> fits[] = {{"editor.zoom_fit_width", 1},
                                                             {"editor.zoom_multi_page", 2}};
        for (const auto& [fit_key, mode] : fits) {
            const char32_t icon = mode == 1 ? 0xE534 : 0xE546;
            const bool selected = editor.fit_mode == mode;
            if (bar.big_with(ui::utf8(icon), fit_key, selected, std::nullopt, false).clicked) {
                // Clicking the marked mode turns fitting off; clicking the other one switches
                // over. With mode 1 active, a click on 1 gives 0 and a click on 2 gives 2. The
                // stored zoom is not touched here.
                editor.fit_mode = selected ? 0 : mode;
                editor.web_layout = false;
            }
            // Also runs after the last mode, which leaves the cursor to the right of it for the
            // zoom buttons.
            ImGui::SameLine();
        }
        // Zoom in above zoom out: two 30 px buttons and the spacing fill the 62 px.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
        // Without the group the second button would return to the window's left edge instead of
        // standing below the first.
        ImGui::BeginGroup();
        if (widgets::sized_tool_button("zoom-in", ui::utf8(0xE310), bar.t("viewer.zoom_in"), ImVec2(30, 30),
                                       17.0f, false)) {
            editor.zoom_ = zoom_step(editor.zoom_, true);
            // A step by hand ends the fitting mode. It starts from the stored zoom: 1 becomes 1.1.
            editor.fit_mode = 0;
        }
        if (widgets::sized_tool_button("zoom-out", ui::utf8(0xE30E), bar.t("viewer.zoom_out"), ImVec2(30, 30),
                                       17.0f, false)) {
            editor.zoom_ = zoom_step(editor.zoom_, false);
            editor.fit_mode = 0;
        }
        ImGui::EndGroup();
    } else if (key == "editor.group_show") {
        const std::string ruler = bar.t("editor.ruler") + "###show-ruler";
        // The checkbox works on the editor's own field, so a click takes effect at once without a
        // command.
        ui::checkbox(ruler.c_str(), &editor.show_ruler);
        // Greyed by the same condition as the comments button of the Review tab, and both change
        // the same field, so the two stay in step.
        enabled_scope(!editor.document.comments.empty(), [&] {
            const std::string comments = bar.t("editor.comments") + "###show-comments";
            ui::checkbox(comments.c_str(), &editor.show_comments);
        });
    }
}

// --- table

void table_group(std::string_view key, GroupContext& context) {
    Bar& bar = context.bar;
    if (key == "editor.group_rows_columns") {
        for (const TableControl& control : kRowsColumns) {
            if (bar.big_with(ui::utf8(control.icon), control.key, false, std::nullopt, false).clicked)
                push(bar, Command::table(control.op));
            // Follows the last control too, so the delete button below continues the same row.
            ImGui::SameLine();
        }
        const BigResponse remove = bar.big_with(ui::utf8(0xE4A6), "editor.delete", false, std::nullopt, true);
        attached_menu(remove, "delete-menu", [&] {
            for (const TableControl& control : kDeletes) {
                // The entry's key serves as its id, which keeps it independent of the translated
                // caption. The icons in kDeletes are 0 and are not read here.
                const std::string label = bar.t(control.key) + "###" + std::string(control.key);
                // ImGui closes the popup itself when a menu item is picked, so no call to close it
                // is needed.
                if (ImGui::MenuItem(label.c_str())) push(bar, Command::table(control.op));
            }
        });
    } else if (key == "editor.group_merge") {
        bool first = true;
        for (const TableControl& control : kMerges) {
            // Placed before each control but the first, so no open SameLine is left behind to pull
            // whatever is drawn next onto this row.
            if (!first) ImGui::SameLine();
            first = false;
            if (bar.big_with(ui::utf8(control.icon), control.key, false, std::nullopt, false).clicked)
                push(bar, Command::table(control.op));
        }
    }
}

}  // namespace

void tab_content(RibbonTab tab, std::string_view key, GroupContext& context) {
    // `key` is compared only within the chosen tab, which is why "editor.group_header_footer" can
    // name one group in Insert and another in Layout. Home has no groups here and draws nothing.
    switch (tab) {
        case RibbonTab::Insert:
            insert_group(key, context);
            break;
        case RibbonTab::Layout:
            layout_group(key, context);
            break;
        case RibbonTab::Review:
            review_group(key, context);
            break;
        case RibbonTab::View:
            view_group(key, context);
            break;
        case RibbonTab::Table:
            table_group(key, context);
            break;
        case RibbonTab::Home:
            break;
    }
}

}  // namespace ovisto::desktop::editor::ribbon
