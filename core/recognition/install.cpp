// Installing recognition models on demand: download under the key's lock, check the
// structure, move into place, record where the file came from.
#include "core/recognition/model_manager.hpp"

namespace ovisto::models {

Result<InstalledModel> ModelManager::fetch(std::string_view code, std::string_view variant,
                                           const JobContext& job) const {
    auto src = source(code, variant);
    if (!src) return Unexpected(std::move(src).error());
    auto target = model_file(variant, code);
    if (!target) return Unexpected(std::move(target).error());
    const fs::path part = part_path(*target);
    auto got = download_file(src->second, part, src->first.name, job, download_options);
    if (!got) return Unexpected(std::move(got).error());
    if (auto v = validate_traineddata(part); !v) {
        discard(part);
        // What arrived is not the file the address promised: damaged on the way or at the source.
        return Unexpected(CoreError(v.error()).keyed("job.integrity"));
    }
    // The last point at which a cancel can still stop the install.
    if (auto s = job.check(); !s) {
        discard(part);
        return Unexpected(s.error());
    }
    if (auto s = commit(part, *target); !s) return Unexpected(s.error());
    provenance::Provenance record{src->second, got->etag, got->sha256, got->size, provenance::unix_now()};
    if (auto s = record.write(*target); !s) return Unexpected(s.error());
    return InstalledModel{std::string(code), std::string(variant), *target, got->size, false};
}

Result<InstalledModel> ModelManager::ensure(std::string_view code, std::string_view variant,
                                            const JobContext& job) const {
    auto lease = downloads->acquire(update_key(code, variant));
    if (auto hit = locate(code, variant)) return std::move(*hit);
    return fetch(code, variant, job);
}

Result<InstalledModel> ModelManager::download(std::string_view code, std::string_view variant,
                                              const JobContext& job) const {
    auto lease = downloads->acquire(update_key(code, variant));
    if (lease.waited) {
        if (auto hit = exact(code, variant)) return std::move(*hit);
    }
    return fetch(code, variant, job);
}

}  // namespace ovisto::models
