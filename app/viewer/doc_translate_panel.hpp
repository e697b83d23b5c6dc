// The document translation panel: a side panel beside a document (viewer, sheet editor) or a
// full page (editor screen). It prepares the file in a job (legacy files through the office
// suite first), lets the user choose segments by section, translates or converts them in a
// second job and shows where the new file went. The user's file is never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/context/context.hpp"
#include "app/state/i18n.hpp"
#include "app/widgets/lang_picker.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "core/jobs/jobs.hpp"
#include "core/translate/hybrid.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::desktop::widgets {

using doc_translate::DocFormat;
using doc_translate::Extraction;
using doc_translate::SegmentId;

enum class PageAction : std::uint8_t { None, AnotherFile, Close };

// The list of paragraphs to review scrolls on its own only when it has room for this many
// rows; else the panel scrolls as a whole.
inline constexpr int kLeastTreeRows = 8;

struct PreparedDocument {
    std::filesystem::path path;  // what is translated: the file itself or its converted copy
    Extraction extraction;
};

struct DocTranslateResult {
    std::filesystem::path output;
    doc_translate::TranslationReport report;
    std::optional<hybrid::Source> source;
};

class DocTranslatePanel {
public:
    // Returns at once; the preparation runs in a job. `legacy`: the file is of an old binary
    // format, converted first (the opener has told its kind already).
    static DocTranslatePanel create(const std::filesystem::path& path, bool legacy, AppCtx& ctx);
    // The same, the kind told by the file's name.
    static DocTranslatePanel create(const std::filesystem::path& path, AppCtx& ctx);

    // The side panel; false once its close button was clicked.
    bool ui(AppCtx& ctx, bool unsaved);
    // The full page; the header action of this frame.
    PageAction page_ui(AppCtx& ctx);
    void body(AppCtx& ctx);
    // Takes finished job results; every `ui` and `page_ui` starts with it.
    void poll(AppCtx& ctx);
    // Starts a translation of the current selection.
    void start(AppCtx& ctx);
    // The run button's rule: something chosen, and a conversion or a target language.
    bool can_run() const;

    std::optional<JobHandle<PreparedDocument>> prepare_job;
    LanguageList languages;
    std::optional<JobHandle<DocTranslateResult>> translate_job;
    std::filesystem::path path;
    bool legacy = false;
    std::string filter;
    std::string source = "auto";
    std::string target;
    std::string source_combo_text, target_combo_text;
    std::optional<std::filesystem::path> prepared;
    std::optional<Extraction> extraction;
    std::optional<DocTranslateResult> result;
    std::unordered_set<SegmentId> selection;
    std::optional<translate::Transliteration> mode;

private:
    void mode_row(AppCtx& ctx);
    void language_row(AppCtx& ctx);
    void selection_row(AppCtx& ctx);
    void footer(AppCtx& ctx);
    void result_card(AppCtx& ctx);
    void tree(AppCtx& ctx);
};

// The file to translate and its segments: a legacy file is converted into a folder of its
// own under `import_folder` (no office suite: ToolMissing "LibreOffice").
Result<PreparedDocument> prepare(const std::filesystem::path& path, const std::optional<std::filesystem::path>& soffice,
                                 const std::filesystem::path& import_folder, const JobContext& context);
// The same, `legacy` told by the opener instead of the file's name.
Result<PreparedDocument> prepare(const std::filesystem::path& path, bool legacy,
                                 const std::optional<std::filesystem::path>& soffice,
                                 const std::filesystem::path& import_folder, const JobContext& context);

// "12 slides", "1 part", "3 sheets".
std::string unit_count(const I18n& i18n, DocFormat format, std::uint64_t count);
// "Header 2", "Sheet «Data»"...
std::string section_label(const I18n& i18n, const doc_translate::locate::Section& section);
// "Translating slide 3 of 12"; none below one unit or for a download.
std::optional<std::string> unit_progress(const I18n& i18n, DocFormat format, const Progress& progress);
// The words joined by single spaces, cut to 90 characters with an ellipsis.
std::string preview(std::string_view text);
// The output suffix: the target code, or the table code of the script converted to.
std::string output_suffix(const std::optional<translate::Transliteration>& mode, std::string_view target);

// The group's segments that pass the query (trimmed, lower-cased; empty shows all).
std::vector<const doc_translate::DocSegment*> visible_segments(const Extraction& extraction,
                                                               const doc_translate::SegmentGroup& group,
                                                               std::string_view query);
// Checked when every visible segment is chosen (and there is one).
bool group_checked(const std::unordered_set<SegmentId>& selection,
                   const std::vector<const doc_translate::DocSegment*>& visible);
// Adds or removes exactly the visible segments.
void set_group(std::unordered_set<SegmentId>& selection, const std::vector<const doc_translate::DocSegment*>& visible,
               bool checked);

}  // namespace ovisto::desktop::widgets
