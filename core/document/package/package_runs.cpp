// The helpers of package.hpp that work on the document model (kept apart so the package
// layer itself builds without the model).
#include "core/document/package/package.hpp"

#include "core/base/ascii.hpp"

namespace ovisto::document::package {

// The image's own format wins, in lower case; its bytes are examined only when that field is
// empty.
std::string image_extension(const Image& image) {
    if (!image.format.empty()) {
        return ascii_lower(image.format);
    }
    return std::string(guess_image_extension(image.data.view()));
}

// A stored size counts only when both sides are above zero, so a width without a height falls
// through to the pixels: 200 by 100 of them give 150 by 75.
std::pair<float, float> image_extent(const Image& image) {
    if (image.width > 0 && image.height > 0) return {image.width, image.height};
    if (auto px = image_pixel_size(image.data.view())) {
        return {static_cast<float>(px->first) * 0.75f, static_cast<float>(px->second) * 0.75f};
    }
    return {144.0f, 144.0f};
}

namespace {

bool plain(const Run& r) { return !r.image && !r.note && !r.comment && !r.field && !r.native; }

}  // namespace

std::vector<Run> merge_runs(std::vector<Run> runs) {
    // In place: runs that stay where they are are not moved.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& r = runs[i];
        if (kept > 0) {
            Run& last = runs[kept - 1];
            if (plain(last) && plain(r) && last.style == r.style && last.revision == r.revision &&
                last.wrapper == r.wrapper) {
                // After a merge the kept run stays the one to compare with, so three equal
                // neighbours end as one; a run with an image or a note between them keeps both
                // sides apart.
                last.text += r.text;
                continue;
            }
        }
        // Skipped while nothing has been merged yet, since the run would be moved onto itself.
        if (kept != i) runs[kept] = std::move(r);
        ++kept;
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
    return runs;
}

Native structural(DocFormat format, const xml::Element& element) {
    Native n;
    n.format = format;
    element.write(n.markup);
    return n;
}

std::optional<xml::Element> parse_native(const std::optional<Native>& native, DocFormat format,
                                         bool allowed) {
    if (!allowed || !native || native->format != format) return std::nullopt;
    auto e = xml::parse(native->markup);
    // Markup that does not parse counts as absent, and the parse error is dropped.
    if (!e) return std::nullopt;
    return std::move(*e);
}

}  // namespace ovisto::document::package
