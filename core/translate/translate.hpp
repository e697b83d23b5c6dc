// core/translate: translation engines and client, segmentation, languages, script conversion, fair use and hybrid mode.
// The translation front: the engine interface, the client that segments texts and sends
// their chunks with a bounded number in flight, the script-only engine and the online
// engine of the vendor's translation service.
//
// Index
//   --- chunk tasks          ChunkTask: one chunk translation, started when the client is ready
//   --- engine interface     TranslationEngine, ScriptOnlyEngine
//   --- client               TranslateClient (translate_many, translate, transliterate)
//   --- online engine        OnlineEngine
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/settings/config.hpp"
#include "core/base/error.hpp"
#include "core/net/http.hpp"
#include "core/jobs/jobs.hpp"
#include "core/translate/languages.hpp"
#include "core/translate/segment.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::translate {

using config::TranslateSettings;

// --- chunk tasks

// One chunk translation as an engine hands it out: ready at once; work that runs when the
// client starts it (on a worker thread of its own) or when a wrapping engine runs it inline;
// or a launch that sets the work going elsewhere (a request on the HTTP client's transfer
// loop) and reports back through a completion, with no thread of the task's own. The work
// is given an abandon token: it is set when the client drops the task before it finished (a
// failure elsewhere in the call, a cancelled job), and a transfer watching it ends early.
// Dropping a started task sets that token and waits for the work to end, so the texts and
// the engine it borrows outlive it.
class ChunkTask {
public:
    using Work = std::function<Result<std::string>(const CancelToken& abandon)>;
    // Called exactly once, from any thread.
    using Completion = std::function<void(Result<std::string>)>;
    // Sets the work going; what it returns (may be empty) is called after the abandon token
    // was set, to have the work look at it at once.
    using Launch = std::function<std::function<void()>(const CancelToken& abandon, Completion done)>;

    static ChunkTask ready(Result<std::string> result);
    static ChunkTask deferred(Work work);
    static ChunkTask launched(Launch launch);

    ChunkTask() = default;
    ChunkTask(ChunkTask&& other) noexcept;
    ChunkTask& operator=(ChunkTask&& other) noexcept;
    ChunkTask(const ChunkTask&) = delete;
    ChunkTask& operator=(const ChunkTask&) = delete;
    ~ChunkTask();

    // Called on the working thread right after the work yields a translation.
    void on_success(std::function<void()> hook);
    // Called on the thread that finishes a started task (its own thread, or whichever thread
    // completes a launch), once its result is in.
    void on_finished(std::function<void()> notify);
    // Sets the abandon token of a started task that has not finished, without waiting: a
    // caller dropping several tasks abandons them all first, so they end together.
    void abandon();
    // Whether wait() would return at once.
    bool settled() const;
    // Whether the work runs on a thread of the task's own: such a task is waited for only by
    // the thread that holds it, never from its own thread.
    bool threaded() const { return thread_.joinable(); }
    // Whether wait() would run the work on the calling thread (deferred and not started).
    bool runs_inline() const;
    // Starts the work on a thread of its own; nothing when it is ready or already started.
    void start();
    // The result, waiting for a started task or running an unstarted one on this thread. An
    // exception the work threw is rethrown here, on the caller's thread. Call once.
    Result<std::string> wait();
    // Waits until the started task has its result (true) or `stop` is set (false, checked
    // every few milliseconds). A task that is not started, or runs inline, counts as done.
    bool wait_done(const CancelToken& stop);
    // Runs the work on this thread with the caller's abandon token (engines that wrap
    // another engine's task).
    Result<std::string> run(const CancelToken& abandon);

private:
    void abandon_and_join();

    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// --- engine interface

// One way of translating. Every engine is used by several chunk tasks at once, from
// several threads, and must be safe for that.
class TranslationEngine {
public:
    virtual ~TranslationEngine() = default;

    // The languages the engine offers.
    virtual Result<std::vector<Language>> languages() const = 0;
    // Asked once per call with the characters to translate; an error refuses the whole call.
    // The default admits everything.
    virtual Status admit(std::size_t total_chars, std::string_view source, std::string_view target) const;
    // One chunk. The task may borrow the engine and the three texts until it ends.
    virtual ChunkTask translate_chunk(std::string_view text, std::string_view source,
                                      std::string_view target) const = 0;
};

// The engine of clients that only ever convert scripts: it lists the catalogue and refuses
// any translation (the client converts script pairs before an engine is asked).
class ScriptOnlyEngine final : public TranslationEngine {
public:
    Result<std::vector<Language>> languages() const override;
    Status admit(std::size_t total_chars, std::string_view source, std::string_view target) const override;
    ChunkTask translate_chunk(std::string_view text, std::string_view source,
                              std::string_view target) const override;
};

// --- client

class TranslateClient {
public:
    // Over the online engine built from the settings; fails only when its HTTP client cannot
    // be built.
    static Result<TranslateClient> create(TranslateSettings settings);
    // Over a ScriptOnlyEngine; never fails.
    static TranslateClient script_only(TranslateSettings settings);
    // Over any engine (the kit's hybrid stack).
    TranslateClient(TranslateSettings settings, std::unique_ptr<TranslationEngine> engine);

    // One output per input, in input order, or the error of the first failing chunk. Script
    // pairs ("uz_latin" to "uz_cyrillic") are converted here and never reach the engine;
    // anything else is segmented, admitted once and sent chunk by chunk, at most
    // max(parallel_requests, 1) at a time. Progress counts finished chunks ("translating").
    Result<std::vector<std::string>> translate_many(std::span<const std::string> texts,
                                                    std::string_view source, std::string_view target,
                                                    const JobContext& ctx) const;
    // One text, with no progress and no cancellation.
    Result<std::string> translate(std::string_view text, std::string_view source,
                                  std::string_view target) const;
    // A script conversion through the client's script shortcut.
    Result<std::string> transliterate(std::string_view text, const Transliteration& choice) const;

    const TranslateSettings& settings() const { return settings_; }
    const TranslationEngine& engine() const { return *engine_; }

private:
    TranslateSettings settings_;
    std::shared_ptr<const TranslationEngine> engine_;
};

// --- online engine

// The vendor's translation service: one JSON POST per chunk.
class OnlineEngine final : public TranslationEngine {
public:
    static Result<std::unique_ptr<OnlineEngine>> create(const TranslateSettings& settings);

    Result<std::vector<Language>> languages() const override;
    ChunkTask translate_chunk(std::string_view text, std::string_view source,
                              std::string_view target) const override;

    // One service call; `abandon` (optional) ends the transfer early.
    Result<std::string> request(std::string_view text, std::string_view source, std::string_view target,
                                const CancelToken* abandon = nullptr) const;

    // base_url without its trailing "/" characters, then translate_path.
    const std::string& endpoint() const { return endpoint_; }
    // The request body: {"body":{"lang_from":…,"lang_to":…,"resultCase":…,"text":…}}, compact.
    static std::string request_body(std::string_view text, std::string_view source, std::string_view target,
                                    std::string_view result_case);
    // The translation or the error for one reply.
    static Result<std::string> parse_reply(std::uint16_t status, std::string_view body);

private:
    OnlineEngine(std::string endpoint, std::string result_case, http::Client client);
    std::string endpoint_;
    std::string result_case_;
    http::Client client_;
};

}  // namespace ovisto::translate
