/*
 * Forwards the convert page's three questions to the kit and hands its answers back unchanged,
 * errors included.
 */
#include "app/screens/tasks/task_convert_kit.hpp"

namespace ovisto::desktop::screens::convert {

Result<std::vector<Format>> convert_targets(const Kit& kit, const std::filesystem::path& file) {
    return kit.targets(file);
}

Result<bool> convert_needs_ocr(const Kit& kit, const std::filesystem::path& file, Format target) {
    return kit.needs_ocr(file, target);
}

asio::awaitable<Result<std::filesystem::path>> run_conversion(Kit kit, std::filesystem::path file, Format target,
                                                              std::filesystem::path out_dir, OcrChoice choice,
                                                              JobContext job) {
    // Nothing is awaited here, so the conversion runs to its end without suspending, on the thread
    // that resumes this coroutine.
    co_return kit.convert(file, target, out_dir, choice, job);
}

}  // namespace ovisto::desktop::screens::convert
