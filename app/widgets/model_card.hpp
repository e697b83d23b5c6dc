// The offline model card: what is installed, whether a newer build or program is needed,
// the download or update button, job progress, the check row and the language packs.
// Widgets keep no state; they answer with at most one ModelAction.
#pragma once

#include <optional>
#include <string>

#include "app/state/i18n.hpp"
#include "app/centres/offline_models.hpp"

namespace ovisto::desktop::widgets::offline_model {

using offline_models::ModelAction;
using offline_models::OfflineModels;

// The catalogue key of the card's hint line (empty: none) and its version argument.
struct Hint {
    std::string key;
    std::string version;
};
Hint hint(const OfflineModels& models);
// The label of the download button, sized when the size is known.
std::string download_label(const I18n& i18n, const OfflineModels& models, std::optional<std::uint64_t> size);
// The progress text and fraction of the running model job.
std::pair<std::string, float> progress_text(const I18n& i18n, const OfflineModels& models);
std::string pack_label(const I18n& i18n, const model_store::Pack& pack);

std::optional<ModelAction> panel(const I18n& i18n, const OfflineModels& models,
                                 const offline_models::ModelJobs& jobs, bool dark,
                                 const std::function<std::string(const JobError&)>& error_text);
std::optional<ModelAction> download_button(const I18n& i18n, const OfflineModels& models,
                                           const offline_models::ModelJobs& jobs);
std::optional<ModelAction> progress(const I18n& i18n, const OfflineModels& models, bool dark);
std::optional<ModelAction> check_state(const I18n& i18n, const OfflineModels& models,
                                       const std::function<std::string(const JobError&)>& error_text);

}  // namespace ovisto::desktop::widgets::offline_model
