// The viewer's side-by-side panel: the current page's own text (or its recognised text)
// and its translation. Reading, recognition and translation run as jobs; every page text
// and every finished translation is kept per page and language pair for the open
// document, so returning to a page starts nothing new. A page's translation starts by
// itself once the page has been the current one for 600 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/widgets/ocr_start.hpp"
#include "app/context/context.hpp"
#include "app/widgets/lang_picker.hpp"
#include "core/jobs/jobs.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::desktop::viewer {

// How long a page must stay the current one before its translation starts.
inline constexpr std::chrono::milliseconds kSettleDelay{600};

// One translation: a page of the open document and a language pair (source maybe "auto").
struct TranslationKey {
    std::string source;
    std::string target;
    std::uint64_t page = 0;

    static TranslationKey make(std::uint64_t page, std::string_view source, std::string_view target) {
        return {std::string(source), std::string(target), page};
    }
    bool operator==(const TranslationKey&) const = default;
};

struct TranslationKeyHash {
    std::size_t operator()(const TranslationKey& key) const;
};

// Finished translations of the open document; nothing is evicted.
struct TranslationCache {
    std::unordered_map<TranslationKey, std::string, TranslationKeyHash> entries;

    std::optional<std::string_view> get(const TranslationKey& key) const;
    // Replaces a text stored earlier under an equal key.
    void insert(TranslationKey key, std::string text);
};

class TranslatePanel {
public:
    using Clock = std::chrono::steady_clock;
    using PageText = std::shared_ptr<const std::string>;

    // One frame inside the side panel's window; false only in the frame the close button
    // was pressed. Never waits: it polls the panel's jobs and starts new ones.
    bool ui(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page, const std::filesystem::path& path);
    // Another document was opened: every page is unread again and nothing is cached.
    // Running jobs end unseen.
    void forget_document();

    // --- pieces of a frame
    void read_page(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page);
    void recognize_page(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page);
    // The recognition offer for a page whose text cannot be translated.
    void needs_language(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page,
                        const std::filesystem::path& path, std::string_view message_key);
    // The language step under the offer; its start confirms the choice and recognises the page.
    void offer_step(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page);
    // Starts the translation job for `key`, dropping the handle of a running one.
    void translate(AppCtx& app, TranslationKey key, const PageText& text);
    // Whether `page` has been the one at the automatic start for the settle delay.
    bool settled(std::uint64_t page);
    void language_row(AppCtx& app, const std::vector<widgets::Language>& list);
    // The polls of the two jobs (step one of a frame).
    void poll_jobs(AppCtx& app);

    widgets::LanguageList languages;
    // The recognition language step, shown while no choice was confirmed in this run.
    screens::ocr_start::LanguageStep step;
    std::optional<std::pair<std::uint64_t, JobHandle<std::string>>> text_job;
    std::optional<std::pair<TranslationKey, JobHandle<std::string>>> translate_job;
    std::string target;
    std::string target_combo_text;
    std::string source;
    std::string source_combo_text;
    std::optional<std::pair<std::uint64_t, JobError>> error;
    std::optional<std::pair<std::uint64_t, Clock::time_point>> settle;
    std::unordered_map<std::uint64_t, PageText> texts;
    std::unordered_set<TranslationKey, TranslationKeyHash> failed;
    TranslationCache cache;
    std::unordered_set<std::uint64_t> recognized;
    // Without internet every page would fail alike: the toast is shown once until a page
    // translates again (each page still shows its own failure).
    bool offline_told = false;

    // The monotonic clock the settle delay reads; tests move it by hand.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// What the panel's body shows for the current page: the first case that applies.
enum class PageView : std::uint8_t { Error, Loading, NoTextLayer, Garbled, Translation };
PageView page_view(const TranslatePanel& panel, std::uint64_t page);

}  // namespace ovisto::desktop::viewer
