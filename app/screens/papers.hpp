// app/screens/papers: papers and slides written by the vendor's documents service. A
// signed-in user picks a kind, fills in the request and follows the generation; finished
// papers open or save in each format, and earlier ones are listed with their actions.
// All service work is the screen's PapersCenter; the screen draws and acts on its events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/screens/papers_center.hpp"
#include "app/screens/screen.hpp"
#include "app/ui/wrap_field.hpp"

namespace ovisto::desktop::screens::papers {

using ::ovisto::desktop::papers::Delivery;
using ::ovisto::desktop::papers::Generation;
using ::ovisto::desktop::papers::PaperFormat;
using ::ovisto::desktop::papers::PapersCenter;
using ::ovisto::papers::PaperKind;
using ::ovisto::papers::PaperRequest;

// The kind's glyph.
char32_t kind_icon(PaperKind kind);
// The formats a finished paper of the kind is offered in, main format first.
std::span<const PaperFormat> result_formats(PaperKind kind);
// The quota line of a kind from the usage reply; empty without an entry.
std::string quota_text(const I18n& i18n, const std::optional<Usage>& usage, PaperKind kind);
// "mm:ss" with at least two digits each; minutes are not capped.
std::string elapsed_text(std::chrono::seconds elapsed);
// The date part of a creation time: everything before the first 'T'.
std::string_view history_date(std::string_view created_at);

class PapersScreen final : public Screen {
public:
    using Clock = std::chrono::steady_clock;

    void show(AppCtx& ctx) override;

    PapersCenter center;
    std::optional<PaperRequest> request;
    bool was_focused = false;
    bool primed = false;
    // The history entry whose deletion waits for the user's yes.
    struct PendingDelete {
        std::int64_t id = 0;
        std::string title;
    };
    std::optional<PendingDelete> confirm_delete;
    // Replaceable in tests.
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };

    void poll(AppCtx& ctx, Clock::time_point now);
    void signed_out(AppCtx& ctx);
    void offline(AppCtx& ctx);
    void kinds(AppCtx& ctx);
    void form(AppCtx& ctx);
    void progress(AppCtx& ctx, const Generation& generation, Clock::time_point now);
    void history(AppCtx& ctx);
    void deliver(AppCtx& ctx, const std::string& task_id, std::string_view title, PaperFormat format,
                 Delivery delivery);

private:
    void delete_prompt(AppCtx& ctx);
    ui::WrapField topic_field_;
    ui::WrapField instructions_field_;
};

}  // namespace ovisto::desktop::screens::papers
