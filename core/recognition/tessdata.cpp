// The one data directory tesseract reads for a set of languages.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/recognition/model_manager.hpp"

namespace ovisto::models {

namespace {

// Every OCR job of the process fills "active" under this lock, and each file there is
// replaced by a rename, so a job reading the directory never meets a missing file.
std::mutex& active_lock() {
    static std::mutex m;
    return m;
}

fs::path temporary_beside(const fs::path& link) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = link;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return tmp;
}

Status place(const fs::path& link, const fs::path& model) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(model, ec);
    if (ec) return Unexpected(CoreError::io(model, ec));
    const fs::path tmp = temporary_beside(link);
    fs::remove(tmp, ec);
    fs::create_hard_link(canonical, tmp, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(canonical, tmp, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return Unexpected(CoreError::io(link, std::make_error_code(std::errc::io_error)));
        }
    }
    fs::rename(tmp, link, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Unexpected(CoreError::io(link, ec));
    }
    return {};
}

}  // namespace

fs::path data_folder(const InstalledModel& model) {
    fs::path dir = model.path.parent_path();
    for (char c : model.code)
        if (c == '/') dir = dir.parent_path();
    return dir;
}

Result<fs::path> ModelManager::resolve_tessdata(std::string_view variant,
                                                const std::vector<std::string>& languages) const {
    std::vector<InstalledModel> found;
    for (const auto& code : languages) {
        auto hit = locate(code, variant);
        if (!hit) return Unexpected(CoreError::model_missing(code));
        found.push_back(std::move(*hit));
    }
    if (languages.empty()) return root / std::string(variant);
    // The folder each model lies in (a system folder for the system's languages): one folder
    // for all is handed over as it is, else the models are linked together in "active".
    std::vector<fs::path> folders;
    for (const auto& m : found) folders.push_back(data_folder(m));
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    if (folders.size() == 1) return folders.front();

    const fs::path active = root / std::string(kActiveDir);
    std::lock_guard lock(active_lock());
    for (const auto& m : found) {
        auto link = model_path(active, m.code);
        if (!link) return Unexpected(std::move(link).error());
        std::error_code ec;
        fs::create_directories(link->parent_path(), ec);
        if (ec) return Unexpected(CoreError::io(link->parent_path(), ec));
        // A link that already names the same file is left alone: readers may have it open.
        if (fs::exists(*link, ec) && fs::equivalent(*link, m.path, ec) && !ec) continue;
        if (auto s = place(*link, m.path); !s) return Unexpected(s.error());
    }
    return active;
}

}  // namespace ovisto::models
