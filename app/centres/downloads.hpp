// The queue of recognition-model downloads the user asks for: duplicates dropped, at most
// three running as background jobs, each failure kept with its request for a retry, and one
// followed batch whose progress the models screen shows as one bar. Owned by the application
// context and used on the UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/state/kit.hpp"
#include "core/jobs/jobs.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::desktop::downloads {

enum class RequestMode : std::uint8_t { Download, Update, Ensure };

struct ModelRequest {
    std::string code;
    std::string name;
    std::string variant;
    RequestMode mode = RequestMode::Download;

    static ModelRequest make(const models::CatalogEntry& entry, std::string_view variant, RequestMode mode);
    std::string key() const { return models::update_key(code, variant); }
    bool operator==(const ModelRequest&) const = default;
};

struct Active {
    JobHandle<models::InstalledModel> job;
    ModelRequest request;
};

struct Finished {
    ModelRequest request;
    std::expected<models::InstalledModel, JobError> result;
};

struct Batch {
    std::set<std::string> keys;
    std::map<std::string, std::uint64_t> sizes;
    std::set<std::string> finished;
    std::uint64_t finished_bytes = 0;
};

struct BatchProgress {
    std::size_t total = 0;
    std::size_t done = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool sizes_known = true;
    bool operator==(const BatchProgress&) const = default;
};

inline constexpr std::size_t kMaxRunning = 3;

// Starts one download job: `Ensure` returns an installed copy when there is one, `Update`
// fetches under the key's lock even though a copy is installed, `Download` fetches unless
// it waited for the key and exactly this model is there now.
JobHandle<models::InstalledModel> spawn(const Kit& kit, JobRunner& runner, const ModelRequest& request);

class ModelDownloads {
public:
    std::optional<Batch> batch;
    std::deque<ModelRequest> queue;
    std::map<std::string, Active> active;
    std::map<std::string, std::pair<ModelRequest, JobError>> failures;
    // Every finished download, failed and cancelled ones too: views that list installed
    // models load again when it moves.
    std::uint64_t completed = 0;

    // False (and nothing changes) when the key is already queued or running.
    bool request(ModelRequest request);
    void pump(const Kit& kit, JobRunner& runner);
    std::vector<Finished> poll();
    std::optional<JobError> failure(std::string_view code, std::string_view variant) const;
    std::size_t retry_failed();
    void start_batch(const std::vector<ModelRequest>& requests, std::map<std::string, std::uint64_t> sizes);
    // Drops every waiting request (in the batch or not) and cancels every running job; the
    // batch ends once those jobs have reported.
    void cancel_all();
    std::optional<BatchProgress> batch_progress() const;
    const JobHandle<models::InstalledModel>* job(std::string_view code, std::string_view variant) const;
    JobHandle<models::InstalledModel>* job(std::string_view code, std::string_view variant);
    bool is_pending(std::string_view key) const;
    bool is_queued(std::string_view code, std::string_view variant) const;

private:
    void record(const Finished& finished);
};

}  // namespace ovisto::desktop::downloads
