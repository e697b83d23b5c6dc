// The home screen: a greeting, the text-translation card beside the zone that opens a
// file, eight quick actions, and the recently used files with their size and age. Every
// value it shows comes from the context each frame; it keeps only the recent files' sizes
// and times, read at most once a second per file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/screens/screen.hpp"
#include "app/state/files.hpp"
#include "app/ui/color.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::screens::home {

// --- the actions

enum class QuickAction : std::uint8_t { TextTranslate, Viewer, Translate, Ocr, Convert, Merge, Compress, Ask, Write };
inline constexpr std::size_t kQuickActionCount = 9;

struct ActionLook {
    std::string_view title_key;
    std::string_view hint_key;
    char32_t icon;
    ui::Rgba light;
};
const ActionLook& look_of(QuickAction action);
// The colour moved `share` of the way toward white: each channel c × (1 - share) + 255 × share,
// plus 0.5, truncated. Dark mode moves every action colour by 0.3.
ui::Rgba toward_white(ui::Rgba colour, double share = 0.3);
ui::Rgba colour_of(QuickAction action, bool dark);
// The tile actions in tile order (every action but the text-translation card).
std::span<const QuickAction> tile_actions();
// What a click on the action does, the file dialog of `Viewer` included.
void perform(QuickAction action, AppCtx& ctx);

enum class RecentAction : std::uint8_t { Open, Translate, Reveal, Forget };
inline constexpr std::size_t kRecentActionCount = 4;
struct RecentButton {
    std::string_view tooltip_key;
    char32_t icon;
};
const RecentButton& button_of(RecentAction action);
// Whether the button is usable for a file of `kind` that exists (or not).
bool enabled(RecentAction action, bool exists, std::optional<files::FileKind> kind);
void perform(RecentAction action, const std::filesystem::path& path, AppCtx& ctx);

// The glyph and colour of a recent file by its kind.
struct KindLook {
    char32_t icon;
    ui::Rgba colour;
};
KindLook look_of(std::optional<files::FileKind> kind, bool dark);

// --- the recent files' details

struct FileFacts {
    std::uint64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modified;
    bool operator==(const FileFacts&) const = default;
};
// The size and time of a file; none when it cannot be read (gone, moved, out of reach).
std::optional<FileFacts> read_facts(const std::filesystem::path& path);
// The size, then " · " and the age when the time is known and not after `now`.
std::string file_meta(const i18n::I18n& tr, const FileFacts& facts, std::chrono::system_clock::time_point now);

// The recent files' facts, each read again only once a second has passed since its last
// read (a slow network folder would stall every frame otherwise).
class RecentFacts {
public:
    using Clock = std::chrono::steady_clock;
    using Reader = std::function<std::optional<FileFacts>(const std::filesystem::path&)>;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::seconds kMaxAge{1};

    explicit RecentFacts(Reader reader = read_facts, Now now = Clock::now);
    const std::optional<FileFacts>& of(const std::filesystem::path& path);
    // Drops what is kept for paths no longer listed.
    void keep_only(std::span<const std::filesystem::path> listed);

private:
    struct Entry {
        std::optional<FileFacts> facts;
        Clock::time_point read;
    };
    Reader reader_;
    Now now_;
    std::map<std::filesystem::path, Entry> entries_;
};

// --- the screen

class HomeScreen : public Screen {
public:
    HomeScreen() = default;
    explicit HomeScreen(RecentFacts facts) : facts_(std::move(facts)) {}
    void show(AppCtx& ctx) override;

    // The regions of the page, in screen order (each draws at the cursor).
    void header(AppCtx& ctx);
    void hero(AppCtx& ctx);
    void quick_actions(AppCtx& ctx);
    void recent(AppCtx& ctx);

private:
    RecentFacts facts_;
};

// The text-translation card, at least `min_height` tall; whether it was clicked.
bool text_translate_card(AppCtx& ctx, float width, float min_height);
// The file zone; whether it (or its button) was clicked. Returns its height in `height`.
bool drop_zone(AppCtx& ctx, float width, float& height);
// The documents dialog for one file, the chosen file opened; a failing chooser is told.
void choose_and_open(AppCtx& ctx);

}  // namespace ovisto::desktop::screens::home
