// The kit's document jobs: the targets of a file, recognition engines with their language
// data downloaded on demand, conversions into a chosen folder, and plain text of any document.
#include "app/state/files.hpp"
#include "app/state/kit.hpp"
#include "core/base/utf8.hpp"
#include "core/convert/convert.hpp"
#include "core/convert/convert_office.hpp"

namespace ovisto::desktop {

namespace fs = std::filesystem;
using ovisto::convert::Converter;
using ovisto::convert::Format;

namespace {

bool is_image(Format f) { return f == Format::Png || f == Format::Jpeg || f == Format::Tiff; }

// Drops what a failed conversion claimed but never filled: the empty placeholder file, or
// the folder of page images while it is still empty.
void release_claim(const fs::path& claimed, bool directory) {
    std::error_code ec;
    if (directory) {
        if (fs::is_directory(claimed, ec) && fs::is_empty(claimed, ec)) fs::remove(claimed, ec);
    } else if (fs::is_regular_file(claimed, ec) && fs::file_size(claimed, ec) == 0 && !ec) {
        fs::remove(claimed, ec);
    }
}

}  // namespace

Result<std::vector<Format>> Kit::targets(const fs::path& path) const {
    const auto source = ovisto::convert::format_from_path(path);
    if (!source) return Unexpected(CoreError::convert(path.string()));
    auto engine = pdf_engine();
    if (!engine) return Unexpected(std::move(engine).error());
    const Converter converter{ovisto::convert::find_soffice(settings.tools.soffice_path), *engine, nullptr};
    return converter.targets(*source);
}

Result<bool> Kit::needs_ocr(const fs::path& path, Format target) const {
    const auto source = ovisto::convert::format_from_path(path);
    if (!source) return Unexpected(CoreError::convert(path.string()));
    auto engine = pdf_engine();
    if (!engine) return Unexpected(std::move(engine).error());
    const Converter converter{ovisto::convert::find_soffice(settings.tools.soffice_path), *engine, nullptr};
    return converter.needs_ocr(path, target);
}

Result<ocr::OcrEngine> Kit::ocr(const OcrChoice& choice, const JobContext& job) const {
    const models::ModelManager manager = models();
    // Each language is downloaded first when missing, in order. One whose data cannot be
    // fetched (no connection, no answer, an error answer) is left out when another language of
    // the choice is installed: the language step said so before the run, and the page is read
    // with what is installed rather than not at all. With none installed the failure stands.
    bool any_installed = false;
    for (const std::string& code : choice.languages) any_installed = any_installed || manager.locate(code, choice.variant);
    std::vector<std::string> languages;
    for (const std::string& code : choice.languages) {
        if (auto s = job.check(); !s) return Unexpected(s.error());
        auto got = manager.ensure(code, choice.variant, job);
        if (!got) {
            const bool unreachable = got.error().is(ErrorKind::Network) || got.error().is(ErrorKind::NeedsInternet);
            if (unreachable && any_installed) continue;
            return Unexpected(std::move(got).error());
        }
        languages.push_back(code);
    }
    auto dir = manager.resolve_tessdata(choice.variant, languages);
    if (!dir) return Unexpected(std::move(dir).error());
    ocr::OcrOptions options;
    options.tessdata_dir = std::move(*dir);
    options.languages = std::move(languages);
    options.dpi = choice.dpi;
    options.page_seg_mode = 3;
    return ocr::OcrEngine::create(std::move(options));
}

Result<fs::path> Kit::convert(const fs::path& source, Format target, const fs::path& out_dir,
                              const OcrChoice& choice, const JobContext& job) const {
    const auto from = ovisto::convert::format_from_path(source);
    const bool to_folder = from == Format::Pdf && is_image(target);

    auto engine = pdf_engine();
    if (!engine) return Unexpected(std::move(engine).error());
    const Converter probe{ovisto::convert::find_soffice(settings.tools.soffice_path), *engine, nullptr};
    auto needs = probe.needs_ocr(source, target);
    if (!needs) return Unexpected(std::move(needs).error());
    std::optional<ocr::OcrEngine> recogniser;
    if (*needs) {
        auto made = ocr(choice, job);
        if (!made) return Unexpected(std::move(made).error());
        recogniser.emplace(std::move(*made));
    }
    if (auto s = job.check(); !s) return Unexpected(s.error());

    // The output name is claimed only now, so two jobs never pick the same one and a job that
    // failed before this point leaves nothing in the folder.
    Result<fs::path> claimed =
        to_folder ? files::create_unique_dir(out_dir / lossy_utf8(source.stem().string()))
                  : files::create_unique(files::output_in(out_dir, source, "",
                                                          ovisto::convert::extension(target)));
    if (!claimed) return Unexpected(std::move(claimed).error());

    const Converter converter{ovisto::convert::find_soffice(settings.tools.soffice_path), *engine,
                              recogniser ? &*recogniser : nullptr};
    auto done = converter.convert(source, target, *claimed, job);
    if (!done) release_claim(*claimed, to_folder);
    return done;
}

Result<std::string> Kit::extract_text(const fs::path& source, const OcrChoice& choice, const JobContext& job) const {
    if (ovisto::convert::format_from_path(source) == Format::Txt) return read_text(source);
    const fs::path dir = paths.cache / "extracted";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    auto written = convert(source, Format::Txt, dir, choice, job);
    if (!written) return Unexpected(std::move(written).error());
    return read_text(*written);
}

}  // namespace ovisto::desktop
