// Character formatting over a range, the formatting a selection shows, and list
// paragraphs: numbering and levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/document/edit.hpp"

namespace ovisto::document::edit {

// One formatting change applied to a RunStyle.
struct StyleChange {
    enum class Kind : std::uint8_t {
        Style,  // every field but the link replaced by `style`'s
        Bold,
        Italic,
        Underline,
        Strike,
        Size,  // set or remove
        Grow,  // (size or 11) + amount, within 1..1638
        Color,
        Font,
        Highlight,
        Vertical,  // toggles: the same position again returns to baseline
        Link,
        Clear,  // everything but the link back to default
    };
    Kind kind = Kind::Clear;
    RunStyle style;
    bool flag = false;
    std::optional<float> size;
    float amount = 0;
    std::optional<Rgb> rgb;
    std::optional<Symbol> symbol;
    VerticalAlign vertical = VerticalAlign::Baseline;

    static StyleChange with_style(const RunStyle& style);
    static StyleChange bold(bool on) { return flagged(Kind::Bold, on); }
    static StyleChange italic(bool on) { return flagged(Kind::Italic, on); }
    static StyleChange underline(bool on) { return flagged(Kind::Underline, on); }
    static StyleChange strike(bool on) { return flagged(Kind::Strike, on); }
    static StyleChange set_size(std::optional<float> size);
    static StyleChange grow(float amount);
    static StyleChange color(std::optional<Rgb> rgb);
    static StyleChange font(std::optional<Symbol> font);
    static StyleChange highlight(std::optional<Rgb> rgb);
    static StyleChange set_vertical(VerticalAlign vertical);
    static StyleChange link(std::optional<Symbol> target);
    static StyleChange clear() { return {}; }

    void apply(RunStyle& style) const;

private:
    static StyleChange flagged(Kind kind, bool on);
};

// Largest and smallest font size the grow and shrink commands reach.
inline constexpr float kMinFontSize = 1.0f;
inline constexpr float kMaxFontSize = 1638.0f;
// Deepest list level (nine levels, 0 to 8).
inline constexpr std::uint8_t kMaxListLevel = 8;

// Applies the change to every run in [start, end), cutting runs at the ends.
void apply(Flow& flow, std::size_t start, std::size_t end, const StyleChange& change);
// The style text typed at the position takes.
RunStyle style_at(std::span<const Paragraph> flow, std::size_t position);
// The style the ribbon shows for a selection: flags set in every run, values shared
// by every run.
RunStyle range_style(std::span<const Paragraph> flow, Range selection);
// Indices of the paragraphs a selection touches.
Range paragraphs_in(std::span<const Paragraph> flow, Range selection);
// The number of each numbered list item; none for every other paragraph.
std::vector<std::optional<std::size_t>> list_numbers(std::span<const Paragraph> paragraphs);
// Moves the touched list paragraphs by `step` levels within 0..8; true when any moved.
bool shift_list_level(Flow& flow, Range selection, int step);

namespace detail {
// style_at for a known paragraph and offset.
RunStyle style_in(const Paragraph& paragraph, std::size_t offset);
}  // namespace detail

}  // namespace ovisto::document::edit
