#include "core/translate/translate.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/utf8.hpp"

namespace ovisto::translate {

// --- chunk tasks

struct ChunkTask::State {
    Work work;
    Launch launch;
    bool launched = false;
    std::optional<Result<std::string>> result;
    std::exception_ptr failure;
    std::function<void()> hook;
    bool hook_called = false;
    std::function<void()> notify;
    std::function<void()> nudge;  // from the launch: makes the work look at `abandon` now
    CancelToken abandon;

    // Set once the result (or the failure) is in, by whichever thread produced it.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;

    void succeeded() {
        if (hook && !hook_called) {
            hook_called = true;
            hook();
        }
    }
    void mark_finished() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
        if (notify) notify();
    }
    bool is_finished() {
        std::lock_guard lock(mutex);
        return finished;
    }
    void wait_finished() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return finished; });
    }
    void run() {
        try {
            auto r = work(abandon);
            if (r) succeeded();
            result.emplace(std::move(r));
        } catch (...) {
            failure = std::current_exception();
        }
        work = nullptr;  // drops whatever the work captured, on the working thread
        mark_finished();
    }
    void complete(Result<std::string> r) {
        if (r) succeeded();
        {
            std::lock_guard lock(mutex);
            if (finished) return;
            result.emplace(std::move(r));
            finished = true;
        }
        changed.notify_all();
        if (notify) notify();
    }
};

ChunkTask ChunkTask::ready(Result<std::string> result) {
    ChunkTask t;
    t.state_ = std::make_shared<State>();
    t.state_->result.emplace(std::move(result));
    return t;
}

ChunkTask ChunkTask::deferred(Work work) {
    ChunkTask t;
    t.state_ = std::make_shared<State>();
    t.state_->work = std::move(work);
    return t;
}

ChunkTask ChunkTask::launched(Launch launch) {
    ChunkTask t;
    t.state_ = std::make_shared<State>();
    t.state_->launch = std::move(launch);
    return t;
}

ChunkTask::ChunkTask(ChunkTask&& other) noexcept
    : state_(std::move(other.state_)), thread_(std::move(other.thread_)) {}

ChunkTask& ChunkTask::operator=(ChunkTask&& other) noexcept {
    if (this != &other) {
        abandon_and_join();
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ChunkTask::~ChunkTask() { abandon_and_join(); }

void ChunkTask::abandon() {
    if (!state_) return;
    if (thread_.joinable()) {
        state_->abandon.cancel();
    } else if (state_->launched && !state_->is_finished()) {
        state_->abandon.cancel();
        if (state_->nudge) state_->nudge();
    }
}

void ChunkTask::abandon_and_join() {
    if (thread_.joinable()) {
        state_->abandon.cancel();
        thread_.join();
    } else if (state_ && state_->launched && !state_->is_finished()) {
        abandon();
        state_->wait_finished();
    }
}

void ChunkTask::on_success(std::function<void()> hook) {
    if (state_) state_->hook = std::move(hook);
}

void ChunkTask::on_finished(std::function<void()> notify) {
    if (state_) state_->notify = std::move(notify);
}

bool ChunkTask::runs_inline() const {
    return state_ && !thread_.joinable() && !state_->launched && !state_->result && !state_->failure &&
           (state_->work || state_->launch);
}

bool ChunkTask::settled() const {
    if (!state_) return true;
    if (thread_.joinable() || state_->launched) return state_->is_finished();
    return static_cast<bool>(state_->result) || static_cast<bool>(state_->failure);
}

void ChunkTask::start() {
    if (!state_ || thread_.joinable() || state_->launched) return;
    if (state_->launch) {
        state_->launched = true;
        Launch launch = std::exchange(state_->launch, nullptr);
        try {
            state_->nudge =
                launch(state_->abandon, [state = state_](Result<std::string> r) { state->complete(std::move(r)); });
        } catch (...) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->finished) {
                    state_->failure = std::current_exception();
                    state_->finished = true;
                }
            }
            state_->changed.notify_all();
        }
        return;
    }
    if (state_->result) {
        if (*state_->result) state_->succeeded();
        return;
    }
    if (!state_->work) return;
    try {
        thread_ = std::thread([state = state_] { state->run(); });
    } catch (const std::system_error&) {
        // No thread to be had: wait() runs the work on the caller's thread instead.
    }
}

bool ChunkTask::wait_done(const CancelToken& stop) {
    if (!state_ || (!thread_.joinable() && !state_->launched)) return true;
    std::unique_lock lock(state_->mutex);
    while (!state_->finished) {
        if (stop.is_cancelled()) return false;
        state_->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

Result<std::string> ChunkTask::wait() {
    if (!state_) return Unexpected(CoreError::config("empty chunk task"));
    if (state_->launch) start();
    if (state_->launched) {
        state_->wait_finished();
    } else if (thread_.joinable()) {
        thread_.join();
    } else if (!state_->result && !state_->failure && state_->work) {
        state_->run();
    } else if (state_->result && *state_->result) {
        state_->succeeded();
    }
    if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
    if (!state_->result) return Unexpected(CoreError::config("chunk task ended without a result"));
    return std::move(*state_->result);
}

Result<std::string> ChunkTask::run(const CancelToken& abandon) {
    if (!state_) return Unexpected(CoreError::config("empty chunk task"));
    if (!thread_.joinable() && !state_->launched && !state_->result && (state_->work || state_->launch))
        state_->abandon = abandon;
    return wait();
}

// --- engine interface

Status TranslationEngine::admit(std::size_t, std::string_view, std::string_view) const { return {}; }

Result<std::vector<Language>> ScriptOnlyEngine::languages() const { return language_catalog(); }

namespace {

CoreError script_only_refusal(std::string_view source, std::string_view target) {
    return CoreError::config("script conversion cannot translate " + std::string(source) + " to " +
                             std::string(target));
}

}  // namespace

Status ScriptOnlyEngine::admit(std::size_t, std::string_view source, std::string_view target) const {
    return Unexpected(script_only_refusal(source, target));
}

ChunkTask ScriptOnlyEngine::translate_chunk(std::string_view, std::string_view source,
                                            std::string_view target) const {
    return ChunkTask::ready(Unexpected(script_only_refusal(source, target)));
}

// --- client

Result<TranslateClient> TranslateClient::create(TranslateSettings settings) {
    auto engine = OnlineEngine::create(settings);
    if (!engine) return Unexpected(engine.error());
    return TranslateClient(std::move(settings), std::move(*engine));
}

TranslateClient TranslateClient::script_only(TranslateSettings settings) {
    return TranslateClient(std::move(settings), std::make_unique<ScriptOnlyEngine>());
}

TranslateClient::TranslateClient(TranslateSettings settings, std::unique_ptr<TranslationEngine> engine)
    : settings_(std::move(settings)), engine_(std::move(engine)) {}

Result<std::vector<std::string>> TranslateClient::translate_many(std::span<const std::string> texts,
                                                                 std::string_view source,
                                                                 std::string_view target,
                                                                 const JobContext& ctx) const {
    // Script pairs are converted here and never reach the engine.
    if (transliterate::supports(source, target)) {
        std::vector<std::string> out;
        out.reserve(texts.size());
        for (const auto& text : texts) {
            auto converted = transliterate::transliterate(text, source, target);
            out.push_back(converted ? std::move(*converted) : text);
        }
        return out;
    }

    struct Piece {
        std::size_t text;
        Segment segment;
    };
    std::vector<Piece> pieces;
    std::size_t total = 0;
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (const Segment& s : segment_text(texts[i], settings_.chunk_chars)) {
            if (s.kind == Segment::Kind::Translate) {
                ++total;
                admitted += char_len(s.text);
            }
            pieces.push_back({i, s});
        }
    }

    if (auto ok = engine_->admit(admitted, source, target); !ok) return Unexpected(ok.error());

    std::atomic<std::size_t> done{0};
    const std::size_t limit = std::max<std::size_t>(settings_.parallel_requests, 1);

    struct Slot {
        std::size_t text;
        ChunkTask task;
    };
    std::function<void()> notify;  // set below when pieces run in parallel
    const auto start_piece = [&](const Piece& piece) -> Slot {
        if (piece.segment.kind == Segment::Kind::Keep) {
            return {piece.text, ChunkTask::ready(std::string(piece.segment.text))};
        }
        if (auto ok = ctx.check(); !ok) return {piece.text, ChunkTask::ready(Unexpected(ok.error()))};
        ChunkTask task = engine_->translate_chunk(piece.segment.text, source, target);
        task.on_success([&ctx, &done, total] {
            const std::size_t n = done.fetch_add(1, std::memory_order_seq_cst) + 1;
            ctx.emit(n, total, "translating");
        });
        // One at a time needs no worker thread: wait() runs the work right here.
        if (limit > 1) {
            task.on_finished(notify);
            task.start();
        }
        return {piece.text, std::move(task)};
    };

    std::vector<std::string> out(texts.size());
    std::deque<Slot> window;  // started pieces, in list order, not yet collected
    std::size_t next = 0;

    if (limit == 1) {
        // One at a time: each piece runs on this thread as it is collected.
        while (next < pieces.size()) {
            Slot slot = start_piece(pieces[next++]);
            auto result = slot.task.wait();
            if (!result) return Unexpected(result.error());
            out[slot.text] += *result;
        }
        return out;
    }

    // Several in flight. Whoever sees a piece finish advances the window: it collects the
    // finished pieces at its front, in list order, and starts the next ones, so a request
    // that completes on the HTTP client's loop starts its successor there without a round
    // trip through this thread. Only one thread advances at a time (`busy`); one that finds
    // it taken leaves a note (`again`) for the one advancing. Pieces running on threads of
    // their own are collected only here.
    struct Driver {
        std::mutex mutex;
        std::condition_variable changed;
        bool busy = false;
        bool again = false;
        bool closed = false;  // this call is returning: nobody advances any more
        bool woken = false;
        // The front piece can be collected only on this call's own thread (it ran on a thread
        // of its own, or has not run at all).
        bool caller_needed = false;
        bool complete = false;
        std::optional<CoreError> error;
        std::exception_ptr thrown;
        std::function<void(bool)> advance;
    };
    auto driver = std::make_shared<Driver>();
    enum class Step { Waiting, Complete, Failed };
    // Collects what can be collected and starts what may start; `here` is this call's own
    // thread. Runs only on the thread that holds `busy`.
    const auto advance_once = [&](bool here, std::optional<CoreError>& error, bool& caller_needed) -> Step {
        for (;;) {
            while (!window.empty()) {
                ChunkTask& task = window.front().task;
                const bool ready = here ? task.settled() || task.runs_inline() : task.settled() && !task.threaded();
                if (!ready) {
                    if (!here && (task.runs_inline() || (task.threaded() && task.settled()))) caller_needed = true;
                    break;
                }
                auto result = task.wait();
                if (!result) {
                    error = std::move(result).error();
                    return Step::Failed;
                }
                out[window.front().text] += *result;
                window.pop_front();
            }
            bool started = false;
            while (window.size() < limit && next < pieces.size()) {
                window.push_back(start_piece(pieces[next++]));
                started = true;
            }
            if (window.empty()) return Step::Complete;
            if (!started) return Step::Waiting;
        }
    };
    driver->advance = [&advance_once, d = driver.get()](bool here) {
        {
            std::lock_guard lock(d->mutex);
            if (d->closed || d->complete || d->error || d->thrown) return;
            if (d->busy) {
                d->again = true;
                return;
            }
            d->busy = true;
        }
        for (;;) {
            std::optional<CoreError> error;
            std::exception_ptr thrown;
            Step step = Step::Failed;
            bool caller_needed = false;
            try {
                step = advance_once(here, error, caller_needed);
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(d->mutex);
            if (step == Step::Complete) d->complete = true;
            if (error) d->error = std::move(error);
            if (thrown) d->thrown = thrown;
            if (caller_needed) d->caller_needed = true;
            if (!d->again || step != Step::Waiting) {
                d->busy = false;
                d->again = false;
                // Only a closing call waits for `busy` to clear.
                if (d->closed) d->changed.notify_all();
                return;
            }
            d->again = false;
        }
    };
    // The finishing thread advances the window itself; this call's thread is woken only when
    // the run is over or its front piece is one only that thread can collect, so a piece that
    // completes on the HTTP client's loop costs no thread switch.
    notify = [weak = std::weak_ptr<Driver>(driver)] {
        if (auto d = weak.lock()) {
            d->advance(false);
            {
                std::lock_guard lock(d->mutex);
                if (!d->complete && !d->error && !d->thrown && !d->caller_needed) return;
                d->woken = true;
            }
            d->changed.notify_all();
        }
    };

    bool cancelled = false;
    for (;;) {
        driver->advance(true);
        std::unique_lock lock(driver->mutex);
        if (driver->complete || driver->error || driver->thrown) break;
        // A cancelled job does not wait out the requests in flight: dropping the window
        // abandons them, and their transfers end at once.
        if (ctx.is_cancelled()) {
            cancelled = true;
            break;
        }
        driver->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return driver->woken; });
        driver->woken = false;
        driver->caller_needed = false;
    }
    {
        std::unique_lock lock(driver->mutex);
        driver->closed = true;
        driver->changed.wait(lock, [&] { return !driver->busy; });
    }
    // Whatever is still in flight is abandoned all at once, then waited for as the window goes.
    if (!driver->complete)
        for (Slot& slot : window) slot.task.abandon();
    if (driver->thrown) std::rethrow_exception(driver->thrown);
    if (driver->error) return Unexpected(std::move(*driver->error));
    if (cancelled && !driver->complete) return Unexpected(CoreError::cancelled());
    return out;
}

Result<std::string> TranslateClient::translate(std::string_view text, std::string_view source,
                                               std::string_view target) const {
    const std::string one[] = {std::string(text)};
    auto out = translate_many(one, source, target, JobContext::silent());
    if (!out) return Unexpected(out.error());
    return out->empty() ? std::string() : std::move(out->back());
}

Result<std::string> TranslateClient::transliterate(std::string_view text,
                                                   const Transliteration& choice) const {
    const auto [from, to] = choice.codes();
    return translate(text, from, to);
}

// --- online engine

OnlineEngine::OnlineEngine(std::string endpoint, std::string result_case, http::Client client)
    : endpoint_(std::move(endpoint)), result_case_(std::move(result_case)), client_(std::move(client)) {}

Result<std::unique_ptr<OnlineEngine>> OnlineEngine::create(const TranslateSettings& settings) {
    // Seconds beyond what milliseconds hold clamp to the largest wait there is.
    constexpr auto max_secs =
        static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
    const auto timeout = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min(settings.timeout_secs, max_secs)) * 1000);
    auto client = http::build(timeout, http::RedirectPolicy::limited(10));
    if (!client) return Unexpected(client.error());
    std::string_view base = settings.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string endpoint = std::string(base) + settings.translate_path;
    return std::unique_ptr<OnlineEngine>(
        new OnlineEngine(std::move(endpoint), settings.result_case, std::move(*client)));
}

Result<std::vector<Language>> OnlineEngine::languages() const { return language_catalog(); }

// The request goes onto the HTTP client's transfer loop: chunks in flight cost no thread
// each, and they share the client's connections.
ChunkTask OnlineEngine::translate_chunk(std::string_view text, std::string_view source,
                                        std::string_view target) const {
    return ChunkTask::launched([this, text, source, target](const CancelToken& abandon, ChunkTask::Completion done) {
        http::Request req = http::Request::post(endpoint_, request_body(text, source, target, result_case_),
                                                "application/json");
        req.token = abandon;
        client_.start(std::move(req), [done = std::move(done)](Result<http::Response> response) {
            if (!response) return done(Unexpected(std::move(response).error()));
            done(parse_reply(response->status, response->body));
        });
        // Called only while the task lives, hence while this engine does; it holds no copy of
        // the client, so the last copy never goes on the transfer loop's own thread.
        return std::function<void()>([this] { client_.wake(); });
    });
}

std::string OnlineEngine::request_body(std::string_view text, std::string_view source,
                                       std::string_view target, std::string_view result_case) {
    // nlohmann's object keeps its keys in byte order: lang_from, lang_to, resultCase, text.
    nlohmann::json body = nlohmann::json::object();
    body["lang_from"] = std::string(source);
    body["lang_to"] = std::string(target);
    body["resultCase"] = std::string(result_case);
    body["text"] = std::string(text);
    nlohmann::json request = nlohmann::json::object();
    request["body"] = std::move(body);
    // Damaged UTF-8 in a chunk goes out as U+FFFD rather than failing the request.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> OnlineEngine::parse_reply(std::uint16_t status, std::string_view raw) {
    const std::string body = lossy_utf8(raw);
    // A body that is not JSON counts as null: it has neither key.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    const bool object = !value.is_discarded() && value.is_object();
    if (status >= 200 && status <= 299) {
        if (object) {
            const auto it = value.find("result");
            if (it != value.end() && it->is_string())
                return std::string(trim(it->get_ref<const std::string&>()));
        }
        return Unexpected(CoreError::network("unexpected translation response: " + body).keyed(http::kKeyBadReply));
    }
    std::string message = body;
    if (object) {
        const auto it = value.find("error");
        if (it != value.end() && it->is_string()) message = it->get<std::string>();
    }
    return Unexpected(http::status_error("translation failed", status, message));
}

Result<std::string> OnlineEngine::request(std::string_view text, std::string_view source,
                                          std::string_view target, const CancelToken* abandon) const {
    http::Request req =
        http::Request::post(endpoint_, request_body(text, source, target, result_case_), "application/json");
    if (abandon) req.token = *abandon;
    auto response = client_.send(req);
    if (!response) return Unexpected(response.error());
    return parse_reply(response->status, response->body);
}

}  // namespace ovisto::translate
