// The writing assistant's side panel in the office editors: choose an operation, an optional
// wish and an output language, watch the server write, then replace the selection with the
// text or insert it below. The panel never touches a document: `show` returns at most one
// AssistApply per frame and the host applies it.
//
// The status (operations, languages, limits, quota) is fetched once per panel through an
// authorized job; each write is another, whose deltas land in a preview buffer of its own
// that the panel copies every frame. Stop cancels the job's transfer and lets go of that
// buffer, so nothing a stopped write still receives can reach the next preview.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/centres/account.hpp"
#include "app/ui/color.hpp"
#include "app/ui/wrap_field.hpp"
#include "core/ai/assist.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::widgets::assist_panel {

inline constexpr ui::Rgba kQuotaColour = ui::rgb(217, 119, 6);
inline constexpr ui::Rgba kErrorColour = ui::rgb(220, 38, 38);
inline constexpr std::chrono::milliseconds kWritingRepaint{80};

struct AssistApply {
    enum class Kind : std::uint8_t { Replace, InsertBelow };
    Kind kind = Kind::Replace;
    std::string text;
    bool operator==(const AssistApply&) const = default;
};

// The streamed text of one write, shared by the panel and that write's job.
struct Preview {
    std::mutex mutex;
    std::string text;
};

struct PanelResult {
    struct Text {
        std::string text;
    };
    struct Quota {
        std::string reason;
        std::string resets_at;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Text, Quota, Failed> value;
};

// "Unlimited", or "{count} of {limit} requests left today".
std::string remaining_text(const I18n& i18n, const assist::Usage& usage);
// The first 16 characters with every "T" made a space: 2025-03-01T14:30:00Z → 2025-03-01 14:30.
std::string reset_time(std::string_view text);
// The catalogue key shown above the Write button for an issue, if any.
std::optional<std::string_view> issue_key(assist::RequestIssue issue);

class AssistPanel {
public:
    explicit AssistPanel(assist::EditorKind editor);

    // Once per frame inside the host's side panel with its selection as text.
    std::optional<AssistApply> show(AppCtx& ctx, std::string_view selection);

    // Starts the status job when due (signed in and not yet asked).
    void poll(AppCtx& ctx);
    // Starts a write of `request` into a fresh preview buffer.
    void start(AppCtx& ctx, assist::WriteRequest request);
    // Cancels the running write and forgets it and its preview.
    void stop();
    void clear_preview();
    std::string preview_text() const;
    // The request the panel would send for this selection.
    assist::WriteRequest request(std::string_view selection) const;

    account::AccountTask<assist::Status> status_task;
    account::AccountTask<assist::WriteOutcome> write_task;
    std::string instruction;
    std::string language;
    std::optional<assist::Status> status;
    std::optional<assist::Usage> usage;
    std::optional<PanelResult> result;
    std::shared_ptr<Preview> preview = std::make_shared<Preview>();
    bool status_requested = false;
    assist::EditorKind editor;
    std::optional<assist::Operation> operation;
    // Why the status could not be fetched; shown with a retry button.
    std::optional<std::string> status_error;

private:
    void take_status(AppCtx& ctx);
    void take_write(AppCtx& ctx);
    ui::WrapField instruction_field_;
    ui::WrapField preview_field_;
};

}  // namespace ovisto::desktop::widgets::assist_panel
