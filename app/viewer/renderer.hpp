// Pages of an open document drawn on a background thread and kept as textures: what is
// drawn (`PageSource`), the thread with its two queues (`PageRenderer`), and the cache of
// textures per surface and page that asks for what the user sees (`PageTextures`). The
// viewer and the recognition screen's page preview both use these; they keep no screen
// state of their own.
//
//   --- sources       Surface, PageSource
//   --- requests      RenderKey, Request, Rendered, capped_scale
//   --- the thread    RenderState, render, PageRenderer, stop_render_threads
//   --- the cache     CachedTexture, PageTextures
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/state/kit.hpp"
#include "app/ui/textures.hpp"
#include "core/base/error.hpp"
#include "core/pdf/djvu.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::desktop::viewer {

// --- sources

enum class Surface : std::uint8_t { Page = 0, Thumbnail = 1 };
inline constexpr std::size_t kSurfaceCount = 2;

// "Page" or "Thumbnail": part of texture names.
std::string_view surface_name(Surface surface);
// Pages kept beyond the visible ones before their textures go: 2 on the page view, 12 on thumbnails.
std::size_t keep_margin(Surface surface);
// "pdf-Page-3", "pdf-Thumbnail-0".
std::string texture_name(Surface surface, std::size_t page);

struct PdfSource {
    pdf::PdfDocument document;
};
struct DjvuSource {
    djvu::DjvuTools tools;
    djvu::DjvuDocument document;
};
struct ImageSource {
    std::filesystem::path path;
};

// What is drawn; copied whole into every thread that reads it.
struct PageSource {
    std::variant<PdfSource, DjvuSource, ImageSource> kind;

    std::size_t page_count() const;
    // The PDF document of a PDF source (converted office files included), else null.
    const pdf::PdfDocument* pdf() const;
    // The plain text of one page (0-based); an image has none, which is no error.
    Result<std::string> page_text(const Kit& kit, std::size_t page) const;
};

// --- requests

struct RenderKey {
    std::size_t page = 0;
    std::uint32_t percent = 0;  // round(100 × scale), saturated
    Surface surface = Surface::Page;
    bool operator==(const RenderKey&) const = default;
};
struct RenderKeyHash {
    std::size_t operator()(const RenderKey& key) const noexcept;
};
using KeySet = std::unordered_set<RenderKey, RenderKeyHash>;

// round(100 × scale), half away from zero; negative or NaN gives 0, huge values the maximum.
std::uint32_t key_percent(float scale);

struct Request {
    RenderKey key;
    float scale = 1.0f;  // pixels per point
};

struct Rendered {
    RenderKey key;
    std::optional<pdf::RgbaImage> image;  // none when rendering failed
};

// The longest side of one rendered page, whatever the GPU would take.
inline constexpr int kRenderMaxSide = 8192;

// The scale actually drawn for a page of `width` × `height` points: `scale` lowered so that
// neither side passes `max_side` pixels and the page stays within `max_pixels`. The texture
// is drawn stretched over the page, so a capped render is only less sharp.
float capped_scale(float width, float height, float scale, int max_side, std::uint64_t max_pixels);

// --- the thread

// What the render thread owns: copies of the kit and the source, its PDF engine made on
// first use, the page sizes it caps scales with, and the largest side it may draw.
struct RenderState {
    RenderState(Kit k, PageSource s, int side) : kit(std::move(k)), source(std::move(s)), max_side(side) {}
    Kit kit;
    PageSource source;
    int max_side = kRenderMaxSide;
    std::optional<pdf::PdfEngine> engine;
    std::optional<std::vector<std::array<float, 2>>> sizes;
    // Set once the renderer is dropped or the program quits: a picture being decoded stops.
    const std::atomic<bool>* stop = nullptr;
};

// One page for one request; none on any failure (the page keeps its placeholder).
std::optional<pdf::RgbaImage> render(RenderState& state, const Request& request);

// Draws a request on the render thread; exceptions count as a failed render.
using RenderFn = std::function<std::optional<pdf::RgbaImage>(const Request&)>;

namespace detail {
struct RenderQueues;
}

// The UI side of one render thread. Dropping it closes both queues without waiting: the
// thread finishes the page in hand, fails to deliver it and ends.
class PageRenderer {
public:
    // The thread for a document: `max_side` is the GPU's texture limit (further capped at
    // kRenderMaxSide); `repaint` is called after each delivered page, from the thread.
    static PageRenderer start(Kit kit, PageSource source, std::function<void()> repaint, int max_side);
    // A thread over any drawing function (tests use a fake one).
    PageRenderer(RenderFn render, std::function<void()> repaint);

    PageRenderer(PageRenderer&&) noexcept;
    PageRenderer& operator=(PageRenderer&&) noexcept;
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;
    ~PageRenderer();

    // Queues one request without waiting; false once the thread has ended.
    bool send(Request request) const;
    // Everything delivered so far, in arrival order, without waiting.
    std::vector<Rendered> drain() const;

    // Keys sent and not yet answered.
    KeySet pending;

private:
    std::shared_ptr<detail::RenderQueues> queues_;
};

// Closes every render thread still running and joins them; the program calls it once the
// screens are gone, before global state is torn down. A thread inside a PDF page is aborted
// there, and one that has not ended within 1.5 s in all is left to the process's exit.
void stop_render_threads();
// Threads started and not yet joined (tests).
std::size_t render_threads_alive();

// --- the cache

struct CachedTexture {
    ui::Texture texture;
    std::uint32_t percent = 0;
};

class PageTextures {
public:
    using Clock = std::chrono::steady_clock;

    explicit PageTextures(PageRenderer renderer) : renderer(std::move(renderer)) {}

    // Drops textures outside [first − margin, end + margin) and asks for the visible pages
    // [first, end) whose texture is missing or of another scale. A page that failed at this
    // scale is not asked for again until it has left the kept range.
    void request_visible(Surface surface, std::size_t first, std::size_t end, float scale);
    // The page's texture whatever its scale; null when there is none.
    const ui::Texture* get(Surface surface, std::size_t page) const;
    // True when the page has no texture and its last render failed: it shows why, not a spinner.
    bool failed_page(Surface surface, std::size_t page) const;
    // Takes the delivered pages and uploads them; the only place textures are made.
    void receive(ui::Textures& textures);
    // Every texture of both surfaces (the view was rotated); pending requests stay.
    void clear();

    PageRenderer renderer;
    std::array<std::unordered_map<std::size_t, CachedTexture>, kSurfaceCount> textures;
    // Keys whose render or upload failed.
    KeySet failed;
};

}  // namespace ovisto::desktop::viewer
