// app/ui/text: the editors' text engine (fonts, layout, glyph atlas) and the text interfaces the editors meet at; includes app/ui and the core.
// The text engine of one UI context: its font store, its glyph atlas and the cache of
// laid-out paragraphs. Layouts are cached by job and font version and dropped when no
// frame has asked for them for a while; glyphs are painted as quads on a draw list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <imgui.h>

#include "app/ui/text/atlas.hpp"
#include "app/ui/text/font_store.hpp"
#include "app/ui/text/galley.hpp"

namespace ovisto::desktop::ui::text {

// Frames a cached layout survives without being asked for.
inline constexpr std::uint64_t kLayoutCacheFrames = 30;

class TextSystem {
public:
    explicit TextSystem(FontDefinitions definitions = {});

    FontStore& store() { return store_; }
    const FontStore& store() const { return store_; }
    GlyphAtlas& atlas() { return atlas_; }

    // Starts a frame: handed-over fonts take effect, stale layouts go.
    void begin_frame();
    std::uint64_t frame() const { return frame_; }

    // The job laid out, from the cache when the same job met the same fonts.
    std::shared_ptr<const Galley> layout(const LayoutJob& job);
    // The job laid out and not cached, for an owner that keeps its layouts itself: every line
    // of a long text in the cache only costs the frames that sweep it out again.
    std::shared_ptr<const Galley> layout_uncached(const LayoutJob& job) const {
        return std::make_shared<const Galley>(text::layout(store_, job));
    }
    std::size_t cached_layouts() const { return cache_.size(); }

    // Paints a laid-out text with its top-left corner at `origin`; rows outside `clip`
    // are skipped and everything is clipped to it. Textures made by `textures` (none:
    // glyphs are rasterised but not uploaded, as in headless runs).
    void paint(ImDrawList& draw, const Galley& galley, ImVec2 origin, const Rect& clip, Textures* textures);

    // Per-context values under fixed keys, made on first use.
    template <class T>
    std::shared_ptr<T> memory(const std::string& key) {
        auto& slot = memory_[key];
        if (!slot) slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

    // The engine of the current Dear ImGui context, made on first use with the default
    // fonts and begun once per toolkit frame.
    static TextSystem& current();
    // Gives a context its engine (the shell's font setup); replaces any earlier one.
    static void install(ImGuiContext* context, std::unique_ptr<TextSystem> system);
    static void release(ImGuiContext* context);

private:
    struct Cached {
        std::shared_ptr<const Galley> galley;
        std::uint64_t version = 0;
        std::uint64_t used = 0;
    };
    FontStore store_;
    GlyphAtlas atlas_;
    using Cache = std::unordered_multimap<std::uint64_t, Cached>;
    Cache cache_;
    // Where the look for expired layouts goes on next frame; valid while the buckets stay.
    Cache::iterator sweep_;
    std::size_t sweep_buckets_ = 0;
    std::map<std::string, std::shared_ptr<void>> memory_;
    std::uint64_t frame_ = 1;
    int imgui_frame_ = -1;
};

}  // namespace ovisto::desktop::ui::text
