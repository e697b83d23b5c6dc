// The rich editor's four modal dialogs (insert link, page setup, paragraph settings, word
// count), the frame they share and the date and time texts of the Insert tab. A dialog owns
// copies of what it shows and never touches the document: what the user applies leaves as
// editor commands, so every change is one undoable edit.
//
//   --- frame       Outcome, title, apply_row, date_formats
//   --- page setup  Paper, MarginPreset, PageSetupDialog
//   --- paragraph   FirstLine, ParagraphDialog
//   --- word count  WordCount
//   --- link        normalize_url, LinkDialog
//   --- dialog      Dialog
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/editor/rich.hpp"
#include "app/editor/units.hpp"
#include "app/state/i18n.hpp"
#include "core/document/edit_stats.hpp"
#include "core/document/page.hpp"

namespace ovisto::desktop::editor::dialogs {

using document::PageSetup;
using document::page::Orientation;
using document::page::Paper;
using rich::Command;

// --- frame

// What one frame of a dialog decided.
struct Outcome {
    enum class Kind : std::uint8_t { Open, Close, Apply };
    Kind kind = Kind::Open;
    std::vector<Command> commands;  // Apply: in order; may be empty

    static Outcome open() { return {}; }
    static Outcome close() { return {Kind::Close, {}}; }
    static Outcome apply(std::vector<Command> commands) { return {Kind::Apply, std::move(commands)}; }
};

// A dialog's heading: strong text at 18 px, then 6 px of space.
void title(std::string_view text);
// Apply (always enabled; the commands at that moment, even none) and Cancel.
void apply_row(const I18n& i18n, Outcome& outcome, const std::function<std::vector<Command>()>& commands);

struct LocalTime {
    int year = 1970, month = 1, day = 1;  // month 1-12
    int hour = 0, minute = 0;
};
// The local clock now (seconds dropped).
LocalTime local_now();
// "05.03.2026", "2026-03-05", the long date of the catalogue, "14:07", "05.03.2026 14:07".
std::vector<std::string> date_formats(const I18n& i18n, const LocalTime& time);

// --- page setup

inline constexpr std::array<Paper, 4> kPapers = {Paper::A4, Paper::Letter, Paper::A5, Paper::Legal};
std::string_view paper_name(Paper paper);
// Portrait width and height, pt.
std::pair<float, float> paper_size(Paper paper);

enum class MarginPreset : std::uint8_t { Normal, Narrow, Moderate, Wide, Official };
inline constexpr std::array<MarginPreset, 5> kPresets = {MarginPreset::Normal, MarginPreset::Narrow,
                                                         MarginPreset::Moderate, MarginPreset::Wide,
                                                         MarginPreset::Official};
struct PresetMargins {
    float top, right, bottom, left;  // cm
};
PresetMargins preset_margins(MarginPreset preset);
std::string_view preset_key(MarginPreset preset);
// The first preset whose four margins lie within 0.01 cm of the page's.
std::optional<MarginPreset> matching(const PageSetup& page);

struct PageSetupDialog {
    PageSetup initial;
    std::array<float, 4> margins{};  // cm: top, right, bottom, left
    float header_distance = 0;       // cm
    float footer_distance = 0;       // cm
    std::optional<Paper> paper;      // none: the document's own size
    Orientation orientation = Orientation::Portrait;
    bool different_first = false;
    bool initial_different_first = false;

    static PageSetupDialog from(const PageSetup& page, bool different_first);
    // The page's width and height as chosen.
    std::pair<float, float> size() const;
    // Exactly the preset's margins (the buttons' selected state; no tolerance).
    bool shows(MarginPreset preset) const;
    void choose(MarginPreset preset);
    // Range 0-10 cm, as the fields hold them.
    void clamp_fields();
    // SetPageSetup when the page changed, FirstPageHeader when the switch did.
    std::vector<Command> commands() const;
    Outcome ui(const I18n& i18n);
};

// --- paragraph

enum class FirstLine : std::uint8_t { None, Indent, Hanging };

struct ParagraphDialog {
    std::vector<Command> initial;  // the four commands of the values at opening
    float line_spacing = 1.15f;
    float space_before = 0;  // pt
    float space_after = 0;   // pt
    float indent_left = 0;   // cm
    float indent_right = 0;  // cm
    FirstLine first_line = FirstLine::None;
    float first_line_by = 0;  // cm, never negative

    static ParagraphDialog from(const rich::ParagraphFormat& format);
    // Line spacing, space before, space after, indents: always these four.
    std::vector<Command> all_commands() const;
    // Those of the four that differ from `initial`.
    std::vector<Command> commands() const;
    // The fields' ranges.
    void clamp_fields();
    Outcome ui(const I18n& i18n);
};

// --- word count

struct WordCount {
    std::optional<document::edit::TextStats> selection;
    document::edit::TextStats document;
    std::size_t pages = 1;

    static WordCount of(std::string_view document_text, std::string_view selected, std::size_t pages);
    // (label, value): Pages first for the whole document, then words, characters with and
    // without spaces, paragraphs.
    std::vector<std::pair<std::string, std::string>> rows(const I18n& i18n) const;
    Outcome ui(const I18n& i18n);
};

// --- link

// Trimmed; "mailto:" for an e-mail address, "https://" for anything without a scheme. The
// address is stored as typed: which schemes may be opened is decided when a link is opened.
std::string normalize_url(std::string_view typed);

struct LinkDialog {
    std::string text;
    std::string url;
    std::string initial_text;
    bool has_link = false;
    bool focus_url = true;

    static LinkDialog from(const rich::CaretInfo& caret);
    // InsertLink with the address normalised; none while the address is blank.
    std::optional<Command> command() const;
    Outcome ui(const I18n& i18n);
};

// --- dialog

struct Dialog {
    std::variant<LinkDialog, PageSetupDialog, ParagraphDialog, WordCount> held;

    // 320 px for the word count, 440 px for the others.
    float content_width() const;
    // One frame inside the modal `id`. Escape or a click outside closes it (Close) unless a
    // button decided in the same frame.
    Outcome show(std::string_view id, const I18n& i18n);
};

}  // namespace ovisto::desktop::editor::dialogs
