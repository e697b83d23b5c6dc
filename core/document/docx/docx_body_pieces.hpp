// The body's children as a read found them, for a save over the same source: each stretch of
// the main part's markup that made a stretch of blocks, with a fingerprint of those blocks as
// read. A save copies the markup of a stretch whose blocks still have that fingerprint instead
// of writing them anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/document/model.hpp"

namespace ovisto::document::docx {

struct BodyPiece {
    std::size_t begin = 0;  // the bytes of the main part it spans
    std::size_t end = 0;
    std::size_t first = 0;  // the blocks it made, [first, last)
    std::size_t last = 0;
    std::uint64_t fingerprint = 0;
    // Its first list item's numbering id in BodyPieces::list_ids.
    std::size_t lists = 0;
    // What it made is something a save may copy: paragraphs and tables of text, pictures and
    // kept objects, and page breaks, without notes, fields, comments or tracked changes, whose
    // markup is all elements the reading looked at.
    bool copyable = false;
};

struct BodyPieces {
    std::shared_ptr<const std::string> main;  // the main part's bytes
    std::vector<BodyPiece> pieces;
    std::size_t blocks = 0;  // all the body's blocks
    // The numbering id each list item of the body was read with, in order (a table's by its
    // cells), which its markup may leave to the list flow.
    std::vector<std::string> list_ids;
};

// A fingerprint of the blocks, the pictures they show taken by their buffer, size and markup:
// equal blocks give equal fingerprints, and a change to anything a save writes of them another
// one all but certainly.
std::uint64_t fingerprint(std::span<const Block> blocks, const std::vector<Image>& images);

// Whether the blocks are of the kinds a save may copy as their source markup.
bool copyable_blocks(std::span<const Block> blocks);

// The list items among the blocks' paragraphs (a table's in its cells).
std::size_t list_items(std::span<const Block> blocks);

// Bodies of this many blocks or more have their pieces looked at on two threads.
inline constexpr std::size_t kPiecesLookedAtInHalves = 1024;

// Calls look(from, to) over the pieces [0, pieces.size()) of a body of `blocks` blocks: a long
// body's in two halves of its blocks, the second on a thread of its own, since walking blocks
// no longer in the cache is most of the time a look takes. `look` must be safe to run on two
// threads over parts that do not meet.
void look_in_halves(std::span<const BodyPiece> pieces, std::size_t blocks,
                    const std::function<void(std::size_t, std::size_t)>& look);

}  // namespace ovisto::document::docx
