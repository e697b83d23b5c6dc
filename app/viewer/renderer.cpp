#include "app/viewer/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"

namespace ovisto::desktop::viewer {

// --- sources

std::string_view surface_name(Surface surface) { return surface == Surface::Page ? "Page" : "Thumbnail"; }

std::size_t keep_margin(Surface surface) { return surface == Surface::Page ? 2 : 12; }

std::string texture_name(Surface surface, std::size_t page) {
    return fmt::format("pdf-{}-{}", surface_name(surface), page);
}

std::size_t PageSource::page_count() const {
    struct {
        std::size_t operator()(const PdfSource& s) const { return s.document.pages; }
        std::size_t operator()(const DjvuSource& s) const { return s.document.pages.size(); }
        std::size_t operator()(const ImageSource&) const { return 1; }
    } count;
    return std::visit(count, kind);
}

const pdf::PdfDocument* PageSource::pdf() const {
    if (const auto* s = std::get_if<PdfSource>(&kind)) return &s->document;
    return nullptr;
}

Result<std::string> PageSource::page_text(const Kit& kit, std::size_t page) const {
    const std::uint32_t index = std::uint32_t(std::min<std::size_t>(page, std::numeric_limits<std::uint32_t>::max()));
    if (const auto* s = std::get_if<PdfSource>(&kind)) {
        Result<pdf::PdfEngine> engine = kit.pdf_engine();
        if (!engine) return Unexpected(std::move(engine).error());
        return engine->page_text(s->document, index);
    }
    if (const auto* s = std::get_if<DjvuSource>(&kind)) return s->tools.page_text(s->document, index);
    return std::string();
}

// --- requests

std::size_t RenderKeyHash::operator()(const RenderKey& key) const noexcept {
    std::size_t h = std::hash<std::size_t>{}(key.page);
    h ^= std::hash<std::uint64_t>{}((std::uint64_t(key.percent) << 1) | std::uint64_t(key.surface)) +
         0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

std::uint32_t key_percent(float scale) {
    const double v = std::round(double(scale) * 100.0);  // half away from zero
    if (!(v > 0.0)) return 0;
    if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

float capped_scale(float width, float height, float scale, int max_side, std::uint64_t max_pixels) {
    if (!(scale > 0.0f) || !std::isfinite(scale)) return scale;
    if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height)) return scale;
    double s = scale;
    const double side = std::max(width, height);
    if (max_side > 0 && side * s > double(max_side)) s = double(max_side) / side;
    const double area = double(width) * double(height) * s * s;
    if (max_pixels > 0 && area > double(max_pixels)) s = std::sqrt(double(max_pixels) / (double(width) * double(height)));
    // The renderer rounds each side: keep below the caps after rounding too.
    while (s > 0 && ((max_side > 0 && std::round(side * s) > double(max_side)) ||
                     (max_pixels > 0 && std::round(double(width) * s) * std::round(double(height) * s) >
                                            double(max_pixels))))
        s *= 0.999;
    return float(s);
}

// --- the thread

namespace {

std::uint32_t rounded_side(double v) {
    const double r = std::round(v);
    if (r < 1.0) return 1;
    if (r > double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(r);
}

// The picture decoded at the pixels it is drawn at, never at its own size when that is larger:
// a zoom asks again and gets a sharper one, up to the decoder's budget. A smaller picture keeps
// its own pixels and is stretched when drawn.
std::optional<pdf::RgbaImage> render_image(const ImageSource& source, float scale, int max_side,
                                           const std::atomic<bool>* stop) {
    // The viewer's own cap; the recognition page preview draws its files here too.
    Result<std::string> bytes = read_file(source.path, limits::kImageViewMaxFileBytes);
    if (!bytes) return std::nullopt;
    const std::optional<image::Size> size = image::probe(*bytes);
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    if (std::uint64_t(size->width) * size->height > limits::kImageMaxDeclaredPixels) return std::nullopt;
    const double w = double(size->width) * 0.75, h = double(size->height) * 0.75;
    const float s = capped_scale(float(w), float(h), scale, max_side, limits::kPdfRenderMaxPixels);
    if (!(s > 0.0f) || !std::isfinite(s)) return std::nullopt;
    const std::uint32_t side = std::max(rounded_side(w * s), rounded_side(h * s));
    Result<image::Rgba> got = image::decode_rgba_within(*bytes, side, stop);
    // An interlaced picture drawn large may need more of its passes than the budget holds:
    // its first pass alone (every eighth pixel each way) is drawn then.
    const std::uint32_t first_pass = (std::max(size->width, size->height) + 7) / 8;
    if (!got && first_pass < side && !(stop && stop->load())) got = image::decode_rgba_within(*bytes, first_pass, stop);
    std::string().swap(*bytes);
    if (!got || got->width == 0 || got->height == 0) return std::nullopt;
    pdf::RgbaImage out{got->width, got->height, {}};
    out.pixels.assign(got->pixels.begin(), got->pixels.end());
    return out;
}

}  // namespace

std::optional<pdf::RgbaImage> render(RenderState& state, const Request& request) {
    const std::size_t page = request.key.page;
    if (const auto* s = std::get_if<PdfSource>(&state.source.kind)) {
        if (!state.engine) {
            Result<pdf::PdfEngine> engine = state.kit.pdf_engine();
            if (!engine) return std::nullopt;  // tried again with the next request
            state.engine.emplace(std::move(*engine));
        }
        if (!state.sizes) {
            auto sizes = state.engine->page_sizes(s->document);
            if (!sizes) return std::nullopt;
            state.sizes = std::move(*sizes);
        }
        if (page >= state.sizes->size()) return std::nullopt;
        const auto [w, h] = (*state.sizes)[page];
        const float scale = capped_scale(w, h, request.scale, state.max_side, limits::kPdfRenderMaxPixels);
        auto image = state.engine->render(s->document, std::uint32_t(page), scale);
        if (!image) return std::nullopt;
        return std::move(*image);
    }
    if (const auto* s = std::get_if<DjvuSource>(&state.source.kind)) {
        if (!state.sizes) state.sizes = s->document.page_sizes();
        if (page >= state.sizes->size()) return std::nullopt;
        const auto [w, h] = (*state.sizes)[page];
        const float scale = capped_scale(w, h, request.scale, state.max_side, limits::kPdfRenderMaxPixels);
        auto image = s->tools.render(s->document, std::uint32_t(page), scale);
        if (!image) return std::nullopt;
        return std::move(*image);
    }
    return render_image(std::get<ImageSource>(state.source.kind), request.scale, state.max_side, state.stop);
}

namespace detail {

// Both queues of one thread under one lock. `open` is cleared when the UI side goes (both
// ends at once) or at program exit.
struct RenderQueues {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> requests;
    std::deque<Rendered> results;
    bool open = true;
    // Set with `open` cleared; long work in the drawing looks at it without the lock.
    std::atomic<bool> closing{false};
};

}  // namespace detail

namespace {

// How long quitting waits for the render threads in all.
constexpr std::chrono::milliseconds kStopDeadline{1500};

// Every render thread the process started, so that exit can stop and join them.
struct ThreadRegistry {
    std::mutex mutex;
    struct Entry {
        std::shared_ptr<detail::RenderQueues> queues;
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };
    std::vector<Entry> entries;

    // Joins the threads that have ended (their join returns at once).
    void reap_locked() {
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->finished->load()) {
                if (it->thread.joinable()) it->thread.join();
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Never destroyed: threads are joined by stop_render_threads, called explicitly or at exit.
ThreadRegistry& registry() {
    static ThreadRegistry* instance = [] {
        auto* r = new ThreadRegistry;
        std::atexit([] { stop_render_threads(); });
        return r;
    }();
    return *instance;
}

void close(detail::RenderQueues& queues) {
    std::deque<Request> requests;
    std::deque<Rendered> results;  // images are freed outside the lock
    {
        std::lock_guard lock(queues.mutex);
        queues.open = false;
        queues.closing.store(true);
        requests.swap(queues.requests);
        results.swap(queues.results);
    }
    queues.wake.notify_all();
}

void thread_loop(const std::shared_ptr<detail::RenderQueues>& queues, const RenderFn& draw,
                 const std::function<void()>& repaint) {
    for (;;) {
        std::vector<Request> batch;
        {
            std::unique_lock lock(queues->mutex);
            queues->wake.wait(lock, [&] { return !queues->open || !queues->requests.empty(); });
            if (!queues->open) return;
            batch.assign(std::make_move_iterator(queues->requests.begin()),
                         std::make_move_iterator(queues->requests.end()));
            queues->requests.clear();
        }
        // Newest first: after a fast scroll the pages now in view come before older asks.
        KeySet seen;
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
            if (!seen.insert(it->key).second) continue;
            std::optional<pdf::RgbaImage> image;
            try {
                image = draw(*it);
            } catch (...) {
                image.reset();
            }
            {
                std::lock_guard lock(queues->mutex);
                if (!queues->open) return;
                queues->results.push_back(Rendered{it->key, std::move(image)});
            }
            if (repaint) {
                try {
                    repaint();
                } catch (...) {
                }
            }
        }
    }
}

std::shared_ptr<detail::RenderQueues> start_thread(RenderFn draw, std::function<void()> repaint) {
    auto queues = std::make_shared<detail::RenderQueues>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ThreadRegistry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.reap_locked();
    try {
        std::thread thread([queues, finished, draw = std::move(draw), repaint = std::move(repaint)]() mutable {
            thread_loop(queues, draw, repaint);
            // Whatever the thread owns goes here, on its own thread.
            draw = nullptr;
            repaint = nullptr;
            finished->store(true);
        });
        reg.entries.push_back({queues, finished, std::move(thread)});
    } catch (const std::system_error&) {
        // No thread: the renderer answers nothing and requests fail to send.
        queues->open = false;
    }
    return queues;
}

}  // namespace

PageRenderer PageRenderer::start(Kit kit, PageSource source, std::function<void()> repaint, int max_side) {
    auto state = std::make_shared<RenderState>(std::move(kit), std::move(source), std::clamp(max_side, 1, kRenderMaxSide));
    PageRenderer renderer([state](const Request& request) { return render(*state, request); }, std::move(repaint));
    // Before any request is sent: the thread reads it only after taking one from the queue.
    if (renderer.queues_) state->stop = &renderer.queues_->closing;
    return renderer;
}

PageRenderer::PageRenderer(RenderFn draw, std::function<void()> repaint)
    : queues_(start_thread(std::move(draw), std::move(repaint))) {}

PageRenderer::PageRenderer(PageRenderer&& other) noexcept
    : pending(std::move(other.pending)), queues_(std::move(other.queues_)) {}

PageRenderer& PageRenderer::operator=(PageRenderer&& other) noexcept {
    if (this != &other) {
        if (queues_) close(*queues_);
        queues_ = std::move(other.queues_);
        pending = std::move(other.pending);
    }
    return *this;
}

PageRenderer::~PageRenderer() {
    if (queues_) close(*queues_);
}

bool PageRenderer::send(Request request) const {
    if (!queues_) return false;
    {
        std::lock_guard lock(queues_->mutex);
        if (!queues_->open) return false;
        queues_->requests.push_back(request);
    }
    queues_->wake.notify_one();
    return true;
}

std::vector<Rendered> PageRenderer::drain() const {
    std::vector<Rendered> out;
    if (!queues_) return out;
    std::lock_guard lock(queues_->mutex);
    out.assign(std::make_move_iterator(queues_->results.begin()), std::make_move_iterator(queues_->results.end()));
    queues_->results.clear();
    return out;
}

void stop_render_threads() {
    ThreadRegistry& reg = registry();
    std::vector<ThreadRegistry::Entry> entries;
    {
        std::lock_guard lock(reg.mutex);
        entries.swap(reg.entries);
    }
    for (auto& entry : entries) close(*entry.queues);
    // A thread inside a page is stopped there rather than waited for, and quitting waits for
    // none past the deadline. The abort is repeated while waiting: a thread that was queued
    // behind another one's page may start its own.
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    for (auto& entry : entries) {
        for (;;) {
            pdf::PdfEngine::abort_all();
            if (entry.finished->load() || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!entry.thread.joinable()) continue;
        if (entry.finished->load())
            entry.thread.join();
        else
            entry.thread.detach();
    }
}

std::size_t render_threads_alive() {
    ThreadRegistry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.reap_locked();
    return reg.entries.size();
}

// --- the cache

void PageTextures::request_visible(Surface surface, std::size_t first, std::size_t end, float scale) {
    const std::size_t margin = keep_margin(surface);
    const std::size_t low = first < margin ? 0 : first - margin;
    const std::size_t high = end > std::numeric_limits<std::size_t>::max() - margin
                                 ? std::numeric_limits<std::size_t>::max()
                                 : end + margin;
    const std::uint32_t percent = key_percent(scale);
    auto& pages = textures[std::size_t(surface)];
    std::erase_if(pages, [&](const auto& entry) { return entry.first < low || entry.first >= high; });
    std::erase_if(failed, [&](const RenderKey& key) {
        return key.surface == surface && (key.page < low || key.page >= high);
    });
    for (std::size_t page = first; page < end; ++page) {
        auto at = pages.find(page);
        if (at != pages.end() && at->second.percent == percent) continue;
        const RenderKey key{page, percent, surface};
        // Asking again each frame would keep a core busy for a page that will fail again.
        if (failed.contains(key)) continue;
        if (!renderer.pending.insert(key).second) continue;  // in flight
        (void)renderer.send(Request{key, scale});
    }
}

const ui::Texture* PageTextures::get(Surface surface, std::size_t page) const {
    const auto& pages = textures[std::size_t(surface)];
    auto at = pages.find(page);
    return at == pages.end() ? nullptr : &at->second.texture;
}

bool PageTextures::failed_page(Surface surface, std::size_t page) const {
    if (get(surface, page) != nullptr) return false;
    return std::any_of(failed.begin(), failed.end(),
                       [&](const RenderKey& key) { return key.surface == surface && key.page == page; });
}

void PageTextures::receive(ui::Textures& uploads) {
    std::vector<Rendered> arrived = renderer.drain();
    for (const Rendered& r : arrived) renderer.pending.erase(r.key);
    for (Rendered& r : arrived) {
        if (!r.image || r.image->width == 0 || r.image->height == 0 ||
            r.image->width > std::uint32_t(std::numeric_limits<int>::max()) ||
            r.image->height > std::uint32_t(std::numeric_limits<int>::max())) {
            failed.insert(r.key);
            continue;
        }
        failed.erase(r.key);
        ui::Texture texture = uploads.upload(int(r.image->width), int(r.image->height), r.image->pixels);
        if (!texture) {
            failed.insert(r.key);
            continue;
        }
        textures[std::size_t(r.key.surface)][r.key.page] = CachedTexture{std::move(texture), r.key.percent};
    }
}

void PageTextures::clear() {
    for (auto& pages : textures) pages.clear();
}

}  // namespace ovisto::desktop::viewer
