/*
 * Runs the document service's calls as background jobs and folds their outcomes into the records
 * the screen draws. Each call goes through start, which stamps its slot with the current signed-in
 * period, and comes back through take, which drops outcomes of another period. generate leads to a
 * Generation, schedule_poll then asks for its state until it is finished, and a completion
 * discards the history so that poll reads it anew. poll has to be called repeatedly, since results
 * are picked up and due task polls started nowhere else.
 */
#include "app/screens/papers_center.hpp"

#include <algorithm>

#include "core/base/utf8.hpp"
#include "core/papers/download.hpp"
#include "core/recognition/provenance.hpp"

namespace ovisto::desktop::papers {

namespace fs = std::filesystem;
using Clock = PapersCenter::Clock;

// --- names

namespace {

// The code points with Unicode's White_Space property, so no-break and ideographic spaces count
// too; the zero-width space U+200B does not.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters (C0, DEL, C1) and the punctuation Windows refuses in file names. Tab and line
// feed are in here as well as in white_space; clean_stem treats them as spaces either way.
bool mapped(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            return true;
        default:
            return false;
    }
}

// One pass over code points that remembers a pending gap instead of writing spaces at once: " a /
// b:c " becomes "a b c". A leading gap is not recorded because nothing has been written yet, and a
// trailing one is never written out.
std::string clean_stem(std::string_view source) {
    std::u32string joined;
    bool gap = false;
    for (char32_t c : code_points(source)) {
        if (mapped(c)) c = U' ';
        if (white_space(c)) {
            gap = !joined.empty();
            continue;
        }
        if (gap) joined.push_back(U' ');
        gap = false;
        joined.push_back(c);
    }
    // Counts code points, not bytes, so the result can still take 320 bytes. The cut can fall
    // right after a joining space, hence the trimming that follows.
    if (joined.size() > 80) joined.resize(80);
    while (!joined.empty() && white_space(joined.back())) joined.pop_back();
    std::string out;
    for (char32_t c : joined) append_utf8(out, c);
    return out;
}

// 2^40 ms is about 35 years. Counted in nanoseconds that is roughly 1.1e18, which still fits a
// signed 64-bit duration; an unbounded setting could overflow when added to a time point.
std::uint64_t capped_ms(std::uint64_t ms) { return std::min<std::uint64_t>(ms, 1ull << 40); }

Clock::duration after_ms(std::uint64_t ms) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(capped_ms(ms)));
}

// Splits failures in two: a refused session becomes a successful Answer without a value,
// everything else stays an error. poll relies on this to tell "sign in again" from a failed call.
template <class T>
Result<Answer<T>> answer(Result<T> r) {
    if (r) return Answer<T>{std::move(*r)};
    if (r.error().is(ErrorKind::Unauthenticated)) return Answer<T>{std::nullopt};
    return Unexpected(std::move(r).error());
}

// Replaces the slot's task without looking at the old one, so a caller that wants one job at a
// time checks running() first. The time handed to the call is read when the job runs, not when it
// is queued.
template <class T, class F>
void start(Slot<T>& slot, PapersCenter::Env env, F call) {
    slot.since = env.account.guard->generation();
    slot.task = env.account.spawn_authorized(
        env.jobs, env.settings, [call = std::move(call)](const AccountClient& client, Session& session) mutable {
            return answer<T>(call(client, session, provenance::unix_now()));
        });
}

// The slot's outcome once, unless the job belongs to an earlier signed-in period.
template <class T>
std::optional<JobResult<Answer<T>>> take(Slot<T>& slot, const account::AccountCenter& account) {
    // Polled before the periods are compared, so an outdated outcome is taken out of the slot and
    // dropped instead of waiting there.
    auto r = slot.task.poll();
    if (!r) return std::nullopt;
    if (slot.since != account.guard->generation()) return std::nullopt;
    return r;
}

}  // namespace

std::string_view format_text(PaperFormat format) {
    switch (format) {
        case PaperFormat::Docx:
            return "docx";
        case PaperFormat::Pdf:
            return "pdf";
        case PaperFormat::Pptx:
            return "pptx";
    }
    // Reached only by a value outside the enumerators, for which the function must still return
    // something.
    return "pdf";
}

std::string file_stem(std::string_view title, std::string_view fallback) {
    std::string stem = trim(title).empty() ? std::string() : clean_stem(title);
    // A title of mapped characters only would name a hidden file of the bare extension.
    if (stem.empty()) stem = clean_stem(fallback);
    // The fallback is cleaned like a title and may come out empty too; this keeps the stem from
    // ever being empty.
    if (stem.empty()) stem = "document";
    return stem;
}

// The 80 characters of a stem can exceed the 255 bytes common file systems allow for a name. With
// four-byte characters and ".docx", 250 bytes remain for the stem, so 62 whole characters (248
// bytes) are kept and the name has 253.
std::string file_name(std::string_view title, std::string_view fallback, PaperFormat format) {
    std::string stem = file_stem(title, fallback);
    const std::string ext = "." + std::string(format_text(format));
    constexpr std::size_t kNameMax = 255;
    if (stem.size() + ext.size() > kNameMax) {
        std::size_t keep = 0;
        for (std::size_t i = 0; i < stem.size();) {
            char32_t cp = 0;
            std::size_t len = utf8_sequence_at(stem, i, cp);
            // A length of zero would leave i in place and the loop would not end, so such a byte
            // counts as one.
            if (len == 0) len = 1;
            if (i + len + ext.size() > kNameMax) break;
            i += len;
            keep = i;
        }
        stem.resize(keep);
        while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    }
    return stem + ext;
}

// --- centre

Result<fs::path> PapersCenter::open_target(const fs::path& cache_dir, std::string_view task_id,
                                           std::string_view file_name) {
    // The name has to stay a single path component: ".." would climb out of the folder, '/' would
    // add levels, and system calls stop reading at a NUL.
    auto plain = [](std::string_view name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
               name.find('\0') == std::string_view::npos;
    };
    if (!plain(task_id)) return Unexpected(CoreError::service("the server named the paper with an unusable task id"));
    if (!plain(file_name)) return Unexpected(CoreError::service("the paper's file name is not usable"));
    // The task id as a folder keeps two papers with the same title apart. Only the path is built
    // here; no folder is created.
    return cache_dir / "papers" / fs::path(std::string(task_id)) / fs::path(std::string(file_name));
}

// Changes state: a refusal recorded in an earlier period is forgotten here. poll and schedule_poll
// read the flag directly, so after a new sign-in task polling resumes only once this has been
// called.
bool PapersCenter::needs_sign_in(const account::AccountCenter& account) {
    if (sign_in_needed && sign_in_since != account.guard->generation()) sign_in_needed = false;
    return sign_in_needed;
}

void PapersCenter::generate(Env env, PaperRequest request) {
    limit.reset();
    start(generate_job, env, [request](const AccountClient& client, Session& session, std::uint64_t now)
              -> Result<GenerateOutcome> {
        auto reply = ::ovisto::papers::generate_paper(client, session, now, request);
        if (!reply) return Unexpected(std::move(reply).error());
        return std::move(*reply).outcome();
    });
    // Moved only now, after the job has its own copy. poll needs the topic and kind from here
    // because it takes just the task id from the reply.
    pending = std::move(request);
}

// The two jobs are checked separately, so a usage read still under way does not hold back the
// history that poll wants after a completion.
void PapersCenter::refresh(Env env, std::uint32_t per_page) {
    if (!usage_job.running()) {
        start(usage_job, env, [](const AccountClient& client, Session& session, std::uint64_t now) {
            return ::ovisto::papers::paper_usage(client, session, now);
        });
    }
    if (!history_job.running()) {
        start(history_job, env, [per_page](const AccountClient& client, Session& session, std::uint64_t now) {
            return ::ovisto::papers::paper_history(client, session, now, 1, per_page);
        });
    }
}

void PapersCenter::deliver(Env env, std::string task_id, PaperFormat format, Delivery delivery, fs::path target) {
    limit.reset();
    if (download_job.running()) return;
    download_failure.reset();
    // Has to copy the id and target before the job's captures move them away.
    delivering = DeliveryAsked{task_id, format, delivery, target, {}};
    start(download_job, env,
          [task_id = std::move(task_id), format, delivery, target = std::move(target)](
              const AccountClient& client, Session& session,
              std::uint64_t now) -> Result<std::pair<Delivery, fs::path>> {
              auto meta = ::ovisto::papers::download_paper(client, session, now, task_id, format_text(format), target);
              if (!meta) return Unexpected(std::move(meta).error());
              // The target travels with the result so that poll can name the file in its Opened or
              // Saved event.
              return std::pair{delivery, target};
          });
}

void PapersCenter::retry_download(Env env) {
    // A running download must be ruled out before the record is moved from: deliver would return
    // early and the failure would be left with emptied strings.
    if (!download_failure || download_job.running()) return;
    DeliveryAsked again = std::move(*download_failure);
    deliver(env, std::move(again.task_id), again.format, again.delivery, std::move(again.target));
}

void PapersCenter::delete_entry(Env env, std::int64_t id) {
    if (delete_job.running()) return;
    start(delete_job, env, [id](const AccountClient& client, Session& session, std::uint64_t now) -> Result<std::int64_t> {
        // Returning the id lets poll remove the row from the loaded list without reading the
        // history again.
        if (auto s = ::ovisto::papers::delete_paper(client, session, now, id); !s) return Unexpected(s.error());
        return id;
    });
}

// Leaves a running download alone. With the generation gone, a failure of that download no longer
// belongs to a result card and comes out of poll as a Failed event.
void PapersCenter::start_over() {
    generation.reset();
    download_failure.reset();
    limit.reset();
    history_retry.reset();
    task_job.task.stop();
}

std::vector<PapersEvent> PapersCenter::poll(Env env, const config::PapersSettings& papers, Clock::time_point now) {
    std::vector<PapersEvent> events;
    // Being offline is kept as a state and produces no event; other errors are reported once.
    const auto failed = [&](const JobError& e) {
        if (e.is(JobError::Kind::Offline)) offline = true;
        else events.push_back(PapersEvent{PapersEvent::Kind::Failed, e, {}});
    };
    const auto refused = [&] {
        sign_in_needed = true;
        sign_in_since = env.account.guard->generation();
    };

    // Three layers are tested in turn: r says whether a job ended, *r whether the call succeeded,
    // and the inner value whether the session was accepted.
    if (auto r = take(usage_job, env.account)) {
        if (!*r) failed(r->error());
        else if (!(*r)->value) refused();
        else {
            usage = std::move(*(*r)->value);
            // Within this class only a usage reply clears the flag; a history or task reply leaves
            // it set.
            offline = false;
        }
    }
    if (auto r = take(history_job, env.account)) {
        if (!*r || !(*r)->value) {
            if (!*r) failed(r->error());
            else refused();
            // Without this time the check near the end of poll would find no history and no
            // running job, and would start a new read on every call.
            if (generation && generation->status() == TaskStatus::Completed)
                history_retry = now + after_ms(papers.retry_poll_ms);
        } else {
            history = std::move(*(*r)->value);
        }
    }
    if (auto r = take(delete_job, env.account)) {
        if (!*r) failed(r->error());
        else if (!(*r)->value) refused();
        else {
            const std::int64_t id = *(*r)->value;
            // The list may be missing by now, since a completion discards it while a deletion is
            // still running.
            if (history) std::erase_if(history->items, [id](const auto& item) { return item.id == id; });
            events.push_back(PapersEvent{PapersEvent::Kind::Deleted, {}, {}});
        }
    }
    if (auto r = take(download_job, env.account)) {
        std::optional<DeliveryAsked> asked = std::move(delivering);
        // Moving from an optional leaves it engaged, so it is reset explicitly; the same goes for
        // pending below.
        delivering.reset();
        // Decides where a failure goes: for the paper on the card it is kept for retry_download,
        // for one from the history list it becomes an event.
        const bool of_the_result = asked && generation && asked->task_id == generation->task_id;
        if (!*r && of_the_result) {
            asked->error = r->error();
            download_failure = std::move(asked);
        } else if (!*r) {
            events.push_back(PapersEvent{PapersEvent::Kind::Failed, r->error(), {}});
        } else if (!(*r)->value) refused();
        else {
            auto& [delivery, path] = *(*r)->value;
            events.push_back(PapersEvent{
                delivery == Delivery::Open ? PapersEvent::Kind::Opened : PapersEvent::Kind::Saved, {}, path});
        }
    }
    if (auto r = take(generate_job, env.account)) {
        std::optional<PaperRequest> request = std::move(pending);
        pending.reset();
        if (!*r) failed(r->error());
        else if (!(*r)->value) refused();
        else if (auto* started = std::get_if<GenerateOutcome::Started>(&(*r)->value->value)) {
            Generation g;
            g.topic = request ? std::string(trim(request->topic)) : std::string();
            g.kind = request ? request->kind : PaperKind::Referat;
            g.task_id = std::move(started->task_id);
            // Due at once, so schedule_poll at the end of this same call already sends the first
            // task poll.
            g.next_poll = now;
            g.started = now;
            generation = std::move(g);
            history_retry.reset();
        } else {
            limit = std::get<GenerateOutcome::LimitReached>((*r)->value->value).info;
        }
    }
    if (auto r = take(task_job, env.account)) {
        if (*r && (*r)->value) {
            if (generation) {
                generation->state = std::move(*(*r)->value);
                // Counted from the reply's arrival, not from the request, so slow replies do not
                // bunch the polls: with poll_ms at 3000, a reply at 10 s makes the next poll due
                // at 13 s.
                generation->next_poll = now + after_ms(papers.poll_ms);
                if (generation->state->status == TaskStatus::Completed) {
                    // Discarded so that the refresh below fetches a list read after the
                    // completion. It happens once per paper, as a finished task is not polled
                    // again.
                    history.reset();
                    history_retry.reset();
                }
            }
        } else {
            // A failed task poll raises no event whatever its error; it is simply tried again
            // after the retry delay.
            if (!*r && r->error().is(JobError::Kind::Offline)) offline = true;
            if (*r) refused();
            if (generation) generation->next_poll = now + after_ms(papers.retry_poll_ms);
        }
    }
    if (generation && generation->status() == TaskStatus::Completed && !history && !history_job.running() &&
        !sign_in_needed && (!history_retry || now >= *history_retry)) {
        refresh(env, papers.history_per_page);
    }
    schedule_poll(env, now);
    return events;
}

// Allows one task poll at a time and stops by itself once the status is no longer unfinished.
void PapersCenter::schedule_poll(Env env, Clock::time_point now) {
    if (!generation || !::ovisto::papers::unfinished(generation->status()) || task_job.running() || sign_in_needed)
        return;
    if (now < generation->next_poll) return;
    // The job keeps its own copy of the id because start_over can drop the generation while it
    // runs.
    start(task_job, env, [task_id = generation->task_id](const AccountClient& client, Session& session,
                                                         std::uint64_t now_secs) -> Result<TaskState> {
        auto reply = ::ovisto::papers::paper_task(client, session, now_secs, task_id);
        if (!reply) return Unexpected(std::move(reply).error());
        return std::move(*reply).state();
    });
}

}  // namespace ovisto::desktop::papers
