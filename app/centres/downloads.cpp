/*
 * Runs model downloads as background jobs fed from a queue. request() adds a waiting entry, pump()
 * moves entries into active while slots are free, and poll() takes ended jobs out and records them
 * in the failures, the followed batch and the completed counter. A model is known throughout by
 * its key, and request() refuses a key that is already waiting or running. Slots freed by poll()
 * stay empty until the next pump(), so both have to be called again and again.
 */
#include "app/centres/downloads.hpp"

#include <algorithm>

namespace ovisto::desktop::downloads {

ModelRequest ModelRequest::make(const models::CatalogEntry& entry, std::string_view variant, RequestMode mode) {
    return ModelRequest{entry.code, entry.name, std::string(variant), mode};
}

JobHandle<models::InstalledModel> spawn(const Kit& kit, JobRunner& runner, const ModelRequest& request) {
    // The job gets its own copies, because pump() moves the request away as soon as this returns.
    return runner.spawn([kit, code = request.code, variant = request.variant,
                         mode = request.mode](JobContext& job) -> Result<models::InstalledModel> {
        const models::ModelManager manager = kit.models();
        switch (mode) {
            case RequestMode::Ensure:
                return manager.ensure(code, variant, job);
            case RequestMode::Update: {
                // The named lease lives until fetch() has returned; as an unnamed temporary it
                // would be released before the fetch began.
                auto lease = manager.downloads->acquire(models::update_key(code, variant));
                return manager.fetch(code, variant, job);
            }
            case RequestMode::Download:
                break;
        }
        return manager.download(code, variant, job);
    });
}

bool ModelDownloads::request(ModelRequest r) {
    const std::string key = r.key();
    // The key leaves out the mode: an Update for a model already queued as Download is refused,
    // and the first request's mode stands.
    if (is_pending(key)) return false;
    failures.erase(key);
    queue.push_back(std::move(r));
    return true;
}

void ModelDownloads::pump(const Kit& kit, JobRunner& runner) {
    // With two jobs active and four requests queued, one starts and three go on waiting.
    while (active.size() < kMaxRunning && !queue.empty()) {
        ModelRequest next = std::move(queue.front());
        queue.pop_front();
        std::string key = next.key();
        JobHandle<models::InstalledModel> handle = spawn(kit, runner, next);
        active.emplace(std::move(key), Active{std::move(handle), std::move(next)});
    }
}

std::vector<Finished> ModelDownloads::poll() {
    // Ended keys are collected first, since extracting an entry inside the loop over the map would
    // invalidate its iterator.
    std::vector<std::string> ended;
    for (auto& [key, running] : active) {
        running.job.poll();
        if (running.job.completed) ended.push_back(key);
    }
    std::vector<Finished> out;
    for (const std::string& key : ended) {
        auto node = active.extract(key);
        Active& done = node.mapped();
        // A job that completed without a result is reported as cancelled, so it still gets a
        // Finished entry but is not kept as a failure.
        std::expected<models::InstalledModel, JobError> result =
            done.job.result ? std::move(*done.job.result)
                            : std::expected<models::InstalledModel, JobError>(std::unexpected(JobError::cancelled()));
        out.push_back(Finished{std::move(done.request), std::move(result)});
    }
    for (const Finished& f : out) record(f);
    // Ended jobs have left active by now, so only queued or running keys keep the batch alive. A
    // batch without keys ends at the first poll.
    if (batch && std::none_of(batch->keys.begin(), batch->keys.end(),
                              [&](const std::string& k) { return is_pending(k); }))
        batch.reset();
    return out;
}

void ModelDownloads::record(const Finished& f) {
    const std::string key = f.request.key();
    // Cancelled downloads are left out, so retry_failed() does not bring back what was stopped on
    // purpose.
    if (!f.result && !f.result.error().is(JobError::Kind::Cancelled)) failures.insert_or_assign(key, std::pair{f.request, f.result.error()});
    if (batch && batch->keys.contains(key)) {
        batch->finished.insert(key);
        // A success counts its real size, a failure or cancellation its announced one, so the bar
        // moves past it: if the first of two downloads sized 100 and 50 fails, finished_bytes
        // becomes 100.
        if (f.result) {
            batch->finished_bytes += f.result->size;
        } else if (auto size = batch->sizes.find(key); size != batch->sizes.end()) {
            batch->finished_bytes += size->second;
        }
    }
    ++completed;
}

std::optional<JobError> ModelDownloads::failure(std::string_view code, std::string_view variant) const {
    auto it = failures.find(models::update_key(code, variant));
    if (it == failures.end()) return std::nullopt;
    return it->second.second;
}

std::size_t ModelDownloads::retry_failed() {
    // The map is moved out before the loop because request() erases from failures.
    std::map<std::string, std::pair<ModelRequest, JobError>> taken = std::move(failures);
    failures.clear();
    std::size_t queued = 0;
    for (auto& [key, entry] : taken)
        if (request(entry.first)) ++queued;
    return queued;
}

// Keys that request() refuses as pending still belong to the batch and are followed. An earlier
// batch is replaced, but its downloads carry on.
void ModelDownloads::start_batch(const std::vector<ModelRequest>& requests, std::map<std::string, std::uint64_t> sizes) {
    Batch fresh;
    for (const ModelRequest& r : requests) fresh.keys.insert(r.key());
    for (const ModelRequest& r : requests) request(r);
    fresh.sizes = std::move(sizes);
    batch = std::move(fresh);
}

void ModelDownloads::cancel_all() {
    queue.clear();
    // The entries stay in active until poll() sees their jobs completed; until then a new request
    // for the same key is refused.
    for (auto& [key, running] : active) running.job.token.cancel();
}

std::optional<BatchProgress> ModelDownloads::batch_progress() const {
    if (!batch) return std::nullopt;
    BatchProgress p;
    p.total = batch->keys.size();
    p.done = batch->finished.size();
    p.bytes_done = batch->finished_bytes;
    for (const std::string& key : batch->keys) {
        // Ended jobs are no longer in active, so their bytes come from finished_bytes alone: one
        // finished at 100 and one running at 30 give 130.
        if (auto it = active.find(key); it != active.end() && it->second.job.progress)
            p.bytes_done += it->second.job.progress->done;
        if (!batch->sizes.contains(key)) p.sizes_known = false;
    }
    for (const auto& [key, size] : batch->sizes) p.bytes_total += size;
    return p;
}

// Null for a request that is still queued. The pointer leads into the map and dies when poll()
// extracts the entry.
const JobHandle<models::InstalledModel>* ModelDownloads::job(std::string_view code, std::string_view variant) const {
    auto it = active.find(models::update_key(code, variant));
    return it == active.end() ? nullptr : &it->second.job;
}

JobHandle<models::InstalledModel>* ModelDownloads::job(std::string_view code, std::string_view variant) {
    auto it = active.find(models::update_key(code, variant));
    return it == active.end() ? nullptr : &it->second.job;
}

bool ModelDownloads::is_pending(std::string_view key) const {
    if (active.contains(std::string(key))) return true;
    return std::any_of(queue.begin(), queue.end(), [&](const ModelRequest& r) { return r.key() == key; });
}

bool ModelDownloads::is_queued(std::string_view code, std::string_view variant) const {
    const std::string key = models::update_key(code, variant);
    return std::any_of(queue.begin(), queue.end(), [&](const ModelRequest& r) { return r.key() == key; });
}

}  // namespace ovisto::desktop::downloads
