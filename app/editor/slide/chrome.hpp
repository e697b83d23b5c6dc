// The shared drawing pieces the slide editor uses, behind plain declarations: the shared
// widgets' header and the text engine's cannot meet in one translation unit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

namespace ovisto::desktop::slide_editor::chrome {

void weak(std::string_view s);
void wrapped(std::string_view s);
void colored(std::string_view s, std::uint8_t r, std::uint8_t g, std::uint8_t b);
void hover(std::string_view s);
void spinner();
std::string label_id(std::string_view label, std::string_view id);
bool input_string(const char* label, const char* hint, std::string& text);
// The theme's soft shadow under a rectangle, black at `alpha`.
void shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur, std::uint8_t alpha);

// A framed block (window fill, non-interactive stroke) for as long as it lives.
class Card {
public:
    Card(float padding, float rounding);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovisto::desktop::slide_editor::chrome
