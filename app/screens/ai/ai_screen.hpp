// app/screens/ai: the AI document generator: pick a prompt template from cards, fill in its
// fields, and read, edit, copy or save the text the configured AI provider writes. Loading
// the templates and generating run as jobs; the screen only polls them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/screens/screen.hpp"
#include "app/ui/wrap_field.hpp"
#include "core/ai/templates.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::screens::ai {

// Each field's starting value: its default, else its first option, else empty.
::ovisto::ai::Values initial_values(const std::vector<::ovisto::ai::TemplateField>& fields);
// The name proposed by Save as: the id's ASCII letters, digits, "_" and "-", then ".md";
// "document.md" when nothing is left.
std::string proposed_name(std::string_view id);

class AiScreen final : public Screen {
public:
    void show(AppCtx& ctx) override;

    void choose_step(AppCtx& ctx);
    void details_step(AppCtx& ctx);
    void result_step(AppCtx& ctx);
    // The Save as step after the dialog: writes the text, remembers the file, says so.
    void save_to(AppCtx& ctx, const std::filesystem::path& path);
    // Generate: empties the result and starts the job with copies of the template and values.
    void start_generate(AppCtx& ctx, const ::ovisto::ai::PromptTemplate& prompt);

    std::size_t step = 0;
    std::optional<std::size_t> selected;
    std::optional<JobHandle<::ovisto::ai::TemplateListing>> templates;
    std::optional<JobHandle<std::string>> generate;
    ::ovisto::ai::Values values;
    std::string result_text;
    // The generated text has been put into the box (once per generation).
    bool result_filled = false;
    // The width the template cards were laid out in last.
    float grid_width = 0;

    // The loaded template list; none while loading or after a failure.
    const std::vector<::ovisto::ai::PromptTemplate>* loaded() const;
    // The files of the folder that are not templates; empty while loading.
    std::vector<std::string> broken_files() const;

private:
    std::vector<ui::WrapField> fields_;
    ui::WrapField result_field_;
};

}  // namespace ovisto::desktop::screens::ai
