/*
 * Decodes image bytes to RGBA and turns them into textures, splitting two-colour pictures into a
 * pair of coverage masks. Picture::from_image decodes, tries split_two_tone, and falls back to one
 * colour texture when the split or an upload fails. Picture::draw then either draws the colour
 * texture or tints the two masks, shape first and mark over it.
 */
#include "app/ui/image.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>

#include <stb/stb_image.h>

namespace ovisto::desktop::ui {

namespace {

// Decoded straight-alpha RGBA; empty when the bytes do not decode.
std::vector<std::uint8_t> decode(std::span<const unsigned char> bytes, int& w, int& h) {
    w = h = 0;
    // stb_image takes the length as an int, so a larger buffer is refused before the cast could
    // wrap.
    if (bytes.empty() || bytes.size() > std::size_t(std::numeric_limits<int>::max())) return {};
    int channels = 0;
    // The final 4 asks for RGBA whatever channels the file has, which the size of the copy below
    // relies on.
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) return {};
    std::vector<std::uint8_t> out(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(pixels);
    return out;
}

using Rgb = std::array<int, 3>;

int distance2(const Rgb& a, const Rgb& b) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return sum;
}

}  // namespace

Texture texture_from_image(Textures& textures, std::span<const unsigned char> bytes) {
    int w = 0, h = 0;
    const std::vector<std::uint8_t> pixels = decode(bytes, w, h);
    if (pixels.empty()) return {};
    return textures.upload(w, h, pixels);
}

std::optional<TwoTone> split_two_tone(int width, int height, std::span<const std::uint8_t> rgba) {
    // How far a pixel may be from the blend of the two colours; what counts as opaque enough
    // for its colour to be seen (fainter edge pixels often keep a matte's colour).
    constexpr int kTolerance = 12;
    constexpr int kVisible = 64;
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    // Dividing the buffer size avoids overflow in count * 4. Extra bytes after the last pixel are
    // ignored.
    if (rgba.size() / 4 < count) return std::nullopt;
    const auto rgb = [&](std::size_t i) { return Rgb{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]}; };
    // The shape's colour is the commonest of the opaque pixels, the mark's the opaque one
    // farthest from it.
    std::map<Rgb, std::size_t> seen;
    for (std::size_t i = 0; i < count; ++i)
        if (rgba[i * 4 + 3] == 255) ++seen[rgb(i)];
    if (seen.empty()) return std::nullopt;
    Rgb shape = seen.begin()->first;
    std::size_t most = 0;
    // On a tie the colour that sorts first by red, green, blue wins, so the result does not depend
    // on pixel order.
    for (const auto& [colour, n] : seen)
        if (n > most) shape = colour, most = n;
    Rgb mark = shape;
    for (const auto& [colour, n] : seen)
        if (distance2(colour, shape) > distance2(mark, shape)) mark = colour;
    // Each pixel is projected onto the line from shape to mark, giving t from 0 (shape) to 1
    // (mark). With shape (200,0,0) and mark (200,200,200), dd is 80000; a pixel (200,100,100)
    // gives dot 40000 and t 0.5.
    const Rgb d{mark[0] - shape[0], mark[1] - shape[1], mark[2] - shape[2]};
    const int dd = distance2(mark, shape);

    TwoTone out;
    out.width = width;
    out.height = height;
    out.shape_color = IM_COL32(shape[0], shape[1], shape[2], 255);
    out.mark_color = IM_COL32(mark[0], mark[1], mark[2], 255);
    out.shape.resize(count);
    out.mark.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int a = rgba[i * 4 + 3];
        const Rgb c = rgb(i);
        double t = 0;
        // With a single opaque colour the mark equals the shape and dd is 0; t then stays 0 and
        // the mark mask is empty.
        if (dd > 0) {
            int dot = 0;
            for (int k = 0; k < 3; ++k) dot += (c[k] - shape[k]) * d[k];
            t = std::clamp(double(dot) / double(dd), 0.0, 1.0);
        }
        if (a >= kVisible) {
            for (int k = 0; k < 3; ++k)
                if (std::abs(double(c[k]) - (double(shape[k]) + t * double(d[k]))) > kTolerance) return std::nullopt;
        }
        out.shape[i] = std::uint8_t(a);
        // Coverage is alpha times t, rounded to nearest: alpha 255 with t 0.5 gives 128.
        out.mark[i] = std::uint8_t(double(a) * t + 0.5);
    }
    return out;
}

Picture Picture::from_image(Textures& textures, std::span<const unsigned char> bytes) {
    Picture p;
    int w = 0, h = 0;
    const std::vector<std::uint8_t> pixels = decode(bytes, w, h);
    if (pixels.empty()) return p;
    if (const std::optional<TwoTone> split = split_two_tone(w, h, pixels)) {
        p.shape_ = textures.upload_coverage(w, h, split->shape);
        p.mark_ = textures.upload_coverage(w, h, split->mark);
        // Both masks are needed. If one upload fails the other is released, and the picture is
        // drawn from its colour texture instead.
        if (p.shape_ && p.mark_) {
            p.shape_color_ = split->shape_color;
            p.mark_color_ = split->mark_color;
            return p;
        }
        p.shape_.reset();
        p.mark_.reset();
    }
    p.colour_ = textures.upload(w, h, pixels);
    return p;
}

void Picture::draw(ImVec2 size) const {
    if (colour_) {
        ImGui::Image(colour_.id(), size);
        return;
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The space is taken even when the picture is empty, so the layout around it does not shift.
    // Dummy moves the cursor, hence the position is read before it.
    ImGui::Dummy(size);
    if (!shape_) return;
    const ImVec2 end(at.x + size.x, at.y + size.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddImage(shape_.id(), at, end, ImVec2(0, 0), ImVec2(1, 1), shape_color_);
    list->AddImage(mark_.id(), at, end, ImVec2(0, 0), ImVec2(1, 1), mark_color_);
}

}  // namespace ovisto::desktop::ui
