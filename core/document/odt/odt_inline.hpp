// The inline content of one OpenDocument paragraph: the run collector, the inline context
// passed down through spans and links, and the text functions the reader and writer share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/odt/odt_styles.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::odt {

// What encloses the content being read: the kept wrapper elements so far (outermost first),
// the current span style, the resolved character properties and the link.
struct Inline {
    std::vector<xml::Element> chain;
    std::optional<std::string> span_style;
    TextProps props;
    std::optional<Symbol> link;

    // The chain a nested element starts from: ours plus an empty styled "text:span" when we
    // are inside a styled span.
    std::vector<xml::Element> enclosing() const;
};

// The runs and markers of one paragraph as they are read.
struct Collector {
    std::vector<Run> runs;
    package::Markers markers;
    std::optional<Revision> revision;
    bool after_space = true;

    // Markers met after some content: their index in `markers.after` and the number of runs
    // before them.
    std::vector<std::pair<std::size_t, std::size_t>> later_markers;

    // Completes the run's style and wrapper chain from the context and appends it.
    void attach(Run run, const Inline& context, const StyleSheet& styles);
    // A marker that more content followed stands inside the text: it becomes an object run
    // there, so that a save puts it back where it was (a reference mark ends where it ended).
    // Those after all content stay with the paragraph's markers.
    void place_later_markers();
};

// A run keeping a whole element: U+FFFC, the element as its own markup.
Run object_run(const xml::Element& element);

// The text a reader sees in an element: notes show their citation, annotations nothing.
std::string visible_text(const xml::Element& element);
void append_visible(const xml::Element& element, std::string& text);
// A comment's text: its paragraphs and lists, joined with line feeds.
std::string annotation_text(const xml::Element& annotation);

// The page field an element stands for and whether it is written in its canonical form.
struct FieldOf {
    std::optional<Field> field;
    bool canonical = false;
};
FieldOf field_of(const xml::Element& element);

// The count of a "text:s" element, clamped to the space-run cap.
std::size_t space_count(const xml::Element& element);

}  // namespace ovisto::document::odt
