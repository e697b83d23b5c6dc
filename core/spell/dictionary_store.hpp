// The spelling dictionaries on disk, under the data directory's "spelling" folder: one
// folder per code with its .aff and .dic files (and provenance records beside downloaded
// ones), user word lists in "user". Installs from the catalogue with SHA-256 checks, imports
// a user's own pair, removes, reports what is installed and loads a language's speller.
// Every operation blocks its caller's thread (a background job); `installed` is cheap enough
// for the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/limits.hpp"
#include "core/base/paths.hpp"
#include "core/jobs/jobs.hpp"
#include "core/recognition/download.hpp"
#include "core/recognition/model_manager.hpp"
#include "core/spell/speller.hpp"

namespace ovisto::spell {

namespace fs = std::filesystem;

using models::DictionaryEntry;
using models::DictionarySource;
using model_store::DownloadRegistry;

struct InstalledDictionary {
    std::string code;
    fs::path aff;
    fs::path dic;
    std::uint64_t size = 0;  // both files together
    bool imported = false;   // no provenance record beside the .dic
    bool operator==(const InstalledDictionary&) const = default;
};

class DictionaryStore {
public:
    fs::path root;
    std::shared_ptr<DownloadRegistry> downloads = std::make_shared<DownloadRegistry>();
    // Downloads stop at the dictionary cap; tests shorten the read window.
    models::DownloadOptions download_options = default_download_options();
    // Runs after the .aff is in place and before the .dic follows; tests inject a failure here.
    std::function<Status()> between_renames;

    static DictionaryStore for_app(const AppPaths& paths);
    DictionaryStore with_downloads(std::shared_ptr<DownloadRegistry> registry) &&;

    // root/code/code.aff and root/code/code.dic; Config for a code that is no plain segment.
    Result<std::pair<fs::path, fs::path>> files(std::string_view code) const;
    // root/user/code.txt.
    Result<fs::path> user_words(std::string_view code) const;
    // Both files present as regular files; none otherwise, never an error.
    std::optional<InstalledDictionary> installed(std::string_view code) const;
    Result<InstalledDictionary> require(std::string_view code) const;
    // The speller of the installed pair with the language's user words.
    Result<Speller> load(const DictionaryEntry& entry) const;
    // Copies a user-chosen pair in after checking that it builds a dictionary.
    Result<InstalledDictionary> import(std::string_view code, const fs::path& aff, const fs::path& dic) const;
    // Deletes the pair and its provenance records; the user words stay.
    Status remove(std::string_view code) const;
    // Downloads the entry's pair under the key "spell:<code>", checks both digests and
    // replaces the installed pair as one.
    Result<InstalledDictionary> install(const DictionaryEntry& entry, const JobContext& job) const;

    static models::DownloadOptions default_download_options() {
        models::DownloadOptions o;
        o.max_bytes = limits::kSpellDictionaryMaxBytes;
        return o;
    }

private:
    Status replace_pair(const fs::path& aff_part, const fs::path& aff, const fs::path& dic_part,
                        const fs::path& dic) const;
};

// Whether two hexadecimal digests are equal, ignoring ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace ovisto::spell
