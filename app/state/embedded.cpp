/*
 * Looks a compiled-in file up by its exact, case-sensitive name; the first match wins.
 */
#include "app/state/embedded.hpp"

namespace ovisto::desktop {

std::span<const unsigned char> embedded(std::string_view name) {
    for (const EmbeddedFile& file : embedded_files()) {
        if (file.name == name) return file.bytes;
    }
    return {};
}

}  // namespace ovisto::desktop
