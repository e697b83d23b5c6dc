// The editor body of text files: an editable text view on the text area, a virtualised
// read-only line view for large files, and a table preview of comma- and tab-separated text.
// Positions are characters; the line list is in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/editor/body.hpp"
#include "app/ui/text/galley.hpp"
#include "core/document/edit.hpp"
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
    // How many times the statistics were counted (once per revision).
    std::size_t stats_counted() const { return stats_counted_; }
    // The id of the edit view's text area.
    ImGuiID text_id() const;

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

private:
    void build_lines();
    void edited();
    void ui_table();
    void ui_lines();
    void ui_edit();
    std::shared_ptr<const ui::text::Galley> layout_text(float wrap_width);
    ui::text::TextFormat format() const;

    bool read_only_ = false;
    float zoom_ = 1.0f;
    std::optional<std::pair<std::uint64_t, Stats>> stats_cache_;
    std::size_t stats_counted_ = 0;
    std::optional<std::uint64_t> preview_revision_;
    std::vector<std::vector<std::string>> preview_;

    // The edit view's layout, one cached layout per line, kept between frames so an edit
    // lays out only the lines it touched.
    struct LineLayout {
        std::shared_ptr<const ui::text::LayoutJob> job;
        std::shared_ptr<const ui::text::Galley> galley;
    };
    std::vector<LineLayout> line_layouts_;
    struct Key {
        std::uint64_t text = 0, hits = 0, fonts = 0;
        std::size_t current = 0, hit_count = 0;
        float width = 0, size = 0;
        bool monospace = false, wrap = false;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> layout_key_;
    std::optional<Key> layout_shape_;
    std::uint64_t text_version_ = 0;
    std::uint64_t hits_version_ = 0;
    std::uint64_t outside_edits_ = 0, outside_edits_seen_ = 0;  // every change of `text`, also within a frame
    class Buffer;
    friend class Buffer;
    std::shared_ptr<const ui::text::Galley> edit_galley_;
};

}  // namespace ovisto::desktop::editor::plain
