/*
 * Chooses the installed model that stands for a language and matches catalogue entries against a
 * search. plan_batch joins both with the queue's pending keys to list what is still to be
 * downloaded.
 */
#include "app/widgets/model_state.hpp"

#include "app/widgets/lang_picker.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::model_state {

// One pass per preference, so an exact variant late in the list beats a weaker match before it;
// within a pass the first wins. The result points into `installed` and is valid only while that
// vector is unchanged.
const models::InstalledModel* model_status(const std::vector<models::InstalledModel>& installed,
                                           std::string_view code, std::string_view variant) {
    for (const auto& m : installed)
        if (m.code == code && m.variant == variant) return &m;
    for (const auto& m : installed)
        if (m.code == code && m.variant == models::kPackVariant) return &m;
    for (const auto& m : installed)
        if (m.code == code && m.custom) return &m;
    // The system's own data serves recognition as well as a download would.
    for (const auto& m : installed)
        if (m.code == code && m.variant == models::kSystemVariant) return &m;
    return nullptr;
}

bool catalog_matches(const models::CatalogEntry& entry, std::string_view query) {
    const std::string q = widgets::lower(trim(query));
    if (q.empty()) return true;
    // Both sides are lower-cased, so " Lat" finds a script named "Latin".
    for (const std::string* field : {&entry.name, &entry.code, &entry.script})
        if (widgets::lower(*field).find(q) != std::string::npos) return true;
    return false;
}

std::vector<downloads::ModelRequest> plan_batch(const std::vector<models::CatalogEntry>& catalog,
                                                const std::vector<models::InstalledModel>& installed,
                                                std::string_view filter, std::string_view variant,
                                                const downloads::ModelDownloads& queue) {
    std::vector<downloads::ModelRequest> out;
    for (const models::CatalogEntry& entry : catalog) {
        if (!catalog_matches(entry, filter)) continue;
        if (!models::variant_url(entry, variant)) continue;
        if (model_status(installed, entry.code, variant)) continue;
        // Built before the queue test because the queue is asked by the request's key.
        downloads::ModelRequest request = downloads::ModelRequest::make(entry, variant, downloads::RequestMode::Download);
        if (queue.is_pending(request.key())) continue;
        out.push_back(std::move(request));
    }
    return out;
}

}  // namespace ovisto::desktop::model_state
