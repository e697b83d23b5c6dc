// The document translator's one door to text translation: a segment translator turns a list
// of tagged segment texts into translated ones. Over the translation client it either sends
// the tagged texts to the engine (which keeps the tags) or, between two script tables,
// converts only the text between the tags and puts the tags back in canonical form.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/translate/translate.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::doc_translate::engine {

class SegmentTranslator {
public:
    virtual ~SegmentTranslator() = default;
    // One text per input text, in order (the count is checked by the caller).
    virtual Result<std::vector<std::string>> translate(const std::vector<std::string>& texts,
                                                       const JobContext& context) const = 0;
};

class ClientTranslator final : public SegmentTranslator {
public:
    // Between two languages.
    static ClientTranslator translation(const translate::TranslateClient& client, std::string from, std::string to);
    // Between the two scripts of one language, the setting's source script first.
    static ClientTranslator transliteration(const translate::TranslateClient& client,
                                            const translate::Transliteration& setting);

    Result<std::vector<std::string>> translate(const std::vector<std::string>& texts,
                                               const JobContext& context) const override;
    // The conversion path: every text piece of every text in one batch, tags kept out.
    Result<std::vector<std::string>> convert_outside_tags(const std::vector<std::string>& texts,
                                                          const JobContext& context) const;

    std::string from;
    std::string to;

private:
    ClientTranslator(const translate::TranslateClient& client, std::string f, std::string t)
        : from(std::move(f)), to(std::move(t)), client_(&client) {}
    const translate::TranslateClient* client_;
};

}  // namespace ovisto::doc_translate::engine
