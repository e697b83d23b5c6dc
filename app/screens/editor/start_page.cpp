/*
 * Draws the page for starting a new document, browsing for a file or reopening a recent one, and
 * builds the starter text documents. start_page is immediate-mode code: it redraws everything per
 * call and returns a choice only on a call in which something was clicked. Tile clicks come up
 * through family_row as a kind and a template number, and word_document knows the numbers 1 and 2
 * carried by the word tiles. start_recent filters the list of recent files before it is shown.
 */
#include "app/screens/editor/editor_screen.hpp"

#include <span>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/ui/fonts.hpp"
#include "app/screens/editor/chrome_bits.hpp"
#include "app/widgets/basic.hpp"
#include "core/document/package/kind_office.hpp"

namespace ovisto::desktop::screens::editor {

namespace fs = std::filesystem;
using document::kind::DocClass;
using document::kind::OfficeFamily;
using document::kind::OfficeStore;

namespace {

enum class LineKind : std::uint8_t { Title, Heading, Body, Right, Bullet, Blank };
// One template line: its layout and the translation key of its text. Blank lines leave the key
// unused.
struct Line {
    LineKind kind;
    std::string_view key;
};

constexpr Line kLetter[] = {
    {LineKind::Right, "office_templates.letter_sender"},   {LineKind::Right, "office_templates.letter_date"},
    {LineKind::Blank, ""},                                  {LineKind::Body, "office_templates.letter_greeting"},
    {LineKind::Body, "office_templates.letter_body"},       {LineKind::Blank, ""},
    {LineKind::Body, "office_templates.letter_closing"},    {LineKind::Body, "office_templates.letter_signature"},
};

constexpr Line kReport[] = {
    {LineKind::Title, "office_templates.report_title"},
    {LineKind::Heading, "office_templates.report_intro"},
    {LineKind::Body, "office_templates.report_intro_body"},
    {LineKind::Heading, "office_templates.report_findings"},
    {LineKind::Bullet, "office_templates.report_point_one"},
    {LineKind::Bullet, "office_templates.report_point_two"},
    {LineKind::Bullet, "office_templates.report_point_three"},
    {LineKind::Heading, "office_templates.report_conclusion"},
    {LineKind::Body, "office_templates.report_conclusion_body"},
};

document::Paragraph paragraph(const I18n& i18n, const Line& line) {
    // Returns before the lookup, so the empty key of a blank line is never translated.
    if (line.kind == LineKind::Blank) return document::Paragraph{};
    document::Paragraph p = document::Paragraph::plain(tr(i18n, line.key));
    switch (line.kind) {
        case LineKind::Title: p.style.role = document::Role::title(); break;
        case LineKind::Heading: p.style.role = document::Role::heading(1); break;
        case LineKind::Right: p.style.align = document::Align::End; break;
        case LineKind::Bullet: p.style.list = document::ListItem{document::ListKind::Bullet, 0}; break;
        case LineKind::Body:
        case LineKind::Blank: break;
    }
    return p;
}

std::string glyph(char32_t c) { return ui::utf8(c); }

// The number travels in StartChoice and in the button's ID. Only the blank tile's 0 repeats
// between families; the others are distinct.
struct Tile {
    std::uint8_t number;
    char32_t icon;
    std::string_view key;
};
constexpr Tile kWordTiles[] = {{0, 0xE236, "office_editor.template_blank"},
                               {1, 0xE23A, "office_editor.template_letter"},
                               {2, 0xE23A, "office_editor.template_report"}};
constexpr Tile kSheetTiles[] = {{0, 0xE236, "office_editor.template_blank"},
                                {3, 0xE23A, "office_editor.template_budget"},
                                {4, 0xE23A, "office_editor.template_contacts"}};
constexpr Tile kDeckTiles[] = {{0, 0xE236, "office_editor.template_blank"}};

// The span only points at a tile array, which must therefore outlive the table; the constexpr
// arrays above do.
struct Family {
    std::uint8_t kind;
    char32_t icon;
    std::string_view key;
    std::span<const Tile> tiles;
};
constexpr Family kFamilies[] = {{0, 0xEB1E, "office_editor.new_word", kWordTiles},
                                {1, 0xEB22, "office_editor.new_sheet", kSheetTiles},
                                {2, 0xEB20, "office_editor.new_slides", kDeckTiles}};

// One kind's heading and its template tiles, wrapping when they do not fit.
std::optional<StartChoice> family_row(const I18n& i18n, const Family& family) {
    std::optional<StartChoice> choice;
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        bits::label(glyph(family.icon) + "  " + tr(i18n, family.key));
    }
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec2 tile(168, 92);
    // The right edge is measured before any tile is placed, since the cursor moves with each one.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    bool first = true;
    for (const Tile& t : family.tiles) {
        if (!first) {
            ImGui::SameLine();
            // Wraps when the next tile would pass the edge. With a start at 100, 400 available and
            // a spacing of 8, the edge is 500: the second tile ends at 444 and stays, the third
            // would end at 620 and moves down.
            if (ImGui::GetCursorScreenPos().x + tile.x > right) ImGui::NewLine();
        }
        first = false;
        // The ID holds kind and number, such as tile-0-1, because the blank tile has the same text
        // and number in all three families.
        const std::string label = glyph(t.icon) + "\n" + tr(i18n, t.key) + "###tile-" + std::to_string(family.kind) +
                                  "-" + std::to_string(t.number);
        if (ImGui::Button(label.c_str(), tile)) choice = StartChoice{StartChoice::Kind::New, family.kind, t.number, {}};
        if (ImGui::IsItemHovered())
            ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                ui::to_u32(widgets::accent(widgets::dark_style())), 8.0f, 0, 1.0f);
    }
    return choice;
}

}  // namespace

// Builds the document from a template's translated lines. Number 0, or one without a template
// here, leaves the span empty and yields a single empty paragraph, so the result has at least one
// block.
Document word_document(const I18n& i18n, std::uint8_t template_number) {
    Document doc;
    std::span<const Line> lines;
    if (template_number == 1) lines = kLetter;
    if (template_number == 2) lines = kReport;
    for (const Line& l : lines) doc.blocks.emplace_back(paragraph(i18n, l));
    if (doc.blocks.empty()) doc.blocks.emplace_back(document::Paragraph{});
    doc.format = DocFormat::Docx;
    return doc;
}

// Keeps the order of the input and returns at most eight existing files that count as documents.
std::vector<fs::path> start_recent(const std::vector<fs::path>& recent) {
    std::vector<fs::path> out;
    for (const fs::path& p : recent) {
        std::error_code ec;
        // The error_code overload reports failure instead of throwing, so a path that cannot be
        // queried is skipped like a missing one.
        if (!fs::exists(p, ec) || ec) continue;
        bool office = document::kind::office_name_kind(p).has_value();
        // Detection runs only when the name alone does not settle it.
        if (!office) {
            const DocClass c = DocumentKind::detect(p).doc_class;
            office = c == DocClass::Rich || c == DocClass::Text || c == DocClass::Legacy;
        }
        if (!office) continue;
        out.push_back(p);
        // The limit counts files kept, not files looked at: if the first five of twenty are
        // missing and the rest qualify, entries 6 to 13 are returned.
        if (out.size() == 8) break;
    }
    return out;
}

std::optional<StartChoice> start_page(AppCtx& ctx) {
    const I18n& i18n = ctx.i18n;
    std::optional<StartChoice> choice;
    ImGui::BeginChild("###office_start", ImVec2(0, 0), false);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = std::min(760.0f, avail);
    // Centres the column: 1000 available gives a width of 760 and an offset of 120, while 600
    // gives the full 600 and no offset.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
    ImGui::Dummy(ImVec2(0, 24));
    // The Dummy ended the line and put the cursor back at the left edge, so the offset is applied
    // again for the frame.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 18));
    if (ImGui::BeginChild("###office_frame", ImVec2(width, 0), true, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
        {
            ui::FontScope strong(ui::Family::Strong, 20.0f);
            bits::label(tr(i18n, "office_editor.start_title"));
        }
        bits::weak(tr(i18n, "office_editor.start_hint"));
        ImGui::Dummy(ImVec2(0, 12));
        for (const Family& f : kFamilies) {
            // Assigned only on a click, so a later row without one does not erase an earlier pick.
            if (auto picked = family_row(i18n, f)) choice = picked;
            // Kind 2 is the last row and gets no gap here, as the separator block below adds its
            // own. This relies on the order of kFamilies.
            if (f.kind != 2) ImGui::Dummy(ImVec2(0, 12));
        }
        ImGui::Dummy(ImVec2(0, 12));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 6));
        if (bits::primary(glyph(0xE256) + "  " + tr(i18n, "viewer.open"), "start-open"))
            choice = StartChoice{StartChoice::Kind::Browse, 0, 0, {}};
        ImGui::SameLine();
        bits::weak(tr(i18n, "office_editor.drop_hint"));
        ImGui::Dummy(ImVec2(0, 6));
        const std::vector<fs::path> recent = start_recent(ctx.ui.recent);
        if (!recent.empty()) {
            {
                ui::FontScope strong(ui::Family::Strong, 15.0f);
                bits::label(tr(i18n, "office_editor.recent"));
            }
            for (std::size_t i = 0; i < recent.size(); ++i) {
                const fs::path& p = recent[i];
                char32_t icon = 0xE23A;
                // OpenDocument files keep the plain file icon.
                const auto office = document::kind::office_name_kind(p);
                // Files without an office kind, such as those accepted by detection alone, keep
                // the plain icon too.
                if (office && office->store != OfficeStore::OpenDocument) {
                    if (office->family == OfficeFamily::Word) icon = 0xEB1E;
                    else if (office->family == OfficeFamily::Presentation) icon = 0xEB20;
                    else icon = 0xEB22;
                }
                // The index in the ID keeps files of the same name in different folders apart; the
                // hover below shows the folder.
                const std::string label = glyph(icon) + "  " + files::file_name(p) + "###recent-" + std::to_string(i);
                if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(0, 34)))
                    choice = StartChoice{StartChoice::Kind::Open, 0, 0, p};
                bits::hover(p.parent_path().string());
            }
        }
    }
    // ImGui requires EndChild whatever BeginChild returned, so both calls stand outside any
    // condition.
    ImGui::EndChild();
    // The count must match the two PushStyleVar calls above.
    ImGui::PopStyleVar(2);
    ImGui::EndChild();
    return choice;
}

}  // namespace ovisto::desktop::screens::editor
