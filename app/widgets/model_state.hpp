// What the models screen shows and offers, from the catalogue, the installed models and the
// download queue: pure functions, read-only, run every frame.
#pragma once

#include <string_view>
#include <vector>

#include "app/centres/downloads.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::desktop::model_state {

// The installed model standing for a language in a variant: that variant, else one imported
// from a pack, else a custom one, else the system's; none when the code has none.
const models::InstalledModel* model_status(const std::vector<models::InstalledModel>& installed,
                                           std::string_view code, std::string_view variant);
// The models list's search: the trimmed, lower-cased query within the name, the code or the
// script; an empty query matches every entry.
bool catalog_matches(const models::CatalogEntry& entry, std::string_view query);
// The downloads "Download all shown" starts, in catalogue order: entries that match, have a
// location for the variant, are not installed for it and are not queued or running.
std::vector<downloads::ModelRequest> plan_batch(const std::vector<models::CatalogEntry>& catalog,
                                                const std::vector<models::InstalledModel>& installed,
                                                std::string_view filter, std::string_view variant,
                                                const downloads::ModelDownloads& queue);

}  // namespace ovisto::desktop::model_state
