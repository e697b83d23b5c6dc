// core/document/html: HTML over the document model: tokenizer, inline CSS, reader and writer.
// HTML pages over the document model: the reader's pieces that the Markdown and RTF readers
// share (note labels, revised text, image data URIs) and the writer's data URIs. `read` and
// `write` themselves are declared in formats.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/html/css.hpp"
#include "core/document/html/html_tokenizer.hpp"
#include "core/document/model.hpp"

namespace ovisto::document::html {

// Footnote labels met while reading. Note-reference runs carry the label id until
// `resolve` turns it into the index of the note.
class NoteLabels {
public:
    // The id of a label, added on first use.
    std::size_t id(std::string_view label);
    // Starts the definition of a label; the paragraphs read next go to it.
    void define(std::string_view label);
    // The paragraph list of the definition being read, none before the first.
    std::vector<Paragraph>* current();
    // The notes in the order of their first definition, then the labels referenced but never
    // defined (as empty notes); every note-reference run in `blocks` and in the notes is renumbered.
    std::vector<Note> resolve(std::vector<Block>& blocks) &&;

private:
    std::vector<std::string> labels_;
    std::vector<std::pair<std::size_t, std::vector<Paragraph>>> definitions_;
};

// Appends text in a style and revision, extending the last run when it is plain text of the
// same style and revision.
void push_revised(std::vector<Run>& runs, std::string_view text, const RunStyle& style,
                  const std::optional<Revision>& revision);

// A Base64 image data URI: the bytes and the format ("png", "jpeg"...). None for anything
// else, for broken Base64, and for data past the size a package entry may have.
std::optional<std::pair<std::string, std::string>> parse_data_uri(std::string_view text);
// The image as a Base64 data URI.
std::string data_uri(const Image& image);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// None unless padded, canonical and of the standard alphabet.
std::optional<std::string> base64_decode(std::string_view text);

// The style attribute (with its leading space) for a paragraph's properties; empty for none.
std::string paragraph_css(const ParagraphStyle& style);

}  // namespace ovisto::document::html
