/*
 * Keeps one speller for the language in use and runs the jobs that load, install and import
 * dictionaries. load() alone decides whether a load job starts; the constructor, set_language()
 * and poll() go through it. Jobs work on their own copies of what they need, and poll() brings
 * their results back: it replaces the speller, re-reads the catalogue and hands out the events
 * gathered since the last call. Until poll() is called, a finished job changes nothing here.
 */
#include "app/centres/spell.hpp"

#include <algorithm>

namespace ovisto::desktop::spell {

// The parameters are moved from, so the switch and the language are read from the kit member.
// enabled_seen_ starts equal to enabled, so the first load() sees no change of the switch.
SpellCenter::SpellCenter(Kit kit_, JobRunner jobs_)
    : kit(std::move(kit_)),
      jobs(std::move(jobs_)),
      enabled(kit.settings.spelling.enabled),
      language(kit.settings.spelling.language),
      enabled_seen_(enabled) {
    refresh();
    load();
}

// The pointer leads into states, which refresh() replaces as a whole: use it before the next
// refresh and do not keep it.
const DictionaryState* SpellCenter::state_of(std::string_view code) const {
    for (const DictionaryState& s : states)
        if (s.entry.code == code) return &s;
    return nullptr;
}

std::optional<std::string> SpellCenter::current_language() const {
    if (language) return language;
    if (state_of(kit.settings.ui_language)) return kit.settings.ui_language;
    return std::nullopt;
}

// Choosing the same language again leaves failed_loads_ alone, so it does not retry a failed pair.
// Picking the interface language by hand while none was chosen counts as a change, since language
// is then still empty.
void SpellCenter::set_language(std::string_view code) {
    if (language && *language == code) {
        load();
        return;
    }
    language = std::string(code);
    settings_changed = true;
    failed_loads_.clear();
    load();
}

void SpellCenter::load() {
    // Switching checking off and on again is a new attempt for a failed pair.
    if (enabled != enabled_seen_) {
        enabled_seen_ = enabled;
        failed_loads_.clear();
    }
    const std::optional<std::string> code = current_language();
    if (!code || !enabled) return;
    if (current()) return;
    if (loading) {
        // One load runs at a time. With "de" loading and "fr" now wanted, the job is cancelled and
        // nothing new starts here; poll() sees the cancellation and calls load() again, which can
        // then start "fr".
        if (loading->code != *code) loading->handle.cancel();
        return;
    }
    const DictionaryState* state = state_of(*code);
    if (!state || !state->installed) return;
    if (failed_loads_.contains(*code)) return;
    // The entry is captured by value because refresh() may replace states while the job still
    // runs.
    auto job = [store = kit.dictionaries(), entry = state->entry](JobContext&) -> Result<Speller> {
        return store.load(entry);
    };
    loading.emplace(Loading{*code, jobs.spawn(std::move(job))});
    ++load_jobs;
}

std::vector<SpellEvent> SpellCenter::poll() {
    std::vector<std::string> ended;
    for (auto& [code, task] : tasks) {
        task.handle.poll();
        if (task.handle.completed) ended.push_back(code);
    }
    // Ended codes are gathered first: extracting a node inside the loop above would invalidate the
    // iterator that loop stands on.
    for (const std::string& code : ended) {
        auto node = tasks.extract(code);
        const TaskKind kind = node.mapped().kind;
        std::optional<JobResult<InstalledDictionary>> result = node.mapped().handle.take_result();
        if (result && *result) {
            // The next load reads the new files.
            if (speller && speller->code() == code) speller.reset();
            failed_loads_.erase(code);
            events.push_back({kind == TaskKind::Install ? SpellEvent::Kind::Installed : SpellEvent::Kind::Imported,
                              code, {}});
        } else {
            events.push_back({SpellEvent::Kind::Failed, code,
                              result ? result->error() : JobError::unavailable({})});
        }
        // refresh() has to come before load(), which reads the installed field: a pair just
        // installed shows there only after the re-read.
        refresh();
        load();
    }
    if (loading) {
        loading->handle.poll();
        if (loading->handle.completed) {
            std::optional<JobResult<Speller>> result = loading->handle.take_result();
            const std::string code = loading->code;
            loading.reset();
            if (result && *result) {
                speller = std::make_shared<const Speller>(std::move(**result));
                // The wanted language may have changed meanwhile. load() returns at once when the
                // new speller fits and otherwise looks for the right one.
                load();
            } else if (result && result->error().is(JobError::Kind::Cancelled)) {
                load();
            } else {
                events.push_back({SpellEvent::Kind::Failed, code, result ? result->error() : JobError::unavailable({})});
                failed_loads_.insert(code);
            }
        }
    }
    return std::exchange(events, {});
}

void SpellCenter::install(std::string_view code) {
    const DictionaryState* state = state_of(code);
    if (!state || !state->entry.source || tasks.contains(code)) return;
    auto job = [store = kit.dictionaries(), entry = state->entry](JobContext& ctx) -> Result<InstalledDictionary> {
        return store.install(entry, ctx);
    };
    track(code, TaskKind::Install, jobs.spawn(std::move(job)));
}

void SpellCenter::import(std::string_view code, std::filesystem::path aff, std::filesystem::path dic) {
    if (tasks.contains(code)) return;
    auto job = [store = kit.dictionaries(), code = std::string(code), aff = std::move(aff),
                dic = std::move(dic)](JobContext&) -> Result<InstalledDictionary> { return store.import(code, aff, dic); };
    track(code, TaskKind::Import, jobs.spawn(std::move(job)));
}

void SpellCenter::track(std::string_view code, TaskKind kind, JobHandle<InstalledDictionary> handle) {
    tasks.insert_or_assign(std::string(code), Task{std::move(handle), kind});
}

void SpellCenter::remove(std::string_view code) {
    if (Status s = kit.dictionaries().remove(code); s) {
        // This drops one owner only; a caller still holding the pointer from current() can finish
        // with it.
        if (speller && speller->code() == code) speller.reset();
        events.push_back({SpellEvent::Kind::Removed, std::string(code), {}});
    } else {
        events.push_back({SpellEvent::Kind::Failed, std::string(code), JobError::from(s.error())});
    }
    refresh();
}

void SpellCenter::refresh() {
    auto entries = kit.models().dictionaries();
    // On a catalogue error the previous states and failed_loads_ stay as they were.
    if (!entries) {
        events.push_back({SpellEvent::Kind::Failed, {}, JobError::from(entries.error())});
        return;
    }
    const DictionaryStore store = kit.dictionaries();
    std::vector<DictionaryState> fresh;
    fresh.reserve(entries->size());
    for (DictionaryEntry& e : *entries) {
        auto installed = store.installed(e.code);
        fresh.push_back(DictionaryState{std::move(e), std::move(installed)});
    }
    states = std::move(fresh);
    failed_loads_.clear();
}

SpellStatus SpellCenter::status() const {
    using C = SpellStatus::Code;
    const std::optional<std::string> code = current_language();
    if (!enabled) return {C::Off, 0};
    if (!code) return {C::Unavailable, 0};
    if (current()) return {C::Ready, 0};
    // Asked before status_of(), so a load under way hides an install of the same code.
    if (loading && loading->code == *code) return {C::Loading, 0};
    return status_of(*code);
}

SpellStatus SpellCenter::status_of(std::string_view code) const {
    using C = SpellStatus::Code;
    if (auto it = tasks.find(code); it != tasks.end()) {
        if (it->second.kind == TaskKind::Import) return {C::Loading, 0};
        const std::optional<Progress>& p = it->second.handle.progress;
        float f = 0;
        // With done 50 and total 200 this gives 0.25. A total of 0 or no progress yet gives 0, and
        // the clamp holds a done count above the total at 1.
        if (p && p->total > 0) f = std::clamp(static_cast<float>(double(p->done) / double(p->total)), 0.0f, 1.0f);
        return {C::Downloading, f};
    }
    const DictionaryState* state = state_of(code);
    if (!state) return {C::Unavailable, 0};
    // Ready here means the files are installed, not that their speller is loaded.
    if (state->installed) return {loading && loading->code == code ? C::Loading : C::Ready, 0};
    return {state->entry.source ? C::Missing : C::Unavailable, 0};
}

std::shared_ptr<const Speller> SpellCenter::current() const {
    const std::optional<std::string> code = current_language();
    if (!code || !enabled || !speller || speller->code() != *code) return nullptr;
    return speller;
}

std::vector<SpellLanguage> SpellCenter::languages() const {
    std::vector<SpellLanguage> out;
    out.reserve(states.size());
    for (const DictionaryState& s : states)
        out.push_back({s.entry.code, s.entry.name, s.installed.has_value(), s.installed || s.entry.source});
    return out;
}

}  // namespace ovisto::desktop::spell
