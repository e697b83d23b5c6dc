// A stand-in for the engine binding's model: it "translates" by bracketing each text with
// the language pair, knows the languages it was given, and learns a language from each
// added pack file (the file's name without extension, "kaa_Cyrl.bin").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/offline/offline.hpp"

namespace ovisto::test {

struct FakeModelLog {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;  // the texts of every translate call
    std::vector<std::string> added;               // pack files added
    int loads = 0;
    bool drop_last = false;  // answer one result short
};

class FakeModel final : public offline::OfflineModel {
public:
    FakeModel(std::set<std::string, std::less<>> languages, std::shared_ptr<FakeModelLog> log)
        : languages_(std::move(languages)), log_(std::move(log)) {}

    bool has_language(std::string_view code) const override { return languages_.contains(code); }
    std::expected<void, std::string> add_files(const std::vector<std::filesystem::path>& paths) override {
        std::lock_guard lock(log_->mutex);
        for (const auto& p : paths) {
            log_->added.push_back(p.filename().string());
            languages_.insert(p.stem().string());
        }
        return {};
    }
    std::expected<std::vector<std::string>, std::string> translate(const std::vector<std::string>& texts,
                                                                   std::string_view source,
                                                                   std::string_view target, std::int32_t,
                                                                   std::int32_t) override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back(texts);
        std::vector<std::string> out;
        for (const auto& t : texts)
            out.push_back("[" + std::string(source) + ">" + std::string(target) + " " + t + "]");
        if (log_->drop_last && !out.empty()) out.pop_back();
        return out;
    }

private:
    std::set<std::string, std::less<>> languages_;
    std::shared_ptr<FakeModelLog> log_;
};

// A loader that builds a FakeModel knowing `languages`, counting its loads.
inline offline::ModelLoader fake_loader(std::shared_ptr<FakeModelLog> log,
                                        std::set<std::string, std::less<>> languages) {
    return
        [log, languages](const std::filesystem::path&,
                         std::int32_t) -> std::expected<std::unique_ptr<offline::OfflineModel>, std::string> {
            {
                std::lock_guard lock(log->mutex);
                ++log->loads;
            }
            return std::make_unique<FakeModel>(languages, log);
        };
}

}  // namespace ovisto::test
