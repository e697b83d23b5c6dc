// What a frame puts on the screen, as one number: two frames with the same digest (and no
// texture changed between them) show the same pixels, so the second need not be rendered.
#pragma once

#include <cstdint>

struct ImDrawData;

namespace ovisto::desktop::ui {

// Every draw list's commands (clip rectangles, textures, offsets, counts, callbacks), vertices
// and indices, the display's place, size and scale, the framebuffer's size and the clear colour.
std::uint64_t frame_digest(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                           std::uint32_t clear_rgba);

}  // namespace ovisto::desktop::ui
