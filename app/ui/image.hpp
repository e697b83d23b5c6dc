// Decoding images compiled into the program into textures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <imgui.h>

#include "app/ui/textures.hpp"

namespace ovisto::desktop::ui {

// A PNG (or any format stb_image reads) as a texture; an empty texture when it does not decode.
Texture texture_from_image(Textures& textures, std::span<const unsigned char> bytes);

// A picture of two colours over transparency (a mark of one colour on a shape of another, with
// the blends of its edges between them) as two coverage masks: the shape's, drawn in
// `shape_color`, then the mark's over it in `mark_color`. Opaque pixels come back as they were,
// within rounding.
struct TwoTone {
    int width = 0;
    int height = 0;
    ImU32 shape_color = 0;
    ImU32 mark_color = 0;
    std::vector<std::uint8_t> shape;
    std::vector<std::uint8_t> mark;
};

// The split of straight-alpha RGBA pixels; none when a pixel of some opacity is not a blend of
// the two colours (within a few levels), when none is opaque or the buffer is short.
std::optional<TwoTone> split_two_tone(int width, int height, std::span<const std::uint8_t> rgba);

// An image as the frames draw it: a two-colour one as two coverage textures, which sample as
// the font atlas does (a software renderer draws them with the shader variant the text has
// already compiled), any other as its colour texture.
class Picture {
public:
    static Picture from_image(Textures& textures, std::span<const unsigned char> bytes);

    // Lays out `size` like an image item and draws the picture over it.
    void draw(ImVec2 size) const;
    explicit operator bool() const { return static_cast<bool>(colour_) || static_cast<bool>(shape_); }

private:
    Texture colour_;
    Texture shape_;
    Texture mark_;
    ImU32 shape_color_ = 0;
    ImU32 mark_color_ = 0;
};

}  // namespace ovisto::desktop::ui
