// The conversion calls of the convert page, in the form the kit will offer them: the formats
// a file can become, whether a conversion needs text recognition, and one conversion. This
// build converts PNG and JPEG images to PDF itself (through the images-to-PDF writer); every
// other file is refused with a conversion error saying so, so the page never offers or
// reports a conversion it cannot make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/shell/kit.hpp"
#include "core/base/error.hpp"
#include "core/convert/format.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::screens::convert {

using Format = ::ovisto::convert::Format;

// The recognition choice a conversion runs with: tesseract codes in order, the model variant
// ("best" or "fast") and the page-image resolution.
struct OcrChoice {
    std::vector<std::string> languages;
    std::string variant = "best";
    std::uint32_t dpi = 300;
    bool operator==(const OcrChoice&) const = default;
};

// The formats the file can be converted to, in the order of Format, never its own. A file
// whose extension is none of the nine formats fails with a conversion error naming it; so
// does, in this build, every file but a PNG or JPEG image.
Result<std::vector<Format>> convert_targets(const Kit& kit, const std::filesystem::path& file);

// Whether converting the file to `target` needs text recognition; errors as for the targets.
Result<bool> convert_needs_ocr(const Kit& kit, const std::filesystem::path& file, Format target);

// Converts one file into `out_dir`: "<stem>.<target's extension>", made unique; the name is
// claimed before writing, and nothing is left there when the conversion fails.
asio::awaitable<Result<std::filesystem::path>> run_conversion(Kit kit, std::filesystem::path file, Format target,
                                                              std::filesystem::path out_dir, OcrChoice choice,
                                                              JobContext job);

}  // namespace ovisto::desktop::screens::convert
