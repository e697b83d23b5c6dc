/*
 * Answers font requests in two steps, so laying out text does not itself change the engine's
 * fonts. A lookup records the catalogue's face as an entry and sets the pending flag while the
 * engine lacks its family; the install step clears the flag, adds the waiting entries to one copy
 * of the latest definitions and asks for a repaint. Both steps hold the registry's mutex
 * throughout, since entries and flag are shared.
 */
#include "app/editor/fonts.hpp"

#include <algorithm>

#include "app/ui/host.hpp"
#include "core/fonts/face_reader.hpp"

namespace ovisto::desktop::editor::fonts {

namespace {
constexpr const char* kRegistryKey = "editor.fonts.registry";
}

// A font whose symbol has an empty name counts as not set, so the generic decides; with neither,
// the empty result makes resolve ask the catalogue without a family.
std::string FaceRequest::family_name() const {
    if (font) {
        const std::string_view name = font->name();
        if (!name.empty()) return std::string(name);
    }
    if (!generic) return {};
    return std::string(::ovisto::fonts::builtin_family(*generic));
}

std::shared_ptr<Registry> registry(ui::text::TextSystem& ctx) { return ctx.memory<Registry>(kRegistryKey); }

bool is_installed(const ui::text::TextSystem& ctx, const std::string& family) { return ctx.store().has_family(family); }

Resolved resolve(ui::text::TextSystem& ctx, const FaceRequest& request) {
    std::shared_ptr<Registry> reg = registry(ctx);
    std::lock_guard lock(reg->mutex);
    auto it = reg->entries.find(request);
    if (it == reg->entries.end()) {
        const ::ovisto::fonts::FontCatalog& catalog = reg->catalog ? *reg->catalog : ::ovisto::fonts::FontCatalog::shared();
        const std::string name = request.family_name();
        ::ovisto::fonts::Face face =
            catalog.face(name.empty() ? std::nullopt : std::optional<std::string_view>(name), request.bold, request.italic);
        Entry e;
        e.key = face.key();
        e.family = "doc:" + e.key;
        e.synthetic_italic = face.synthetic_italic;
        e.index = face.index;
        e.data = face.data;
        // A face that cannot be read is found out once, not on every frame.
        e.unreadable = !::ovisto::fonts::FaceReader::open(e.data, e.index).has_value();
        it = reg->entries.emplace(request, std::move(e)).first;
    }
    const Entry& e = it->second;
    if (!e.unreadable && is_installed(ctx, e.family)) return {e.family, e.synthetic_italic};
    // Set on each call until the engine has the family, even after install_pending has cleared it;
    // an unreadable face does not set it and keeps the UI family.
    if (!e.unreadable) reg->pending = true;
    return {request.bold ? ui::text::kStrong : ui::text::kProportional, request.italic};
}

void install_pending(ui::text::TextSystem& ctx) {
    std::shared_ptr<Registry> reg = registry(ctx);
    std::lock_guard lock(reg->mutex);
    if (!reg->pending) return;
    reg->pending = false;
    ui::text::FontDefinitions defs = ctx.store().latest();
    std::vector<std::string> base;
    if (auto b = defs.families.find(ui::text::kProportional); b != defs.families.end()) base = b->second;
    for (const auto& [request, e] : reg->entries) {
        if (e.unreadable || defs.families.contains(e.family)) continue;
        if (!defs.data.contains(e.key)) defs.data.emplace(e.key, ui::text::FontData{e.data, e.index});
        // The face comes first and the UI's proportional fonts follow, so a character the face
        // lacks can still be drawn by one of them.
        std::vector<std::string> list{e.key};
        for (const std::string& n : base)
            if (n != e.key) list.push_back(n);
        defs.families[e.family] = std::move(list);
    }
    ctx.store().set_definitions(std::move(defs));
    // The next frame lays the text out again with the installed faces.
    ui::host().repaint->request();
}

}  // namespace ovisto::desktop::editor::fonts
