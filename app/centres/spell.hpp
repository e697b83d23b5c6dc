// The spelling centre: whether checking is on and in which language, one state per
// catalogue dictionary, the loaded speller the editors mark words with, and the background
// jobs that load, download and import dictionaries. Owned by the application context and
// used on the UI thread only; every method returns at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/kit.hpp"
#include "core/jobs/jobs.hpp"
#include "core/spell/dictionary_store.hpp"

namespace ovisto::desktop::spell {

using ::ovisto::spell::DictionaryEntry;
using ::ovisto::spell::DictionaryStore;
using ::ovisto::spell::InstalledDictionary;
using ::ovisto::spell::Speller;

struct DictionaryState {
    DictionaryEntry entry;
    std::optional<InstalledDictionary> installed;  // as the last refresh found it
    bool operator==(const DictionaryState&) const = default;
};

enum class TaskKind : std::uint8_t { Install, Import };

struct Task {
    JobHandle<InstalledDictionary> handle;
    TaskKind kind = TaskKind::Install;
};

struct SpellEvent {
    enum class Kind : std::uint8_t { Installed, Imported, Removed, Failed };
    Kind kind = Kind::Failed;
    std::string code;  // Installed, Imported, Removed
    JobError error;    // Failed
};

struct SpellLanguage {
    std::string code;
    std::string name;
    bool installed = false;
    bool available = false;  // installed, or downloadable
    bool operator==(const SpellLanguage&) const = default;
};

struct SpellStatus {
    enum class Code : std::uint8_t { Off = 0, Missing = 1, Downloading = 2, Loading = 3, Ready = 4, Unavailable = 5 };
    Code code = Code::Unavailable;
    float fraction = 0;  // Downloading: 0 to 1, per file of the pair
    bool operator==(const SpellStatus&) const = default;
};

class SpellCenter {
public:
    SpellCenter(Kit kit, JobRunner jobs);

    Kit kit;
    JobRunner jobs;
    bool enabled = true;
    std::optional<std::string> language;  // chosen by the user; none: the interface language
    std::vector<DictionaryState> states;
    std::map<std::string, Task, std::less<>> tasks;  // at most one install or import per code
    struct Loading {
        std::string code;
        JobHandle<Speller> handle;
    };
    std::optional<Loading> loading;
    std::shared_ptr<const Speller> speller;  // the last one loaded; its language may be another
    std::vector<SpellEvent> events;
    bool settings_changed = false;
    // Load jobs started so far (a failing pair must not start one every frame).
    std::uint64_t load_jobs = 0;

    void set_language(std::string_view code);
    void load();
    std::vector<SpellEvent> poll();
    void install(std::string_view code);
    void import(std::string_view code, std::filesystem::path aff, std::filesystem::path dic);
    void remove(std::string_view code);
    void refresh();
    SpellStatus status() const;
    SpellStatus status_of(std::string_view code) const;
    std::shared_ptr<const Speller> current() const;
    std::vector<SpellLanguage> languages() const;
    void track(std::string_view code, TaskKind kind, JobHandle<InstalledDictionary> handle);

    // The chosen language, else the interface language when a catalogue dictionary has it.
    std::optional<std::string> current_language() const;
    const DictionaryState* state_of(std::string_view code) const;

private:
    // Codes whose last load failed: not tried again until a refresh, a change of language or
    // of the switch, or a new install or import of the code.
    std::set<std::string, std::less<>> failed_loads_;
    bool enabled_seen_ = true;
};

}  // namespace ovisto::desktop::spell
