// The document's own fonts in the editor. Layout asks `resolve` which text-engine family
// draws a request; a face met for the first time is found in the font catalogue, given a
// family "doc:" + its key and drawn in the UI's family until `install_pending`, run at
// the start of the editor's frame, has handed it to the engine and the engine has taken
// it into use with its next frame. One registry per UI context, shared by every editor.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ui/text/text_system.hpp"
#include "core/document/symbol.hpp"
#include "core/fonts/catalog.hpp"

namespace ovisto::desktop::editor::fonts {

using ::ovisto::fonts::Generic;

struct FaceRequest {
    std::optional<document::Symbol> font;
    bool bold = false;
    bool italic = false;
    std::optional<Generic> generic;

    // The font's name when set and interned; else by generic: none "", Sans "Noto Sans",
    // Serif "Noto Serif", Mono "Noto Sans Mono".
    std::string family_name() const;
    auto operator<=>(const FaceRequest&) const = default;
};

struct Entry {
    std::string family;  // "doc:" + key
    bool synthetic_italic = false;
    std::string key;  // the face's key, also its font data's name in the engine
    ::ovisto::fonts::FontBytes data;
    std::uint32_t index = 0;
    bool unreadable = false;  // the bytes hold no face: drawn in the UI family, never installed
};

struct Resolved {
    std::string family;
    bool synthetic_italic = false;
    bool operator==(const Resolved&) const = default;
};

struct Registry {
    std::map<FaceRequest, Entry> entries;
    bool pending = false;
    // The catalogue faces come from; the process-wide one unless a test sets its own.
    const ::ovisto::fonts::FontCatalog* catalog = nullptr;
    std::mutex mutex;
};

// The context's registry, made empty on first use.
std::shared_ptr<Registry> registry(ui::text::TextSystem& ctx);
Resolved resolve(ui::text::TextSystem& ctx, const FaceRequest& request);
bool is_installed(const ui::text::TextSystem& ctx, const std::string& family);
void install_pending(ui::text::TextSystem& ctx);

}  // namespace ovisto::desktop::editor::fonts
