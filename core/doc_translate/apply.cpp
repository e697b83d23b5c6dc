/*
 * Writes translations back into a document package. Paragraphs are restored part by part, and the
 * new part texts collect in one map keyed by entry name. Sheet renames then work on that map, so
 * they build on XML that is already translated, and a single package rewrite at the end takes the
 * map as a whole. An error returned along the way leaves no output, and the report is filled in
 * once the rewrite has succeeded.
 */
#include "core/doc_translate/apply.hpp"

#include "core/doc_translate/sheets.hpp"

namespace ovisto::doc_translate {

Result<std::pair<std::string, TranslationReport>> apply(const std::string& bytes, DocFormat format,
                                                        const Translations& translations,
                                                        format::SheetReaders readers) {
    auto package = package::Package::open(bytes);
    if (!package) return Unexpected(package.error());
    auto analysis = analyze(*package, format, readers);
    if (!analysis) return Unexpected(analysis.error());
    return apply(*package, *analysis, translations);
}

Result<std::pair<std::string, TranslationReport>> apply(package::Package& package, const Analysis& analysis,
                                                        const Translations& translations) {
    package::Replacements replaced;
    std::uint64_t restored = 0, simplified = 0;
    for (const auto& part : analysis.parts) {
        if (part.paragraphs.empty() || translations.empty()) continue;
        std::vector<markup::Edit> edits;
        // Per edit, the paragraph it came from; per paragraph, whether it is simplified.
        std::vector<std::size_t> owner;
        std::vector<bool> paragraph_simplified;
        for (const auto& [id, paragraph] : part.paragraphs) {
            auto found = translations.find(id);
            if (found == translations.end()) continue;
            auto [more, was_simplified] = paragraph.restore(found->second, part.xml, part.space_preserve);
            // The owner index is the count before this paragraph is pushed, so this line has to
            // come first. A first paragraph with 2 edits and a second with 3 give the owners 0, 0,
            // 1, 1, 1.
            owner.insert(owner.end(), more.size(), paragraph_simplified.size());
            paragraph_simplified.push_back(was_simplified);
            edits.insert(edits.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            ++restored;
        }
        // An edit the splice has to leave out loses text of its paragraph: that paragraph
        // counts as simplified too.
        for (std::size_t i : markup::overlapped(edits)) paragraph_simplified[owner[i]] = true;
        for (bool s : paragraph_simplified)
            if (s) ++simplified;
        if (!edits.empty()) replaced[part.path] = markup::splice(part.xml, std::move(edits));
    }

    auto decided = sheets::decide(analysis.sheet_names, translations);
    if (!decided.renames.empty()) {
        for (const auto& name : sheets::affected_parts(package.names())) {
            std::string current;
            // A part translated above is taken from the map: reading it from the package would
            // bring back the source text and drop its translations.
            if (auto it = replaced.find(name); it != replaced.end()) {
                current = it->second;
            } else {
                auto read = package.read(name);
                if (!read) return Unexpected(read.error());
                if (!*read) continue;
                current = std::move(**read);
            }
            auto rewritten = sheets::rewrite(current, decided.renames);
            if (!rewritten) return Unexpected(rewritten.error());
            // Without a value the entry keeps what it had: its earlier replacement, or the
            // source's own bytes.
            if (*rewritten) replaced[name] = std::move(**rewritten);
        }
    }

    bool is_signed = false;
    for (const auto& name : package.names()) is_signed = is_signed || is_signature_entry(name);

    auto written = package.rewrite(replaced);
    if (!written) return Unexpected(written.error());
    TranslationReport report;
    report.translated = restored + decided.translated;
    report.simplified = simplified;
    // Ids that matched nothing land here: 10 translations with 6 paragraphs restored and 1 sheet
    // name taken leave 3 skipped.
    report.skipped = translations.size() - report.translated;
    report.signature_invalidated = is_signed && !replaced.empty();
    return std::pair{std::move(*written), report};
}

}  // namespace ovisto::doc_translate
