// app/screens/ask: questions about one document answered by the configured AI provider.
// The document's text is extracted once in a job and shared by every question's job; each
// question goes out on its own with the internal "document_qa" template.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/screen.hpp"
#include "core/ai/provider.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::screens::ask {

using DocumentText = std::shared_ptr<const std::string>;

// The "document_qa" template of the folder, then ask_with.
Result<std::string> ask_about_document(const ::ovisto::ai::ChatProvider& provider, const std::filesystem::path& prompts,
                                       const std::string& document, const std::string& question,
                                       const std::optional<CancelToken>& cancel);
// The document cut to the template's max_document_chars, then the question.
Result<std::string> ask_with(const ::ovisto::ai::ChatProvider& provider, const ::ovisto::ai::PromptTemplate& prompt,
                             const std::string& document, const std::string& question,
                             const std::optional<CancelToken>& cancel);

struct Exchange {
    JobHandle<std::string> job;
    std::string question;
    // The chat was scrolled to this exchange: once when asked, once when answered.
    bool shown_asked = false;
    bool shown_answered = false;
};

class AskScreen final : public Screen {
public:
    void show(AppCtx& ctx) override;
    void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) override;

    void load(AppCtx& ctx);
    void chat_step(AppCtx& ctx);
    // Sends the question box's text when it holds more than white space and nothing is pending.
    bool send(AppCtx& ctx);
    bool busy() const;

    std::optional<JobHandle<DocumentText>> load_job;
    std::vector<std::filesystem::path> chosen;
    std::vector<Exchange> exchanges;
    std::string question;
};

}  // namespace ovisto::desktop::screens::ask
