/*
 * Gathers text counts in one pass over UTF-8, finds the word around a character position, and
 * walks the text runs of a body for reading or rewriting. Reading and rewriting visit blocks,
 * paragraphs and runs in the same order, so strings taken out can be changed and put back by index
 * as long as the blocks keep their structure in between. The pointers returned here refer into the
 * caller's blocks and own nothing.
 */
#include "core/document/edit_stats.hpp"

#include <algorithm>

namespace ovisto::document::edit {

TextStats stats(std::string_view text) {
    TextStats s;
    bool word_has_alnum = false;
    bool line_has_content = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t len = 1;
        char32_t c = chars::decode(text, at, &len);
        at += len;
        bool space = chars::is_white_space(c);
        bool object = c == chars::kObjectChar;
        if (c != U'\n' && !object) ++s.chars;
        if (!space && !object) {
            ++s.chars_no_spaces;
            line_has_content = true;
        }
        // A word is counted when white space ends it, and only if it held a letter or digit: "a -
        // b" gives 2.
        if (space) {
            if (word_has_alnum) ++s.words;
            word_has_alnum = false;
        } else if (chars::is_alphanumeric(c)) {
            word_has_alnum = true;
        }
        if (c == U'\n') {
            if (line_has_content) ++s.paragraphs;
            line_has_content = false;
        }
    }
    // The end of the text closes the last word and line; without this, "one" would count no word
    // and no paragraph.
    if (word_has_alnum) ++s.words;
    if (line_has_content) ++s.paragraphs;
    return s;
}

Range word_at(std::string_view text, std::size_t position) {
    std::u32string cs = chars::to_u32(text);
    std::size_t n = cs.size();
    // A position past the end is clamped, so it selects a word that ends the text.
    std::size_t i = std::min(position, n);
    std::size_t start = i;
    while (start > 0 && chars::is_word_char(cs[start - 1])) --start;
    std::size_t end = i;
    while (end < n && chars::is_word_char(cs[end])) ++end;
    return {start, end};
}

std::vector<Paragraph*> paragraphs_mut(std::vector<Block>& blocks) {
    std::vector<Paragraph*> out;
    for (auto& block : blocks) {
        auto ps = Document::block_paragraphs(block);
        out.insert(out.end(), ps.begin(), ps.end());
    }
    return out;
}

std::vector<Run*> text_runs_mut(std::vector<Block>& blocks) {
    std::vector<Run*> out;
    for (Paragraph* p : paragraphs_mut(blocks))
        for (auto& run : p->runs)
            if (run.is_text_run()) out.push_back(&run);
    return out;
}

std::vector<std::string> run_texts(std::span<const Block> blocks) {
    std::vector<std::string> out;
    for (const auto& block : blocks)
        for (const Paragraph* p : Document::block_paragraphs(block))
            for (const auto& run : p->runs)
                if (run.is_text_run()) out.push_back(run.text);
    return out;
}

void set_run_texts(std::vector<Block>& blocks, std::span<const std::string> texts) {
    auto runs = text_runs_mut(blocks);
    // The shorter side sets the bound, so neither index runs past its end.
    std::size_t n = std::min(runs.size(), texts.size());
    for (std::size_t i = 0; i < n; ++i) runs[i]->text = texts[i];
}

}  // namespace ovisto::document::edit
