// The editable result of the recognition screen: one text per page of the opened file,
// filled as the PDF's own text layers are read and as recognised pages arrive. Each page
// keeps three texts (on screen, as it arrived, as last saved), from which the "edited"
// mark and the unsaved-changes test follow; a script conversion can be undone once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ocr/words.hpp"

namespace ovisto::desktop::screens::ocr {

namespace core_ocr = ::ovisto::ocr;

// Where a page's text came from: the PDF page's own text layer (no word boxes), or a
// recognised page with its words.
struct Source {
    enum class Kind : std::uint8_t { TextLayer, Ocr };
    Kind kind = Kind::TextLayer;
    std::unique_ptr<core_ocr::OcrPage> page;  // Ocr only

    static Source text_layer() { return {Kind::TextLayer, nullptr}; }
    static Source recognized(core_ocr::OcrPage page) {
        return {Kind::Ocr, std::make_unique<core_ocr::OcrPage>(std::move(page))};
    }
};

enum class PageState : std::uint8_t { NotRecognized = 0, Queued = 1, Done = 2 };

struct DocumentPage {
    std::optional<Source> source;
    std::string text;        // on screen, edited in place
    std::string recognized;  // as it arrived, cleaned
    std::string saved;       // as of the last successful save
    PageState state = PageState::NotRecognized;

    // A copy of the recognised page as it arrived (edits are not in it); none for a text
    // layer or a page without text.
    std::optional<core_ocr::OcrPage> layer() const;
    bool from_text_layer() const { return source && source->kind == Source::Kind::TextLayer; }
    bool edited() const { return state == PageState::Done && text != recognized; }
    bool unsaved() const { return text != saved; }
};

class OcrDocument {
public:
    OcrDocument() = default;
    explicit OcrDocument(std::size_t page_count);

    // Puts a page's arrived text in place: cleaned, as current, arrived and saved text; the
    // page is done and the undo snapshot goes. An index past the end changes nothing.
    void fill(std::size_t index, std::string_view text, Source source);
    // `fill` from a recognition result (its text uncleaned inside the kept page).
    void receive(std::size_t index, core_ocr::OcrPage page);
    // Every page's current text at once, the old ones kept for one undo; a list of another
    // length changes nothing.
    void replace_texts(std::vector<std::string> texts);
    // Restores the snapshot; false when there was none.
    bool undo();
    bool can_undo() const { return undo_snapshot.has_value(); }
    std::vector<std::string> texts() const;
    // Pages trimmed, empty ones skipped, joined by a blank line.
    std::string full_text() const;

    // Some page's text differs from its saved text.
    bool has_unsaved_changes() const;
    // Every page's saved text becomes its current text.
    void mark_all_saved();
    // Pages that have a text source.
    std::size_t with_source() const;
    // Some page holds text after trimming.
    bool has_text() const;

    std::vector<DocumentPage> pages;
    std::optional<std::vector<std::string>> undo_snapshot;
};

// Form feeds removed everywhere, trailing Unicode white space removed.
std::string clean_text(std::string_view text);
// Unicode white space removed at both ends.
std::string_view trim_space(std::string_view text);

}  // namespace ovisto::desktop::screens::ocr
