// The Home tab's pickers: the font family list (loaded once per process off the UI thread),
// the family button and popup, the size field with its list, and the colour split buttons
// with their palettes.
//
//   --- tables     kFontSizes, kTextColors, kHighlightColors
//   --- values     parse_size, size_label, family_matches, fit_one_line
//   --- families   FamilyLoader, Families, font_families
//   --- pickers    family_picker, size_picker, color_split, palette
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/editor/ribbon.hpp"
#include "app/editor/ribbon_bar.hpp"
#include "app/editor/rich.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- tables

inline constexpr std::array<float, 17> kFontSizes{8,  9,  10, 10.5f, 11, 12, 14, 16, 18,
                                                  20, 22, 24, 26,    28, 36, 48, 72};

constexpr document::Rgb rgb_of(std::uint32_t rrggbb) {
    return {std::uint8_t(rrggbb >> 16), std::uint8_t(rrggbb >> 8), std::uint8_t(rrggbb)};
}

inline constexpr std::array<document::Rgb, 20> kTextColors{
    rgb_of(0x000000), rgb_of(0x404040), rgb_of(0x7F7F7F), rgb_of(0xBFBFBF), rgb_of(0xFFFFFF),
    rgb_of(0x1F3864), rgb_of(0x2E74B5), rgb_of(0xC55A11), rgb_of(0x538135), rgb_of(0x7F6000),
    rgb_of(0xC00000), rgb_of(0xFF0000), rgb_of(0xFFC000), rgb_of(0xFFFF00), rgb_of(0x92D050),
    rgb_of(0x00B050), rgb_of(0x00B0F0), rgb_of(0x0070C0), rgb_of(0x002060), rgb_of(0x7030A0),
};

inline constexpr std::array<document::Rgb, 15> kHighlightColors{
    rgb_of(0xFFFF00), rgb_of(0x00FF00), rgb_of(0x00FFFF), rgb_of(0xFF00FF), rgb_of(0x0000FF),
    rgb_of(0xFF0000), rgb_of(0x000080), rgb_of(0x008080), rgb_of(0x008000), rgb_of(0x800080),
    rgb_of(0x800000), rgb_of(0x808000), rgb_of(0x808080), rgb_of(0xC0C0C0), rgb_of(0x000000),
};

// --- values

// A typed font size: trimmed, a comma read as a point, positive and finite, clamped to
// 1..1638 pt; none for anything else.
std::optional<float> parse_size(std::string_view text);
// 12 as "12", 10.5 as "10.5".
std::string size_label(float size);
// The family list's filter: an empty query keeps everything; otherwise the lower-cased name
// contains the lower-cased query.
bool family_matches(std::string_view family, std::string_view query);
// `text` as it fits on one line of `max_width` px at `size`: whole, or cut between two
// characters and ended with "…".
std::string fit_one_line(ImFont* font, float size, std::string_view text, float max_width);
// "#1F3864".
std::string hex_label(document::Rgb colour);

// --- families

// A list of family names filled once on a thread of its own. The UI reads it without
// waiting: loading, ready, or unavailable when the thread could not be started or the
// listing failed (never retried; the process lives with the fonts it has).
class FamilyLoader {
public:
    enum class State : int { Idle, Loading, Ready, Unavailable };
    using Source = std::function<std::vector<std::string>()>;
    // Starts `body` on a new thread; throws std::system_error when it cannot.
    using Spawn = std::function<void(std::function<void()> body)>;

    explicit FamilyLoader(Source source, Spawn spawn = detached_thread);
    // Starts the listing on the first call; the state after it.
    State start();
    State state() const { return state_.load(std::memory_order_acquire); }
    // The names once ready, else null. Never blocks.
    const std::vector<std::string>* names() const;

    static void detached_thread(std::function<void()> body);

private:
    Source source_;
    Spawn spawn_;
    std::once_flag once_;
    std::atomic<State> state_{State::Idle};
    std::vector<std::string> names_;  // written once, before the Ready store
};

// What the family picker draws from.
struct Families {
    FamilyLoader::State state = FamilyLoader::State::Loading;
    const std::vector<std::string>* names = nullptr;  // set when ready
    bool ready() const { return names != nullptr; }
};

// The process-wide family list of the font catalogue; the first call starts its loader.
Families font_families();
// The loader behind it (tests wait on it; it may still be idle).
FamilyLoader& process_family_loader();

// --- pickers

// The shown family is not installed: known only once the list is ready (exact names).
bool family_missing(const document::RunStyle& shown, const Families& families);

// The family button (150 × 30 px, 112 when compact) and its 240 px popup.
void family_picker(Ribbon& ribbon, Bar& bar, const document::RunStyle& shown, const Families& families);
// The size field (38 × 30 px), its 14 px drop-down and the list of sizes.
void size_picker(Ribbon& ribbon, Bar& bar, const document::RunStyle& shown, const rich::ParagraphFormat& paragraph);
// One colour split button; `highlight` picks the kind; `current` marks its swatch.
void color_split(Ribbon& ribbon, Bar& bar, bool highlight, std::optional<document::Rgb> current);
// The swatch grid, five to a row; the colour clicked in this frame.
std::optional<document::Rgb> palette(std::span<const document::Rgb> colours, std::optional<document::Rgb> current);

// Places the next popup under the last item, at its left edge.
void below_last_item();

// Converts between the ribbon's remembered colours and the model's.
document::Rgb to_rgb(ui::Rgba colour);
ui::Rgba to_rgba(document::Rgb colour);

// Slants the glyphs added to `draw` since vertex `first` about `baseline`: the italic look for
// faces the atlas has no italic of.
void slant_since(ImDrawList* draw, int first, float baseline);

}  // namespace ovisto::desktop::editor::ribbon
