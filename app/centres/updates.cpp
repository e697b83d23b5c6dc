/*
 * Runs update checks in a job and turns their reports into what the shell shows. start_check()
 * spawns run_check(), poll() collects its report, and accept() stores it and decides whether it
 * becomes a prompt. The origin of a check travels with it, because manual checks answer every time
 * while automatic ones speak up only when there is something to offer.
 */
#include "app/centres/updates.hpp"

#include <future>
#include <limits>

#include "core/release/release.hpp"
#include "core/base/utf8.hpp"
#include "core/base/version.hpp"

namespace ovisto::desktop::updates {

using models::UpdateCheck;

UpdateReport run_check(const CheckInputs& inputs) {
    std::future<Result<std::vector<UpdateCheck>>> model_check;
    if (inputs.models) {
        // The task holds its own shared_ptr, so the source outlives the check. It runs on a second
        // thread while the manifest is fetched on this one.
        auto source = inputs.models;
        model_check = std::async(std::launch::async, [source] { return source->check_updates(); });
    }
    Result<release::ReleaseManifest> manifest = release::fetch_manifest(inputs.settings.manifest_url);

    UpdateReport report;
    if (model_check.valid()) {
        if (auto checks = model_check.get()) report.models = std::move(*checks);
    }
    bool compared = false;
    for (const auto& m : report.models) compared = compared || m.state != UpdateCheck::State::Undetermined;
    // A manifest or a single compared model is enough. With no manifest and all models
    // Undetermined, or no models, the report counts as unreachable.
    report.reachable = manifest.has_value() || compared;
    if (manifest) {
        report.app = manifest->offer(kAppVersion, release::platform_key(), inputs.settings.download_page);
        report.min_supported_version = manifest->min_supported_version;
        if (manifest->notes && !trim(*manifest->notes).empty())
            report.notes = ovisto::updates::ReleaseNotes{manifest->version, std::string(trim(*manifest->notes))};
    }
    return report;
}

bool automatic_check_due(const UpdateLedger& ledger, std::uint64_t interval_hours, std::uint64_t now) {
    if (!ledger.last_check || now < *ledger.last_check) return true;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // With 24 hours the interval is 86400: 86399 seconds after the last check gives false, 86400
    // gives true. The division tests for overflow before the multiplication could wrap.
    const std::uint64_t interval = interval_hours > max / 3600 ? max : interval_hours * 3600;
    return now - *ledger.last_check >= interval;
}

bool UpdateCenter::start_check(JobRunner& runner, CheckInputs inputs, CheckOrigin origin, std::uint64_t now) {
    if (running_ && !running_->handle.completed) return false;
    running_.reset();
    // Recorded at the start, so a check that fails also counts for the interval. Saving the ledger
    // is left to the caller.
    ledger.last_check = now;
    // Must be read before inputs is moved into the job below.
    checks_models_ = inputs.models != nullptr;
    auto handle = runner.spawn(
        [inputs = std::move(inputs)](JobContext&) -> Result<UpdateReport> { return run_check(inputs); });
    running_.emplace(Running{std::move(handle), origin});
    return true;
}

std::optional<CheckOutcome> UpdateCenter::poll() {
    if (!running_) return std::nullopt;
    running_->handle.poll();
    std::optional<CheckOutcome> outcome;
    const CheckOrigin origin = running_->origin;
    if (auto result = running_->handle.take_result()) {
        if (!*result) {
            if (origin == CheckOrigin::Manual)
                outcome = CheckOutcome{CheckOutcome::Kind::Failed, result->error()};
        } else {
            CheckOutcome o = accept(std::move(**result), origin);
            // An automatic check that found nothing stays silent, though accept() has stored its
            // report by now.
            if (origin == CheckOrigin::Manual || o.kind == CheckOutcome::Kind::Available) outcome = o;
        }
    }
    if (running_->handle.completed) running_.reset();
    return outcome;
}

CheckOutcome UpdateCenter::accept(UpdateReport fresh, CheckOrigin origin) {
    UpdateReport filtered = origin == CheckOrigin::Manual ? fresh.outstanding() : ledger.pending(fresh);
    CheckOutcome outcome;
    if (filtered.has_updates()) {
        prompt = std::move(filtered);
        outcome.kind = CheckOutcome::Kind::Available;
    } else {
        outcome.kind = fresh.reachable ? CheckOutcome::Kind::UpToDate : CheckOutcome::Kind::Unreachable;
    }
    // The unfiltered report is kept, so available() and pending_updates() also see what the filter
    // left out of the prompt.
    report = std::move(fresh);
    return outcome;
}

void UpdateCenter::mark_current(std::string_view key) {
    for (auto& m : report.models)
        if (m.key() == key) m.state = UpdateCheck::State::Current;
}

// The pointer leads into report.models and is valid until accept() replaces the report.
const UpdateCheck* UpdateCenter::available(std::string_view code, std::string_view variant) const {
    const std::string key = models::update_key(code, variant);
    for (const auto& m : report.models)
        if (m.state == UpdateCheck::State::Available && m.key() == key) return &m;
    return nullptr;
}

std::vector<UpdateCheck> UpdateCenter::pending_updates(
    const std::function<bool(std::string_view)>& is_pending) const {
    std::vector<UpdateCheck> out;
    for (const auto& m : report.models)
        if (m.state == UpdateCheck::State::Available && !is_pending(m.key())) out.push_back(m);
    return out;
}

}  // namespace ovisto::desktop::updates
