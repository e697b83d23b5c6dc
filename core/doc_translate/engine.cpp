/*
 * Turns tagged segment texts into translated ones through a translation client, which must outlive
 * the translator because just a pointer to it is kept. The language pair picks the path at the
 * time of the call: a pair with script conversion steps goes through convert_outside_tags, and
 * other pairs hand the tagged texts to the client as they are.
 */
#include "core/doc_translate/engine.hpp"

#include "core/doc_translate/tags.hpp"

namespace ovisto::doc_translate::engine {

ClientTranslator ClientTranslator::translation(const translate::TranslateClient& client, std::string from,
                                               std::string to) {
    return ClientTranslator(client, std::move(from), std::move(to));
}

ClientTranslator ClientTranslator::transliteration(const translate::TranslateClient& client,
                                                   const translate::Transliteration& setting) {
    auto [from, to] = setting.codes();
    return ClientTranslator(client, std::move(from), std::move(to));
}

Result<std::vector<std::string>> ClientTranslator::translate(const std::vector<std::string>& texts,
                                                             const JobContext& context) const {
    if (transliterate::steps(from, to)) return convert_outside_tags(texts, context);
    return client_->translate_many(texts, from, to, context);
}

Result<std::vector<std::string>> ClientTranslator::convert_outside_tags(const std::vector<std::string>& texts,
                                                                        const JobContext& context) const {
    std::vector<std::vector<tags::Token>> tokens;
    tokens.reserve(texts.size());
    std::vector<std::string> pieces;
    for (const auto& text : texts) {
        tokens.push_back(tags::tokenize(text));
        for (const auto& token : tokens.back()) {
            // Unescaped so that the conversion sees real characters and not entities, whose
            // letters it could change; the result is escaped again when the text is rebuilt.
            if (!token.is_tag) pieces.push_back(tags::unescape(token.text));
        }
    }
    std::vector<std::string> converted;
    // Texts made of tags alone, or an empty list, need no request.
    if (!pieces.empty()) {
        auto result = client_->translate_many(pieces, from, to, context);
        if (!result) return Unexpected(result.error());
        converted = std::move(*result);
    }
    std::vector<std::string> out;
    out.reserve(texts.size());
    // Runs across all texts in the order the pieces were collected: a text with two pieces takes 0
    // and 1, and the next text starts at 2. If fewer pieces come back, the remaining ones are left
    // out instead of being read past the end.
    std::size_t next = 0;
    for (const auto& list : tokens) {
        std::string text;
        for (const auto& token : list) {
            if (token.is_tag) {
                token.tag.display_into(text);
            } else if (next < converted.size()) {
                tags::escape_into(converted[next++], text);
            }
        }
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace ovisto::doc_translate::engine
