// The papers centre: the background jobs of the paper service (usage, history, generation,
// task polls, downloads, deletions) and the records the papers screen draws. Driven once per
// frame by the screen while it is shown and the user is signed in; never blocks.
//
// Index
//   --- names       file_stem, file_name
//   --- records     PaperFormat, Delivery, Generation, PapersEvent
//   --- centre      PapersCenter
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/centres/account.hpp"
#include "core/jobs/jobs.hpp"
#include "core/papers/papers.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::papers {

using ::ovisto::papers::GenerateOutcome;
using ::ovisto::papers::History;
using ::ovisto::papers::LimitInfo;
using ::ovisto::papers::PaperKind;
using ::ovisto::papers::PaperRequest;
using ::ovisto::papers::TaskState;
using ::ovisto::papers::TaskStatus;

// --- names

enum class PaperFormat : std::uint8_t { Docx, Pdf, Pptx };
std::string_view format_text(PaperFormat format);

// The title (when not blank) with the characters no file name may hold made spaces, white
// space runs joined, at most 80 characters; the fallback when that leaves nothing.
std::string file_stem(std::string_view title, std::string_view fallback);
// The stem, a dot and the format; cut on a character boundary to 255 bytes in all.
std::string file_name(std::string_view title, std::string_view fallback, PaperFormat format);

// --- records

enum class Delivery : std::uint8_t { Open, Save };

struct Generation {
    using Clock = std::chrono::steady_clock;
    std::string topic;  // trimmed
    std::string task_id;
    std::optional<TaskState> state;
    Clock::time_point next_poll;
    Clock::time_point started;
    PaperKind kind = PaperKind::Referat;

    TaskStatus status() const { return state ? state->status : TaskStatus::Pending; }
};

// One download as it was asked for; with the error once it failed, so it can be asked again.
struct DeliveryAsked {
    std::string task_id;
    PaperFormat format = PaperFormat::Docx;
    Delivery delivery = Delivery::Open;
    std::filesystem::path target;
    JobError error;
};

struct PapersEvent {
    enum class Kind : std::uint8_t { Failed, Opened, Saved, Deleted };
    Kind kind = Kind::Failed;
    JobError error;              // Failed
    std::filesystem::path path;  // Opened, Saved
};

// A job's value, or none when the service no longer takes the session (sign in again).
template <class T>
struct Answer {
    std::optional<T> value;
};

// One pending job and the signed-in period it was started in; a result that arrives in
// another period is dropped.
template <class T>
struct Slot {
    account::AccountTask<Answer<T>> task;
    std::uint64_t since = 0;
    bool running() const { return task.running(); }
};

// --- centre

class PapersCenter {
public:
    using Clock = std::chrono::steady_clock;

    // What starting a job needs.
    struct Env {
        account::AccountCenter& account;
        JobRunner& jobs;
        const config::AccountSettings& settings;
    };

    std::optional<Usage> usage;
    Slot<Usage> usage_job;
    Slot<History> history_job;
    Slot<std::int64_t> delete_job;
    Slot<GenerateOutcome> generate_job;
    Slot<TaskState> task_job;
    Slot<std::pair<Delivery, std::filesystem::path>> download_job;
    std::optional<History> history;
    std::optional<PaperRequest> pending;
    std::optional<Generation> generation;
    std::optional<LimitInfo> limit;
    bool offline = false;
    // The running download, and the last one that failed: a download is the service's
    // answer, so its failure stays beside the result instead of the offline card.
    std::optional<DeliveryAsked> delivering;
    std::optional<DeliveryAsked> download_failure;
    // The service refused the session; polling stops until the user signs in again.
    bool sign_in_needed = false;
    std::uint64_t sign_in_since = 0;
    // After a completion, a failed history read is asked again no sooner than this.
    std::optional<Clock::time_point> history_retry;

    // Takes finished jobs in a fixed order, refreshes after a completion and starts the due
    // task poll.
    std::vector<PapersEvent> poll(Env env, const config::PapersSettings& papers, Clock::time_point now);
    // Starts Generate for an already checked request.
    void generate(Env env, PaperRequest request);
    // Starts GetUsage and ListHistory page 1, each unless one is pending.
    void refresh(Env env, std::uint32_t per_page);
    // Starts a download unless one is pending.
    void deliver(Env env, std::string task_id, PaperFormat format, Delivery delivery, std::filesystem::path target);
    // Asks the failed download again.
    void retry_download(Env env);
    // Starts a deletion unless one is pending (`delete` is a keyword).
    void delete_entry(Env env, std::int64_t id);
    // Back to the kinds: forgets the generation and the refusal, cancels a pending poll.
    void start_over();
    // Whether the sign-in card is due for the refused session; a newer sign-in clears it.
    bool needs_sign_in(const account::AccountCenter& account);

    // cache_dir/papers/<task id>/<file name>; a task id that is not one plain folder name
    // is refused (Service).
    static Result<std::filesystem::path> open_target(const std::filesystem::path& cache_dir,
                                                     std::string_view task_id, std::string_view file_name);

private:
    void schedule_poll(Env env, Clock::time_point now);
};

}  // namespace ovisto::desktop::papers
