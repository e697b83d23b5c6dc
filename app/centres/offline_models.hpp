// The desktop side of the offline translation model: the installed state, the update
// check, the one model job (install, update, add a language), and the notices they raise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/i18n.hpp"
#include "core/jobs/jobs.hpp"
#include "core/offline/model_store.hpp"

namespace ovisto::desktop::offline_models {

inline constexpr std::string_view kAppVersion = "0.2.14";

struct ModelTask {
    enum class Kind : std::uint8_t { Sync, AddLanguage };
    Kind kind = Kind::Sync;
    std::string code;  // AddLanguage
    bool operator==(const ModelTask&) const = default;
};

struct ModelEvent {
    enum class Kind : std::uint8_t { Installed, Failed, UpdateFound, AppUpdateFound };
    Kind kind = Kind::Installed;
    ModelTask task;
    JobError error;  // Failed
    bool operator==(const ModelEvent&) const = default;
};

struct ModelAction {
    enum class Kind : std::uint8_t { Download, AddLanguage, RemoveLanguage, Cancel, Check, UpdateApp };
    Kind kind = Kind::Download;
    std::string code;
    bool operator==(const ModelAction&) const = default;
};

// How the centre starts its jobs; the application fills it from the kit and job runner.
struct ModelJobs {
    std::function<JobHandle<model_store::RemoteManifest>()> check;
    std::function<JobHandle<std::optional<model_store::RemoteManifest>>(const ModelTask&)> start;
    // The installed state read from disk; none when not installed or unreadable.
    std::function<std::optional<model_store::ModelStatus>()> status;
    // The codes the next download selects, given the remote manifest and the installed codes.
    std::function<std::vector<std::string>(const model_store::ModelManifest&,
                                           const std::vector<std::string>&)>
        selection;
};

class OfflineModels {
public:
    using Clock = std::chrono::steady_clock;

    std::optional<model_store::ModelStatus> status;
    std::optional<model_store::RemoteManifest> remote;
    std::optional<JobHandle<model_store::RemoteManifest>> check_job;
    std::optional<JobError> error;
    std::optional<std::pair<JobHandle<std::optional<model_store::RemoteManifest>>, ModelTask>> job;
    std::optional<Clock::time_point> last_check;
    bool prompt = false;
    bool prompted = false;
    bool enable_on_install = false;

    // No second check while one runs.
    void check(const ModelJobs& jobs);
    // No second model job while one runs.
    void start(ModelTask task, const ModelJobs& jobs);
    std::vector<ModelEvent> poll();
    void refresh(const ModelJobs& jobs);
    std::optional<std::uint64_t> download_size(const ModelJobs& jobs) const;
    bool job_running() const { return job && !job->first.completed; }
    bool check_running() const { return check_job && !check_job->completed; }
    // A newer build of the installed model is on offer.
    bool update_offered() const;
};

// The language's name in the interface language where the catalogue has one.
std::string language_label(const I18n& i18n, std::string_view code);
std::string gap_text(const I18n& i18n, const ModelGap& gap);
// The catalogue name of a pack's language, else its catalogue code.
std::string pack_name(std::string_view code);

}  // namespace ovisto::desktop::offline_models
