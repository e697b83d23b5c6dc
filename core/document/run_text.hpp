// The text of a run, which knows its length in characters.
#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/document/chars.hpp"

namespace ovisto::document {

// UTF-8 text plus its character count (the number of bytes that start a character),
// kept right by every change. Positions are character offsets, and the editor turns a
// position into a paragraph and offset on every keystroke: with the counts at hand
// that walk reads one number per run instead of the whole document's text.
// Reading is as a std::string (`str`, or the implicit conversions).
class RunText {
public:
    RunText() = default;
    RunText(std::string text) : text_(std::move(text)), chars_(chars::count(text_)) {}
    RunText(std::string_view text) : RunText(std::string(text)) {}
    RunText(const char* text) : RunText(std::string(text)) {}

    RunText& operator=(std::string text) {
        text_ = std::move(text);
        chars_ = chars::count(text_);
        return *this;
    }
    RunText& operator=(std::string_view text) { return *this = std::string(text); }
    RunText& operator=(const char* text) { return *this = std::string(text); }

    RunText& operator+=(std::string_view more) {
        text_ += more;
        chars_ += chars::count(more);
        return *this;
    }
    RunText& operator+=(const RunText& more) {
        text_ += more.text_;
        chars_ += more.chars_;
        return *this;
    }
    RunText& operator+=(const std::string& more) { return *this += std::string_view(more); }
    RunText& operator+=(const char* more) { return *this += std::string_view(more); }
    RunText& operator+=(char byte) {
        text_.push_back(byte);
        chars_ += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        return *this;
    }
    RunText& append(std::string_view more) { return *this += more; }
    // Inserts bytes at a byte offset.
    RunText& insert(std::size_t at, std::string_view more) {
        text_.insert(at, more);
        chars_ += chars::count(more);
        return *this;
    }
    // Keeps the first `bytes` bytes.
    void truncate(std::size_t bytes) {
        if (bytes >= text_.size()) return;
        chars_ -= chars::count(std::string_view(text_).substr(bytes));
        text_.resize(bytes);
    }
    void clear() {
        text_.clear();
        chars_ = 0;
    }
    // Moves the string out, leaving the text empty.
    std::string release() {
        chars_ = 0;
        return std::move(text_);
    }

    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }
    operator std::string_view() const { return text_; }
    std::string_view view() const { return text_; }
    const char* data() const { return text_.data(); }
    const char* c_str() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }  // bytes
    bool empty() const { return text_.empty(); }
    std::size_t char_len() const { return chars_; }
    std::size_t find(std::string_view what, std::size_t from = 0) const { return text_.find(what, from); }
    std::string substr(std::size_t at, std::size_t bytes = std::string::npos) const {
        return text_.substr(at, bytes);
    }
    bool starts_with(std::string_view prefix) const { return text_.starts_with(prefix); }
    bool ends_with(std::string_view suffix) const { return text_.ends_with(suffix); }

    friend bool operator==(const RunText& a, const RunText& b) { return a.text_ == b.text_; }
    friend bool operator==(const RunText& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const RunText& a, const char* b) { return a.text_ == b; }
    friend bool operator==(const RunText& a, const std::string& b) { return a.text_ == b; }
    friend auto operator<=>(const RunText& a, const RunText& b) { return a.text_ <=> b.text_; }

private:
    std::string text_;
    std::size_t chars_ = 0;
};

std::ostream& operator<<(std::ostream& out, const RunText& text);

}  // namespace ovisto::document
