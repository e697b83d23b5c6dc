/*
 * Turns font definitions into loaded faces and ordered family lists, and picks the face that draws
 * a given character. New definitions wait in pending_ until begin_frame, so the faces do not
 * change in the middle of a frame. A rebuild reuses faces whose data is equal and gives the others
 * a fresh serial, which keeps the atlas from serving glyphs of the old data. The free functions at
 * the end build the default families from bundled faces followed by fallback files.
 */
#include "app/ui/text/font_store.hpp"

#include <atomic>
#include <fstream>

#include "app/ui/fonts.hpp"

namespace ovisto::desktop::ui::text {

namespace {

std::uint32_t next_serial() {
    static std::atomic<std::uint32_t> serial{1};
    return serial++;
}

const std::vector<std::shared_ptr<const LoadedFace>>& no_faces() {
    static const std::vector<std::shared_ptr<const LoadedFace>> none;
    return none;
}

}  // namespace

// Unicode's White_Space characters. Zero-width space, U+200B, is not among them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

const LoadedFace::Glyph& LoadedFace::glyph(char32_t c) const {
    if (auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
    Glyph g;
    if (reader && reader->units_per_em() > 0) {
        const std::optional<std::uint32_t> id = reader->glyph(c);
        g.found = id.has_value();
        // A missing character takes glyph 0, the font's missing-glyph shape, and its advance, so
        // text still gets a width.
        g.id = id.value_or(0);
        // Advances are kept in ems, independent of size: 500 units in a 1000-unit font is 0.5, or
        // 8 px at 16 px.
        g.advance = static_cast<float>(reader->advance(g.id)) / static_cast<float>(reader->units_per_em());
    }
    return glyphs_.emplace(c, g).first->second;
}

FontStore::FontStore(FontDefinitions definitions) : definitions_(std::move(definitions)) { rebuild(); }

void FontStore::set_definitions(FontDefinitions definitions) {
    // Going back to the current definitions cancels a change still waiting, so no rebuild happens.
    // Otherwise the latest call wins.
    if (definitions == definitions_) {
        pending_.reset();
        return;
    }
    pending_ = std::move(definitions);
}

bool FontStore::begin_frame() {
    if (!pending_) return false;
    definitions_ = std::move(*pending_);
    pending_.reset();
    rebuild();
    // Rises only when the fonts really changed, so a caller can compare versions to drop cached
    // layouts. Lists obtained from faces() before this call must not be used after it.
    ++version_;
    return true;
}

// Faces whose data did not change keep their loaded state (and their atlas glyphs).
void FontStore::rebuild() {
    std::map<std::string, std::shared_ptr<const LoadedFace>> loaded;
    for (const auto& [name, data] : definitions_.data) {
        if (auto it = loaded_.find(name); it != loaded_.end() && it->second->data == data) {
            loaded.emplace(name, it->second);
            continue;
        }
        auto face = std::make_shared<LoadedFace>();
        face->name = name;
        face->data = data;
        face->serial = next_serial();
        face->reader = fonts::FaceReader::open(data.bytes, data.index);
        if (face->reader && face->reader->units_per_em() > 0) {
            const float upem = static_cast<float>(face->reader->units_per_em());
            face->ascent = static_cast<float>(face->reader->ascender()) / upem;
            // The descender is normally negative in font units; it is stored as a positive depth.
            // With 1000 units per em, 950 and -250 become 0.95 and 0.25.
            face->descent = -static_cast<float>(face->reader->descender()) / upem;
            // Fonts without usable metrics get a line one em high instead of a zero or negative
            // one.
            if (face->ascent + face->descent <= 0) face->ascent = 0.8f, face->descent = 0.2f;
        }
        loaded.emplace(name, std::move(face));
    }
    loaded_ = std::move(loaded);
    families_.clear();
    for (const auto& [family, names] : definitions_.families) {
        auto& list = families_[family];
        for (const std::string& n : names) {
            auto it = loaded_.find(n);
            // Unknown names and unreadable faces are left out here, though an unreadable face can
            // still be had from shared(). A family may thus end up empty, which faces() treats
            // like an unknown one.
            if (it != loaded_.end() && it->second->reader) list.push_back(it->second);
        }
    }
}

const std::vector<std::shared_ptr<const LoadedFace>>& FontStore::faces(const std::string& family) const {
    if (auto it = families_.find(family); it != families_.end() && !it->second.empty()) return it->second;
    if (auto it = families_.find(kProportional); it != families_.end()) return it->second;
    return no_faces();
}

// Tries the family's faces in order and takes the first that has the character. If none does, the
// first face's missing glyph is returned.
Pick FontStore::pick(const std::string& family, char32_t c) const {
    const auto& list = faces(family);
    if (list.empty()) return {};
    const LoadedFace* first = list.front().get();
    const LoadedFace::Glyph& g = first->glyph(c);
    // White space stays with the first face even when that lacks it, so a space does not switch
    // fonts within a run.
    if (g.found || is_white_space(c)) return {first, g};
    for (std::size_t i = 1; i < list.size(); ++i) {
        const LoadedFace::Glyph& h = list[i]->glyph(c);
        if (h.found) return {list[i].get(), h};
    }
    return {first, g};
}

// Gives shared ownership of a face, which GlyphAtlas::glyph needs, whereas pick works with plain
// pointers that the store keeps alive.
std::shared_ptr<const LoadedFace> FontStore::shared(const std::string& data_name) const {
    auto it = loaded_.find(data_name);
    return it == loaded_.end() ? nullptr : it->second;
}

fonts::FontBytes read_font_file(const std::string& path) {
    // Opened at the end, so that tellg gives the size; the read below has to seek back first.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    const std::streamoff size = in.tellg();
    if (size <= 0) return nullptr;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) return nullptr;
    return bytes;
}

FontDefinitions default_definitions(const std::vector<std::string>& fallback_files) {
    FontDefinitions d;
    auto add_face = [&](const fonts::Face& face) {
        if (!face.data || face.data->empty()) return std::string();
        const std::string key = face.key();
        // A face shared by two families has the same key, so its data is entered once.
        d.data.emplace(key, FontData{face.data, face.index});
        return key;
    };
    std::vector<std::string> fallbacks;
    for (const std::string& file : fallback_files) {
        fonts::FontBytes bytes = read_font_file(file);
        // Files that are missing, empty or cut short are skipped, and the families do without
        // them.
        if (!bytes) continue;
        const std::string name = "file:" + file;
        d.data.emplace(name, FontData{std::move(bytes), 0});
        fallbacks.push_back(name);
    }
    auto family = [&](const char* name, const fonts::Face& face) {
        std::vector<std::string> list;
        if (std::string key = add_face(face); !key.empty()) list.push_back(std::move(key));
        // Each family gets the fallbacks after its own face, in the order given, so earlier files
        // win in pick().
        list.insert(list.end(), fallbacks.begin(), fallbacks.end());
        d.families[name] = std::move(list);
    };
    family(kProportional, fonts::bundled(fonts::Generic::Sans, false, false));
    family(kStrong, fonts::bundled(fonts::Generic::Sans, true, false));
    family(kMonospace, fonts::bundled(fonts::Generic::Mono, false, false));
    return d;
}

FontDefinitions default_definitions(const FontSources& sources) {
    std::vector<std::string> files;
    for (const auto& p : sources.symbols) files.push_back(p.string());
    for (const auto& p : sources.fallbacks) files.push_back(p.string());
    // Icons come last, so an icon font supplies a character only when no symbol or fallback font
    // has it.
    if (!sources.icons.empty()) files.push_back(sources.icons.string());
    return default_definitions(files);
}

}  // namespace ovisto::desktop::ui::text
