// The speller of one language: misspelt ranges of a text, suggestions, user words (kept in
// memory and appended to the language's word file) and words ignored for its lifetime.
// Shared between the spelling centre and the editors; every operation after building may be
// called from several threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/spell/tokens.hpp"

namespace ovisto::spell {

// The canonical name of the encoding an .aff file names on its SET line ("UTF-8" without one
// or for a label the web's encoding table does not know).
std::string aff_encoding(std::string_view aff);

class Speller {
public:
    // Builds from the bytes of an .aff and a .dic file, both decoded in the .aff's encoding.
    // Config "invalid {code} dictionary: ..." when the pair does not form a dictionary.
    static Result<Speller> from_bytes(std::string code, Apostrophes rule, std::string_view aff,
                                      std::string_view dic);

    // Adds the words of a user word file (missing: none) and records the path; Io when the
    // file exists but cannot be read as UTF-8.
    Result<Speller> with_user_words(const std::filesystem::path& path) &&;

    Speller(Speller&&) noexcept;
    Speller& operator=(Speller&&) noexcept;
    ~Speller();

    const std::string& code() const { return code_; }
    Apostrophes apostrophes() const { return apostrophes_; }
    const std::optional<std::filesystem::path>& user_words() const { return user_words_; }

    // [start, end) in scalar values of `text` for each unknown word, in text order.
    std::vector<std::pair<std::size_t, std::size_t>> misspelled(std::string_view text) const;
    // At most 8 corrections in the checker's order.
    std::vector<std::string> suggest(std::string_view word) const;
    // Adds to the dictionary, then appends to the user word file when there is one.
    Status add_to_user(std::string_view word) const;
    // Accepted until the speller goes; never written anywhere.
    void ignore(std::string_view word) const;
    // Whether the dictionary accepts the word or it is ignored (exact text).
    bool is_known(std::string_view word) const;

private:
    struct Impl;
    Speller(std::string code, Apostrophes rule, std::unique_ptr<Impl> impl);

    std::string code_;
    std::optional<std::filesystem::path> user_words_;
    Apostrophes apostrophes_ = Apostrophes::Plain;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovisto::spell
