/*
 * Turns a single PNG or JPEG image into a PDF and refuses other sources and targets with a
 * conversion error. All three calls pass the file through the same source check first, so the
 * offered targets, the recognition answer and the conversion agree on what is possible. The kit
 * argument is accepted but plays no part in the result. The conversion reserves its output name on
 * disk, writes into that file, and removes it again if writing fails.
 */
#include "app/screens/task_convert_kit.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app/shell/files.hpp"
#include "core/base/utf8.hpp"
#include "core/pdf/ops.hpp"

namespace ovisto::desktop::screens::convert {

namespace {

std::string shown(const std::filesystem::path& path) { return lossy_utf8(path.string()); }

// What this build converts by itself: an image the images-to-PDF writer reads, to PDF.
bool image_to_pdf(Format source) { return source == Format::Png || source == Format::Jpeg; }

// Two refusals come from here: a path with no recognised format is reported by its name alone,
// while a known format other than PNG or JPEG gets a message saying so.
Result<Format> source_format(const std::filesystem::path& file) {
    const auto format = ::ovisto::convert::format_from_path(file);
    if (!format) return Unexpected(CoreError::convert(shown(file)));
    if (!image_to_pdf(*format))
        return Unexpected(
            CoreError::convert(fmt::format("{}: converting this file is not yet available in this build", shown(file))));
    return *format;
}

}  // namespace

Result<std::vector<Format>> convert_targets(const Kit& kit, const std::filesystem::path& file) {
    (void)kit;
    auto source = source_format(file);
    if (!source) return Unexpected(std::move(source).error());
    return std::vector<Format>{Format::Pdf};
}

Result<bool> convert_needs_ocr(const Kit& kit, const std::filesystem::path& file, Format target) {
    (void)kit;
    (void)target;
    auto source = source_format(file);
    if (!source) return Unexpected(std::move(source).error());
    // Reached only for a PNG or JPEG; the target is not looked at.
    return false;
}

asio::awaitable<Result<std::filesystem::path>> run_conversion(Kit kit, std::filesystem::path file, Format target,
                                                              std::filesystem::path out_dir, OcrChoice choice,
                                                              JobContext job) {
    (void)kit;
    (void)choice;
    auto source = source_format(file);
    if (!source) co_return Unexpected(std::move(source).error());
    if (target != Format::Pdf)
        co_return Unexpected(CoreError::convert(
            fmt::format("{}: conversion to {} is not yet available in this build", shown(file),
                        ::ovisto::convert::extension(target))));
    // Checked before anything is created, so a job stopped by now leaves no file behind.
    if (auto c = job.check(); !c) co_return Unexpected(c.error());
    // Only the last extension is dropped: "scan.v2.png" becomes "scan.v2.pdf".
    const std::string name = lossy_utf8(file.stem().string()) + ".pdf";
    // The path handed back is the one to use from here on, since it can differ from the name asked
    // for.
    auto claimed = files::create_unique(out_dir / name);
    if (!claimed) co_return Unexpected(std::move(claimed).error());
    const std::vector<std::filesystem::path> images{file};
    if (auto written = ops::images_to_pdf(images, *claimed, job.token); !written) {
        // The error_code overload keeps a failed removal from throwing, so the caller still
        // receives the writing error.
        std::error_code ignored;
        std::filesystem::remove(*claimed, ignored);
        co_return Unexpected(std::move(written).error());
    }
    co_return *claimed;
}

}  // namespace ovisto::desktop::screens::convert
