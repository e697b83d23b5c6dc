// Files compiled into the program: the UI catalogues and the application images.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ovisto::desktop {

struct EmbeddedFile {
    std::string_view name;  // path below resources/, "i18n/uz.toml"
    std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFile> embedded_files();

// The bytes of one embedded file; empty when there is none of that name.
std::span<const unsigned char> embedded(std::string_view name);

// The same bytes as text (catalogues are UTF-8).
inline std::string_view embedded_text(std::string_view name) {
    auto bytes = embedded(name);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace ovisto::desktop
