// app/centres: the background centres the context polls (updates, offline models, heartbeat, recovery, account, ads…); includes app/state, app/ui and the core.
// The desktop side of update checks: runs the check job, filters its report through the
// ledger and tells the shell what to show.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/settings/config.hpp"
#include "core/jobs/jobs.hpp"
#include "core/recognition/model_manager.hpp"
#include "core/release/models.hpp"
#include "core/release/updates.hpp"

namespace ovisto::desktop::updates {

using ovisto::updates::UpdateLedger;
using ovisto::updates::UpdateReport;

enum class CheckOrigin { Automatic, Manual };

struct CheckOutcome {
    enum class Kind { Available, UpToDate, Unreachable, Failed };
    Kind kind = Kind::UpToDate;
    std::optional<JobError> error;  // Failed
};

// Compares the installed recognition models with their remote copies. The recognition
// model manager provides it; without one a check covers the application only.
class ModelUpdateSource {
public:
    virtual ~ModelUpdateSource() = default;
    virtual Result<std::vector<models::UpdateCheck>> check_updates() = 0;
};

// The recognition model store as the source of model checks.
class RecognitionUpdates : public ModelUpdateSource {
public:
    explicit RecognitionUpdates(models::ModelManager manager) : manager_(std::move(manager)) {}
    Result<std::vector<models::UpdateCheck>> check_updates() override { return manager_.check_updates(); }

private:
    models::ModelManager manager_;
};

// What one check reads, copied when it starts so a settings change reaches the next one.
struct CheckInputs {
    config::UpdateSettings settings;
    std::shared_ptr<ModelUpdateSource> models;
};

// The check job's body: the model check and the manifest fetch side by side. It never fails.
UpdateReport run_check(const CheckInputs& inputs);

// Whether start-up should start an automatic check: none recorded, a time in the future,
// or at least the interval passed (hours × 3600 saturating, so a huge interval is never).
bool automatic_check_due(const UpdateLedger& ledger, std::uint64_t interval_hours, std::uint64_t now);

class UpdateCenter {
public:
    UpdateLedger ledger;
    UpdateReport report;
    std::optional<UpdateReport> prompt;

    UpdateCenter() = default;
    explicit UpdateCenter(UpdateLedger loaded) : ledger(std::move(loaded)) {}

    // Starts a check unless one is running; `now` is seconds since 1970. True when started.
    bool start_check(JobRunner& runner, CheckInputs inputs, CheckOrigin origin, std::uint64_t now);
    std::optional<CheckOutcome> poll();
    CheckOutcome accept(UpdateReport fresh, CheckOrigin origin);

    void mark_current(std::string_view key);
    const models::UpdateCheck* available(std::string_view code, std::string_view variant) const;
    std::vector<models::UpdateCheck> pending_updates(
        const std::function<bool(std::string_view key)>& is_pending) const;

    bool running() const { return running_.has_value(); }
    // False while no recognition model source exists: checks then cover the application only.
    bool checks_models() const { return checks_models_; }

private:
    struct Running {
        JobHandle<UpdateReport> handle;
        CheckOrigin origin;
    };
    std::optional<Running> running_;
    bool checks_models_ = false;
};

}  // namespace ovisto::desktop::updates
