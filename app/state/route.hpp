// Navigation: one Route per screen, the eight rail sections, what a navigation may
// carry besides files, and which screen opens or keeps a file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/files.hpp"
#include "core/document/package/kind.hpp"

namespace ovisto::desktop::route {

// In this order: the order of the screen map and of the quit-time checks.
enum class Route : std::uint8_t {
    Home,
    Viewer,
    Editor,
    Ocr,
    Convert,
    Tools,
    TextTranslate,
    Transliterate,
    Papers,
    Ai,
    Ask,
    Models,
    Languages,
    Settings,
    Profile,
};
inline constexpr std::size_t kRouteCount = 15;
std::span<const Route> all_routes();

enum class Section : std::uint8_t { Home, Translate, Script, Word, Document, Ocr, Assistant, Settings };
inline constexpr std::size_t kSectionCount = 8;
std::span<const Section> all_sections();

// "home", "text_translate"…: recorded by the crash log, and the tail of "nav." and "tab." keys.
std::string_view key(Route route);
Section section_of(Route route);
// The icon font's code point.
char32_t icon(Route route);
std::string nav_key(Route route);  // "nav.<key>": the header title
std::string tab_key(Route route);  // "tab.<key>"
std::optional<Route> route_from_key(std::string_view key);

std::string_view key(Section section);
std::string label_key(Section section);  // "section.<key>"
char32_t icon(Section section);
Route default_route(Section section);
// The tab row inside the section, empty when it has one screen.
std::span<const Route> tabs(Section section);

// The file kinds a route's screen accepts.
std::span<const files::FileKind> accepted_kinds(Route route);
// The routes that accept a kind, in suggestion order (never home, transliterate, papers, languages).
std::vector<Route> suggestions_for(files::FileKind kind);
// The screen that opens a file, by its detected content first, then by its extension.
std::optional<Route> opening(const std::filesystem::path& path);
// The same for a file whose kind was detected already.
std::optional<Route> opening(const std::filesystem::path& path, const document::kind::DocumentKind& kind);
// Whether the screen of `route` keeps a file dropped on it rather than passing it on.
bool keeps_drop(Route route, const std::filesystem::path& path);
bool keeps_drop(Route route, const std::filesystem::path& path, const document::kind::DocumentKind& kind);

// What a navigation may carry besides files.
struct Intent {
    enum class Kind : std::uint8_t {
        Text,        // text for the translation input
        Tool,        // a PDF tool to preselect (the tools flow's number)
        Conversion,  // a conversion to preselect (the conversion flow's choice)
        Profile,     // the profile screen's request: open a fresh account deletion
    };
    Kind kind = Kind::Text;
    std::string text;
    std::uint8_t value = 0;

    static Intent with_text(std::string t) { return {Kind::Text, std::move(t), 0}; }
    static Intent tool(std::uint8_t n) { return {Kind::Tool, {}, n}; }
    static Intent conversion(std::uint8_t n) { return {Kind::Conversion, {}, n}; }
    static Intent profile() { return {Kind::Profile, {}, 0}; }
    bool operator==(const Intent&) const = default;
};

}  // namespace ovisto::desktop::route

namespace ovisto::desktop {
using route::Intent;
using route::Route;
using route::Section;
}  // namespace ovisto::desktop
