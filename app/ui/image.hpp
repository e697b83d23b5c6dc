// Decoding images compiled into the program into textures.
#pragma once

#include <span>

#include "app/ui/textures.hpp"

namespace ovisto::desktop::ui {

// A PNG (or any format stb_image reads) as a texture; an empty texture when it does not decode.
Texture texture_from_image(Textures& textures, std::span<const unsigned char> bytes);

}  // namespace ovisto::desktop::ui
