// A slide part read a piece at a time and cut at the element children of its shape tree, so
// that the save check reads a written slide of many shapes without holding its markup whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovisto::presentation {

// Fed a slide part in pieces, hands over each element child of its shape tree (the first
// "spTree" of the root's first "cSld", as shape_tree finds it) as soon as the child's last byte
// has come, and keeps the rest: the part less those children and the blanks between them.
// It follows the markup (tags and their quoted values, comments, CDATA sections, instructions)
// only as far as finding where each child ends takes; it judges nothing. The rest and each
// child, read by the XML reader, are the part's judgement: together they are the part.
class ShapeTreeCutter {
public:
    // Given each child's markup, where it starts in the part, and the blanks before it (from
    // the tree's start tag or the child before).
    using Child = std::function<void(std::string_view markup, std::size_t at, std::string_view blanks)>;
    explicit ShapeTreeCutter(Child child) : child_(std::move(child)) {}

    void feed(std::string_view bytes);

    struct Rest {
        std::string markup;
        // Where the children stood in it: just past the shape tree's start tag.
        std::size_t at = 0;
        // The blanks after the last child, before the tree's end tag.
        std::string blanks;
    };
    // After the last piece. None when the part is not cut so: no shape tree with a start tag,
    // anything but blanks between its children (text, a comment, an instruction), a document
    // type, or the part ending inside the tree.
    std::optional<Rest> finish() &&;
    bool gave_up() const { return where_ == Where::given_up; }

private:
    enum class Where : unsigned char { head, tree, child, tail, given_up };
    void head();
    // `own`, when given, holds `bytes` and may be taken.
    void cut(std::string_view bytes, std::string* own);

    Child child_;
    Where where_ = Where::head;
    // Bytes fed so far, and where in the part the bytes being cut start.
    std::size_t fed_ = 0, base_ = 0;
    // The blanks since the last child (or the tree's start tag).
    std::string blanks_;
    std::string rest_;
    std::size_t at_ = 0;  // the children's place in rest_
    // The unfinished child carried over to the next piece.
    std::string carry_;
    // The markup scanned so far: the position of the next token (in rest_ before the tree, in
    // the child after), how far an unfinished token was looked through and the quote open there.
    std::size_t scan_ = 0;
    std::size_t seen_ = 0;
    char quote_ = 0;
    std::size_t depth_ = 0;
    // Before the tree: whether the root's first "cSld" is open, and whether it was seen.
    bool in_slide_ = false, slide_seen_ = false;
};

}  // namespace ovisto::presentation
