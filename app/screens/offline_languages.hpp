// The "Translation languages" screen: the core model and one row per language pack,
// with download, removal, cancel and progress. Controls only produce a ModelAction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/centres/offline_models.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/lang_picker_rows.hpp"

namespace ovisto::desktop::screens::languages {

using offline_models::ModelAction;

// What the screen needs from the shell.
struct LanguagesEnv {
    std::function<offline_models::OfflineModels&()> models;
    std::function<void(ModelAction)> apply;
    // Free bytes of the volume of the model directory; none when unknown.
    std::function<std::optional<std::uint64_t>()> free_space;
};

// The pack entries of the installed model, else of the remote manifest.
std::vector<language_rows::PackEntry> pack_entries(const I18n& i18n,
                                                   const offline_models::OfflineModels& models);
language_rows::RowRules row_rules(const offline_models::OfflineModels& models,
                                  std::vector<std::string> recent);

class LanguagesScreen final : public Screen {
public:
    explicit LanguagesScreen(LanguagesEnv env) : env_(std::move(env)) {}
    void show(AppCtx& ctx) override;
    // The page itself; returns the action of the control clicked this frame.
    std::optional<ModelAction> page(const I18n& i18n, const offline_models::OfflineModels& models,
                                    const std::vector<std::string>& recent, bool dark);

    std::string query;
    std::optional<std::chrono::steady_clock::time_point> measured_at;
    std::optional<std::optional<std::uint64_t>> free_space;

private:
    LanguagesEnv env_;
};

}  // namespace ovisto::desktop::screens::languages
