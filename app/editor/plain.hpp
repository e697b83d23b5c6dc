// The editor body of text files: an editable text view on the text area, a virtualised
// read-only line view for large files, and a table preview of comma- and tab-separated text.
// Positions are characters; the line list is in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/ui/text/body.hpp"
#include "app/ui/text/galley.hpp"
#include "core/document/edit.hpp"
#include "core/document/edit_find.hpp"
#include "core/document/edit_stats.hpp"
#include "core/document/text_encoding.hpp"

namespace ovisto::desktop::editor::plain {

struct Delimiter {
    enum Kind : std::uint8_t { Comma = 0, Tab = 1 };
    Kind kind = Comma;
    // "csv" gives comma, "tsv" and "tab" tab, ASCII case ignored; anything else none.
    static std::optional<Delimiter> for_extension(std::string_view extension);
    char32_t character() const { return kind == Tab ? U'\t' : U','; }
    bool operator==(const Delimiter&) const = default;
};

// Texts at least this long open read-only in the line view.
inline constexpr std::size_t kLineViewBytes = 20'971'520;
// Rows the table preview shows.
inline constexpr std::size_t kPreviewRows = 500;
// A line of the line view shows at most this many bytes (a file of one huge line stays drawable).
inline constexpr std::size_t kLineViewLineBytes = 16'384;

inline constexpr ImU32 kCurrentHit = IM_COL32(169, 109, 8, 176);
inline constexpr ImU32 kOtherHit = IM_COL32(100, 82, 8, 102);

class PlainEditor : public EditorBody {
public:
    // `extra` is the file's raw bytes, kept for re-decoding in another encoding.
    PlainEditor(std::string text, document::text::TextEncoding encoding, std::vector<std::uint8_t> extra,
                bool read_only, ImGuiID id);

    // EditorBody
    void ui(const i18n::I18n&) override { ui(); }
    bool is_dirty() const override { return modified; }
    void mark_saved() override { modified = false; }
    Stats stats() override;
    float zoom() const override { return zoom_; }
    void set_zoom(float factor) override;
    std::pair<std::size_t, std::size_t> search(std::string_view query, const FindOptions& options) override;
    void step_search(bool forward) override;
    void reveal_current() override;
    void replace_current(std::string_view replacement) override;
    std::size_t replace_all(std::string_view replacement) override;
    void clear_search() override;
    std::string plain_text() const override { return text; }
    bool read_only() const override { return read_only_; }

    void ui();
    float font_size() const { return 14.0f * zoom_; }
    // The line holding a byte offset (binary search of `lines`).
    std::size_t line_of_byte(std::size_t byte) const;
    // The edit view's laid-out text as the last frame drew it (none before a frame or in
    // the other views).
    const std::shared_ptr<const ui::text::Galley>& edit_galley() const { return edit_galley_; }
    // Rows of the table preview, parsed once per revision.
    const std::vector<std::vector<std::string>>& preview_rows();
    // How many times the statistics were counted over the whole text: once after opening and
    // after each change of the whole text; an edit adjusts them by the lines it touched.
    std::size_t stats_counted() const { return stats_counted_; }
    // The id of the edit view's text area.
    ImGuiID text_id() const;
    // `text` was changed from outside: the line index, the layout, the search and the text
    // area's history start again.
    void text_changed();

    // Edited through the text area and the search operations; after changing it from outside,
    // call text_changed.
    std::string text;
    document::text::TextEncoding encoding;
    std::vector<std::uint8_t> extra;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // byte ranges; read-only texts only
    std::vector<document::edit::Range> hits;
    std::string query;
    FindOptions options;
    std::uint64_t search_revision = std::numeric_limits<std::uint64_t>::max();
    std::size_t current = 0;
    std::optional<std::size_t> reveal;
    std::uint64_t revision = 0;
    bool modified = false;
    bool monospace = true;
    bool wrap = true;
    bool table_view = false;
    std::optional<Delimiter> delimiter;
    ImGuiID id = 0;
    // Lines a block of the edit view's layout holds when it is cut; it is cut again past twice
    // that. Set before the first frame.
    std::size_t block_lines = 1024;

private:
    void build_lines();
    void edited();
    // The text area's selection after replacements: over its own text, or collapsed.
    void follow_replacements(std::span<const document::edit::Replaced> replaced);
    void ui_table();
    void ui_lines();
    void ui_edit();
    std::shared_ptr<const ui::text::Galley> layout_text(float wrap_width);
    ui::text::TextFormat format() const;

    bool read_only_ = false;
    float zoom_ = 1.0f;
    std::optional<document::edit::TextStats> counts_;
    std::size_t stats_counted_ = 0;
    std::optional<std::uint64_t> preview_revision_;
    std::vector<std::vector<std::string>> preview_;

    // The edit view's layout, kept between frames: the start of every line (bytes and
    // characters, plus one past a newline after the last line), and per line its hits as laid
    // out and its own layout. An edit marks the lines it touched; only those (and lines whose
    // hits changed) are laid out again, and only the blocks of lines holding them are joined
    // again: the blocks after move by their sums, so an edit's cost does not grow with the
    // rows below it, and the result is what laying out every line again would give.
    struct Mark {
        std::size_t start = 0, end = 0;  // characters in the line
        bool current = false;
        bool operator==(const Mark&) const = default;
    };
    struct LineLayout {
        std::shared_ptr<const ui::text::Galley> galley;  // none: to be laid out
        std::vector<Mark> marks;
    };
    // A run of lines whose rows are joined together; none: to be joined again.
    struct Block {
        std::size_t lines = 0;
        std::shared_ptr<const ui::text::RowBlock> rows;
    };
    struct Lines {
        std::size_t first = 0, last = 0;  // inclusive
    };
    struct Shape {
        std::uint64_t fonts = 0;
        float width = 0, size = 0;
        bool monospace = false, wrap = false;
        bool operator==(const Shape&) const = default;
    };
    std::vector<LineLayout> line_layouts_;
    std::vector<Block> blocks_;  // empty: to be cut again
    std::vector<std::size_t> line_bytes_, line_chars_;
    std::optional<Lines> layout_dirty_, search_dirty_;
    std::shared_ptr<ui::text::Galley> kept_;
    std::optional<Shape> shape_;
    std::uint64_t hits_version_ = 0, laid_hits_ = 0;
    std::optional<document::edit::Range> laid_current_;
    std::uint64_t outside_edits_ = 0, outside_edits_seen_ = 0;  // every change of `text`, also within a frame

    bool indexed() const { return !line_bytes_.empty() && line_bytes_.back() == text.size() + 1; }
    void index_lines();
    // The counts of lines [first, last] (none while the text is not counted yet), and the
    // text's counts moved from `was` to those of lines [first, last] after an edit.
    std::optional<document::edit::TextStats> counts_of(std::size_t first, std::size_t last) const;
    void recount(const std::optional<document::edit::TextStats>& was, std::size_t first, std::size_t last);
    std::size_t line_of_char(std::size_t chars) const;
    std::size_t byte_at(std::size_t chars) const;
    // Lines [line, line + removed] became [line, line + added].
    void touched(std::size_t line, std::size_t removed, std::size_t added);
    std::vector<Mark> marks_of(std::size_t line, std::size_t& hit) const;
    std::shared_ptr<const ui::text::Galley> layout_line(std::size_t line, const std::vector<Mark>& marks, float width);
    // The block holding a line.
    std::size_t block_of_line(std::size_t line) const;
    // Lines came after `line`, or the `removed` lines after it joined it.
    void lines_came(std::size_t line, std::size_t added);
    void lines_went(std::size_t line, std::size_t removed);
    std::shared_ptr<const ui::text::RowBlock> make_block(std::size_t first, std::size_t count) const;
    class Buffer;
    friend class Buffer;
    std::shared_ptr<const ui::text::Galley> edit_galley_;
};

}  // namespace ovisto::desktop::editor::plain
