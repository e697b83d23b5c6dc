// The conversion calls of the convert page: the formats a file can become, whether a
// conversion needs text recognition, and one conversion, all through the kit.
#pragma once

#include <filesystem>

#include <asio/awaitable.hpp>

#include "app/state/kit.hpp"
#include "core/base/error.hpp"
#include "core/convert/format.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::screens::convert {

using Format = ::ovisto::convert::Format;
using OcrChoice = ::ovisto::desktop::OcrChoice;

// The formats the file can be converted to, in the order of Format, never its own; a file
// whose extension is none of the nine formats fails with a conversion error naming it.
Result<std::vector<Format>> convert_targets(const Kit& kit, const std::filesystem::path& file);

// Whether converting the file to `target` needs text recognition; errors as for the targets.
Result<bool> convert_needs_ocr(const Kit& kit, const std::filesystem::path& file, Format target);

// Converts one file into `out_dir` under a free name (a folder for PDF page images); the name
// is claimed before writing, and nothing is left there when the conversion fails.
asio::awaitable<Result<std::filesystem::path>> run_conversion(Kit kit, std::filesystem::path file, Format target,
                                                              std::filesystem::path out_dir, OcrChoice choice,
                                                              JobContext job);

}  // namespace ovisto::desktop::screens::convert
