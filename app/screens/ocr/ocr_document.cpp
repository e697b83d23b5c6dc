/*
 * Keeps the text of each page in step with where it came from, and cleans UTF-8 text by whole code
 * points. Arriving text goes through `fill`, directly or by way of `receive`, which sets the
 * on-screen, arrived and saved texts to the same cleaned string. `replace_texts` and `undo` change
 * only the on-screen text, so the edited and unsaved tests follow from comparing strings. Trimming
 * for output happens on reading and leaves the stored pages as they are.
 */
#include "app/screens/ocr/ocr_document.hpp"

#include <algorithm>

namespace ovisto::desktop::screens::ocr {

namespace {

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length; a broken sequence counts as one byte
// that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The high bits of the lead byte give the length: 0xC2 is 110xxxxx, so n is 2. A stray
    // continuation byte matches no pattern and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
    if (n == 1) return {b, 1};
    char32_t c = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto t = static_cast<unsigned char>(s[at + i]);
        if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, n};
}

// Where the trailing white space of `s` begins.
std::size_t trailing_start(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Steps back over continuation bytes to a possible lead byte. For "a" followed by C2 A0,
        // end is 3 and start goes from 2 to 1; the pair decodes to 0xA0, so end becomes 1.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        auto [c, n] = decode_at(s, start);
        // A sequence that does not end exactly at `end` is broken, so it counts as text and stops
        // the trimming.
        if (start + n != end || !white_space(c)) break;
        end = start;
    }
    return end;
}

std::size_t leading_end(std::string_view s) {
    std::size_t at = 0;
    while (at < s.size()) {
        auto [c, n] = decode_at(s, at);
        if (!white_space(c)) break;
        at += n;
    }
    return at;
}

}  // namespace

std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\f') out += c;
    out.resize(trailing_start(out));
    return out;
}

std::string_view trim_space(std::string_view text) {
    text.remove_prefix(leading_end(text));
    text = text.substr(0, trailing_start(text));
    return text;
}

std::optional<core_ocr::OcrPage> DocumentPage::layer() const {
    if (!source || source->kind != Source::Kind::Ocr || !source->page) return std::nullopt;
    return *source->page;
}

OcrDocument::OcrDocument(std::size_t page_count) : pages(page_count) {}

void OcrDocument::fill(std::size_t index, std::string_view text, Source source) {
    if (index >= pages.size()) return;
    DocumentPage& page = pages[index];
    page.text = clean_text(text);
    page.recognized = page.text;
    page.saved = page.text;
    page.source = std::move(source);
    page.state = PageState::Done;
    // The snapshot predates this text; undoing to it would overwrite the page that has just
    // arrived.
    undo_snapshot.reset();
}

void OcrDocument::receive(std::size_t index, core_ocr::OcrPage page) {
    // Copied out first, because the page itself is moved into the source in the next call.
    const std::string text = page.text;
    fill(index, text, Source::recognized(std::move(page)));
}

void OcrDocument::replace_texts(std::vector<std::string> texts) {
    if (texts.size() != pages.size()) return;
    // Taken before the loop overwrites the texts. The arrived and saved texts stay, so converted
    // pages can count as edited and unsaved.
    undo_snapshot = this->texts();
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].text = std::move(texts[i]);
}

bool OcrDocument::undo() {
    std::optional<std::vector<std::string>> snapshot = std::move(undo_snapshot);
    // Moving from an optional leaves it engaged, so without this reset `can_undo` would stay true.
    undo_snapshot.reset();
    if (!snapshot) return false;
    const std::size_t n = std::min(snapshot->size(), pages.size());
    for (std::size_t i = 0; i < n; ++i) pages[i].text = std::move((*snapshot)[i]);
    return true;
}

std::vector<std::string> OcrDocument::texts() const {
    std::vector<std::string> out;
    out.reserve(pages.size());
    for (const DocumentPage& p : pages) out.push_back(p.text);
    return out;
}

std::string OcrDocument::full_text() const {
    std::string out;
    for (const DocumentPage& p : pages) {
        const std::string_view t = trim_space(p.text);
        if (t.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += t;
    }
    return out;
}

bool OcrDocument::has_unsaved_changes() const {
    return std::any_of(pages.begin(), pages.end(), [](const DocumentPage& p) { return p.unsaved(); });
}

void OcrDocument::mark_all_saved() {
    for (DocumentPage& p : pages) p.saved = p.text;
}

std::size_t OcrDocument::with_source() const {
    return std::size_t(std::count_if(pages.begin(), pages.end(), [](const DocumentPage& p) { return p.source.has_value(); }));
}

bool OcrDocument::has_text() const {
    return std::any_of(pages.begin(), pages.end(), [](const DocumentPage& p) { return !trim_space(p.text).empty(); });
}

}  // namespace ovisto::desktop::screens::ocr
