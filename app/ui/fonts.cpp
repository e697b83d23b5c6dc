#include "app/ui/fonts.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "app/ui/atlas_cache.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/start_marks.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::ui {

namespace {

// Only what our four languages and the screens' symbols need: every range is baked
// at every size, so each block here costs atlas space.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF,                                  // Basic Latin, Latin-1
    0x0100, 0x024F,                                  // Latin Extended-A and -B: Á Ǵ Í ı Ń Ó Ú
    0x02B9, 0x02BC,                                  // modifier letters: ʻ (oʻ gʻ) ʼ
    0x02C6, 0x02C7, 0x02DA, 0x02DC, 0x0400, 0x052F,  // Cyrillic and Cyrillic Supplement
    0x2010, 0x2027,                                  // dashes, quotes ‘ ’ “ ”, bullet, ellipsis
    0x2030, 0x203A,                                  // per mille, guillemets ‹ ›
    0x20AC, 0x20AC,                                  // euro
    0x20BD, 0x20BD,                                  // rouble
    0x2116, 0x2116,                                  // №
    0x2122, 0x2122,                                  // ™
    0x2190, 0x2199,                                  // arrows ← ↑ → ↓ ↔ ↕
    0x21C4, 0x21C6,                                  // ⇄
    0x2212, 0x2212,                                  // minus
    0x2264, 0x2265,                                  // ≤ ≥
    0x25B2, 0x25BC,                                  // ▲ ▼
    0x25CF, 0x25CF,                                  // ●
    0x2713, 0x2713,                                  // ✓
    0xFFFD, 0xFFFD,                                  // replacement character
    0,
};
// The symbol faces also carry the few mathematical signs the symbol picker offers (∞ ≈ ≠ ≤ ≥),
// which Noto Sans lacks.
constexpr ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2700, 0x27BF, 0x25A0, 0x25FF, 0x221E, 0x221E,
                                     0x2248, 0x2248, 0x2260, 0x2260, 0x2264, 0x2265, 0};
constexpr ImWchar kMonoRanges[] = {0x0020, 0x00FF, 0x0100, 0x024F, 0x02B9, 0x02BC, 0x0400, 0x052F, 0x2010,
                                   0x2027, 0x2190, 0x2199, 0x2500, 0x257F, 0xFFFD, 0xFFFD, 0};

ImVector<ImWchar>& icon_range_storage() {
    static ImVector<ImWchar> ranges = [] {
        ImFontGlyphRangesBuilder builder;
        for (char32_t c : icons::kUsed) builder.AddChar(ImWchar(c));
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        return out;
    }();
    return ranges;
}

struct Baked {
    FontSpec spec;
    ImFont* font;
};

// A font file as last read: what identified it then, and its bytes.
struct FontFile {
    AtlasFile id;
    std::shared_ptr<std::vector<unsigned char>> bytes;
};

// The atlas the last install laid out, while its glyphs are drawn as frames need them.
struct Pending {
    std::shared_ptr<AtlasGlyphs> glyphs;
    ImFontAtlas* atlas = nullptr;
    std::string key;
};

// Font bytes and glyph ranges must outlive the atlas build; the atlas does not own them.
// Bytes of a file that changed on disk are read again; the old ones stay, for atlases (of
// other contexts) that were built from them.
struct Store {
    std::map<std::filesystem::path, FontFile> files;
    std::vector<std::shared_ptr<std::vector<unsigned char>>> retired;
    ImVector<ImWchar> fallback_ranges;
    std::vector<Baked> baked;
    Pending pending;
    // The atlas whose every glyph came in since the renderer last had its texture.
    ImFontAtlas* upload_all = nullptr;
};
Store& store() {
    static Store s;
    return s;
}

// What identifies the file at `path` now: the cache key's part for it.
AtlasFile identify(const std::filesystem::path& path) {
    AtlasFile id;
    id.path = path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
    id.present = true;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.size = std::uint64_t(st.st_size);
    id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

bool same_file(const AtlasFile& a, const AtlasFile& b) {
    return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_ns == b.mtime_ns;
}

// The bytes of a font file, read once while it stays the same file; `used` gets its identity
// and `keep` a share of the bytes.
std::vector<unsigned char>* load(const std::filesystem::path& path, FontReport& report, std::vector<AtlasFile>& used,
                                 std::vector<std::shared_ptr<const void>>& keep) {
    if (path.empty()) return nullptr;
    AtlasFile id = identify(path);
    auto& files = store().files;
    auto it = files.find(path);
    if (it == files.end() || !same_file(it->second.id, id)) {
        auto bytes = std::make_shared<std::vector<unsigned char>>();
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (id.present && in) {
            const std::streamoff size = in.tellg();
            if (size > 0) {
                bytes->resize(std::size_t(size));
                in.seekg(0);
                if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) bytes->clear();
            }
        }
        if (it != files.end()) {
            store().retired.push_back(std::move(it->second.bytes));
            files.erase(it);
        }
        it = files.emplace(path, FontFile{id, std::move(bytes)}).first;
    }
    std::vector<unsigned char>& bytes = *it->second.bytes;
    keep.push_back(it->second.bytes);
    if (bytes.empty()) {
        report.missing.push_back(path.string());
        id.present = false;
    }
    id.data = bytes.empty() ? nullptr : bytes.data();
    used.push_back(std::move(id));
    return bytes.empty() ? nullptr : &bytes;
}

// ImFontAtlas::AddFontFromMemoryTTF but for its copy: Dear ImGui copies the bytes of every face
// it is not to own, and each of our files serves every size (some 40 MB and 30 ms at start).
// The store's bytes outlive the atlas' use of them.
ImFont* add_face(ImFontAtlas& atlas, const ImFontConfig& config) {
    if (!config.MergeMode) atlas.Fonts.push_back(IM_NEW(ImFont));
    atlas.ConfigData.push_back(config);
    ImFontConfig& added = atlas.ConfigData.back();
    if (added.DstFont == nullptr) added.DstFont = atlas.Fonts.back();
    if (added.DstFont->EllipsisChar == ImWchar(-1)) added.DstFont->EllipsisChar = config.EllipsisChar;
    atlas.TexReady = false;
    atlas.ClearTexData();
    return added.DstFont;
}

ImFont* add(ImFontAtlas& atlas, std::vector<unsigned char>* data, float size, const ImWchar* ranges,
            bool merge, float glyph_offset_y = 0.0f) {
    if (data == nullptr) return nullptr;
    if (merge && atlas.Fonts.empty()) return nullptr;
    ImFontConfig config;
    config.FontData = data->data();
    config.FontDataSize = int(data->size());
    config.FontDataOwnedByAtlas = false;
    config.SizePixels = size;
    config.GlyphRanges = ranges;
    config.MergeMode = merge;
    config.GlyphOffset.y = glyph_offset_y;
    config.OversampleH = 1;
    config.PixelSnapH = true;
    config.OversampleV = 1;
    return add_face(atlas, config);
}

}  // namespace

std::span<const ImWchar> text_ranges() { return kTextRanges; }
std::span<const ImWchar> icon_ranges() {
    return {icon_range_storage().Data, std::size_t(icon_range_storage().Size)};
}

FontSources FontSources::discover(const std::filesystem::path& resources) {
    const std::filesystem::path noto = "/usr/share/fonts/truetype/noto";
    FontSources s;
    s.sans = noto / "NotoSans-Regular.ttf";
    s.sans_bold = noto / "NotoSans-Bold.ttf";
    s.mono = noto / "NotoSansMono-Regular.ttf";
    s.icons = resources / "fonts" / "Phosphor.ttf";
    // DejaVu's arrows sit at text size; Noto's symbol faces fill in what it lacks.
    s.symbols = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", noto / "NotoSansSymbols-Regular.ttf",
                 noto / "NotoSansSymbols2-Regular.ttf"};
    s.fallbacks = {noto / "NotoSansDevanagari-Regular.ttf", noto / "NotoSansArabic-Regular.ttf"};
    // CJK only when installed (fonts-noto-cjk); the interface names those languages in their scripts.
    for (const char* cjk : {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}) {
        std::error_code ec;
        if (std::filesystem::exists(cjk, ec)) s.fallbacks.emplace_back(cjk);
    }
    return s;
}

FontReport install_fonts(ImFontAtlas& atlas, const FontSources& sources, std::string_view interface_text,
                         const std::filesystem::path& cache_file) {
    FontReport report;
    std::vector<AtlasFile> used;
    std::vector<std::shared_ptr<const void>> keep;
    Store& s = store();
    s.baked.clear();
    s.pending = {};
    s.upload_all = nullptr;
    atlas.Clear();

    std::int64_t begin = monotonic_ns();
    // Fallback faces bake only what the interface writes, never whole CJK blocks.
    s.fallback_ranges.clear();
    ImFontGlyphRangesBuilder builder;
    builder.AddText(interface_text.data(), interface_text.data() + interface_text.size());
    builder.BuildRanges(&s.fallback_ranges);
    mark_span("fallback ranges", begin);
    begin = monotonic_ns();

    auto* sans = load(sources.sans, report, used, keep);
    auto* bold = load(sources.sans_bold, report, used, keep);
    auto* mono = load(sources.mono, report, used, keep);
    auto* icons = load(sources.icons, report, used, keep);
    std::vector<std::vector<unsigned char>*> symbols;
    for (const auto& path : sources.symbols) {
        if (auto* data = load(path, report, used, keep)) symbols.push_back(data);
    }
    std::vector<std::vector<unsigned char>*> fallbacks;
    for (const auto& path : sources.fallbacks) {
        if (auto* data = load(path, report, used, keep)) fallbacks.push_back(data);
    }
    mark_span("font files read", begin);

    for (const FontSpec& spec : kBakedFonts) {
        ImFont* font = nullptr;
        if (spec.family == Family::Monospace) {
            font = add(atlas, mono, spec.size, kMonoRanges, false);
            if (font == nullptr) font = add(atlas, sans, spec.size, kTextRanges, false);
        } else {
            // The strong family falls back to the complete proportional list.
            if (spec.family == Family::Strong) font = add(atlas, bold, spec.size, kTextRanges, false);
            ImFont* regular = add(atlas, sans, spec.size, kTextRanges, font != nullptr);
            if (font == nullptr) font = regular;
        }
        if (font == nullptr) {
            ImFontConfig config;
            config.SizePixels = spec.size;
            font = atlas.AddFontDefault(&config);
        }
        if (font != nullptr) {
            for (auto* data : symbols) add(atlas, data, spec.size, kSymbolRanges, true);
        }
        if (!s.fallback_ranges.empty()) {
            for (auto* data : fallbacks) add(atlas, data, spec.size, s.fallback_ranges.Data, true);
        }
        if (spec.family != Family::Monospace) {
            // Icons sit a little low in the em box next to Noto's capitals.
            add(atlas, icons, spec.size, icon_range_storage().Data, true, spec.size * 0.12f);
        }
        s.baked.push_back({spec, font});
    }
    // The key holds every face as added, so it is taken before the build fills the atlas.
    std::string key;
    if (!cache_file.empty()) {
        begin = monotonic_ns();
        key = atlas_cache_key(atlas, used);
        Result<std::string> cached = read_file(cache_file, kAtlasCacheMaxBytes);
        mark_span("atlas cache read", begin);
        begin = monotonic_ns();
        if (cached && restore_atlas_cache(atlas, key, *cached)) {
            report.from_cache = true;
            mark_span("atlas restored", begin);
            return report;
        }
    }
    begin = monotonic_ns();
    if (!cache_file.empty()) {
        if (auto glyphs = AtlasGlyphs::lay_out(atlas, std::move(keep))) {
            mark_span("atlas laid out", begin);
            s.pending = Pending{glyphs, &atlas, std::move(key)};
            report.glyphs = std::move(glyphs);
            return report;
        }
    }
    atlas.Build();
    mark_span("atlas baked", begin);
    if (!cache_file.empty()) report.bake = atlas_cache_bytes(atlas, key);
    return report;
}

Status keep_atlas(const std::filesystem::path& cache_file, std::string_view bake) {
    std::error_code ec;
    std::filesystem::create_directories(cache_file.parent_path(), ec);
    return write_atomic(cache_file, bake);
}

AtlasRows atlas_rows_to_upload(ImFontAtlas& atlas, const ImDrawData& draw) {
    Store& s = store();
    if (s.upload_all == &atlas) {
        s.upload_all = nullptr;
        return AtlasRows{0, atlas.TexHeight};
    }
    Pending& p = s.pending;
    if (!p.glyphs || p.atlas != &atlas) return {};
    return p.glyphs->draw_sampled(atlas, draw);
}

void draw_all_glyphs(ImFontAtlas& atlas) {
    Store& s = store();
    Pending& p = s.pending;
    if (!p.glyphs || p.atlas != &atlas || p.glyphs->complete()) return;
    p.glyphs->take_all(atlas, p.glyphs->draw_all());
    s.upload_all = &atlas;
}

std::string finish_glyphs(ImFontAtlas& atlas, const AtlasGlyphs& glyphs, std::vector<unsigned char> all) {
    Store& s = store();
    Pending& p = s.pending;
    if (p.glyphs.get() != &glyphs || p.atlas != &atlas) return {};
    p.glyphs->take_all(atlas, all);
    std::vector<unsigned char>().swap(all);
    if (!p.glyphs->complete()) return {};
    std::string bake = atlas_cache_bytes(atlas, p.key);
    s.upload_all = &atlas;
    p = {};
    return bake;
}

ImFont* font(Family family, float size) {
    ImFont* best = nullptr;
    float best_distance = 0;
    for (const Baked& b : store().baked) {
        if (b.spec.family != family) continue;
        const float distance = std::fabs(b.spec.size - size);
        if (best == nullptr || distance < best_distance) {
            best = b.font;
            best_distance = distance;
        }
    }
    if (best != nullptr) return best;
    return ImGui::GetCurrentContext() != nullptr ? ImGui::GetFont() : nullptr;
}

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string icon_caption(char32_t icon, std::string_view text) {
    std::string out = utf8(icon);
    out += "  ";
    out += text;
    return out;
}

}  // namespace ovisto::desktop::ui
