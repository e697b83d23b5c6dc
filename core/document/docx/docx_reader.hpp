// The WordprocessingML reader: one record shared by the reading of blocks, paragraphs,
// runs, inline objects, notes, comments, headers and footers while a package is read.
// Whatever the model does not represent travels with the model as kept source markup
// (`Native` of format DOCX), and a property leaves that markup only when the model holds it
// exactly, so that a writer over the same package can put everything back.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/document/docx/docx_body_pieces.hpp"
#include "core/document/docx/docx_numbering.hpp"
#include "core/document/docx/docx_parts.hpp"
#include "core/document/model.hpp"
#include "core/document/package/opc.hpp"
#include "core/document/package/package.hpp"
#include "core/document/page.hpp"
#include "core/document/package/xml.hpp"
#include "core/document/package/xml_view.hpp"
#include "core/base/error.hpp"

namespace ovisto::document::docx {

// The surroundings of a run: heads of the enclosing wrappers (outermost first) and the
// target of the nearest resolved hyperlink.
struct Scope {
    std::vector<xml::Element> wrappers;
    std::optional<Symbol> link;
};

// One item of a paragraph's content.
struct Piece {
    enum class Kind : std::uint8_t { Run, PageBreak };
    Kind kind = Kind::Run;
    Run run;  // for a page break: U+FFFC with the break's markup
};

// A paragraph's properties as read: what the model takes, and the kept rest written out, as
// it is and without the list's numbering.
struct ParagraphProps {
    ParagraphStyle style;
    std::optional<std::string> list_id;
    std::optional<std::string> kept_style;  // the kept "pStyle" value
    bool page_break_before = false;         // by the properties or their style
    bool splittable = true;                 // nothing kept but empty "rPr"
    Inherited inherited;
    std::string markup;                     // empty when nothing is kept
    std::string markup_without_list;
};

// What lies outside the body's flow.
struct Extras {
    Section section;
    std::vector<Note> notes;
    std::vector<Note> endnotes;
    std::vector<Comment> comments;
    bool section_new_page = true;  // the section begins a page
};

class Reader {
public:
    std::vector<Image> images;
    std::optional<opc::Relationships> rels;  // of the part being read; absent for the main part
    ListFlow flow;
    ListLabels labels;
    std::unordered_map<std::string, std::size_t> note_ids;
    std::unordered_map<std::string, std::size_t> endnote_ids;
    std::unordered_map<std::string, std::size_t> comment_ids;
    // The parts pictures name, by the path of the relationships that name them and the id they
    // have there: the relationships of a part are looked through once.
    std::unordered_map<std::string, std::unordered_map<std::string, std::optional<std::string>>> picture_parts;
    // The bytes of each picture part read so far, by its name: a picture shown many times (a
    // logo on every page) is read once and its images share one buffer. Reading an entry again
    // would count nothing more against the package's limits.
    std::unordered_map<std::string, SharedBytes> picture_bytes;
    package::Package& package;
    const Parts& parts;
    // The theme's heading and body typefaces ("+major", "+minor"), empty when it names none.
    std::string major_font, minor_font;
    // The settings give even pages headers and footers of their own.
    bool even_headers = false;

    // Reads the theme's typefaces and whether even pages have their own headers too.
    Reader(package::Package& package, const Parts& parts);

    // Reads one part: its tree, with its relationships loaded and a fresh list flow; none when
    // the package lacks it.
    Result<std::optional<xml::Element>> enter(const std::string& part);

    // The walks below read an element tree or a view tree (`E`: xml::Element or
    // xml::ViewElement) alike.

    // --- blocks
    template <class E>
    Result<std::vector<Block>> blocks(const E& container, bool nested);
    // The body's blocks from its children as a stream hands them over (about `expected` of
    // them).
    Result<std::vector<Block>> blocks(xml::ViewStream& children, std::size_t expected);
    static std::vector<Paragraph> paragraphs(std::vector<Block> blocks);
    template <class E>
    void raw(std::vector<Block>& blocks, const E& element, bool reset_lists);
    void settle_markers(std::vector<Block>& blocks, std::vector<xml::Element>& markers, bool reset_lists);

    // --- paragraph content
    // `scope` gains each wrapper while its content is read and is as it was on return.
    template <class E>
    Status inline_content(const E& container, Scope& scope, std::vector<Piece>& pieces, package::Markers& markers);
    // The content of one "w:r".
    template <class E>
    Status run(const E& run_element, const Scope& scope, std::vector<Piece>& pieces);
    // The style `source` (a "w:rPr", or none) gives, and in `rpr` a copy of it without what
    // the style holds (none without a source).
    template <class E>
    RunStyle run_style(const E* source, std::optional<xml::Element>& rpr, std::optional<Symbol> link) const;
    template <class E>
    Run field_run(Field kind, xml::Element field, const E* run, const Scope& scope) const;
    // The bytes and part name of the picture a "blip" or VML "imagedata" names; none when its
    // relationship or part is missing.
    template <class E>
    Result<std::optional<std::pair<SharedBytes, std::string>>> picture_data(const E& blip);
    // A header's or footer's kept table (one object run): the pictures inside it, read into
    // the document's images and named as the run's shown pictures.
    Status show_kept_pictures(std::vector<Paragraph>& paragraphs);
    bool claim(std::optional<xml::Element>& rpr, const Preset& preset) const;
    std::optional<Native> chain_native(const Scope& scope, std::optional<xml::Element>& rpr, bool note_reference) const;

    // --- outside the body
    Result<Extras> extras(const xml::Element* section_properties);
    // A section's page settings, headers and footers, read from their parts; what it leaves out
    // of its headers and footers comes from `previous`, as Word links them.
    Result<Section> section(const xml::Element& section_properties, const Section* previous);
    // The sections ended by paragraphs so far, for drawing.
    std::vector<BodySection> sections;
    // Set while the main part's body is read from a view over `body_bytes`: the stretches of
    // its children that made each stretch of blocks, fingerprints left to the caller.
    std::vector<BodyPiece>* body_pieces = nullptr;
    std::string_view body_bytes;
    // Set with them: the numbering id of each list item read in the body, in order.
    std::vector<std::string>* body_lists = nullptr;
    // The bookmarks and page references of the paragraph being read.
    std::vector<std::string> bookmarks;
    std::vector<Inherited::PageRef> page_refs;

private:
    // Where the body's child goes among the pieces, `blocks` made before it; `may_start`: the
    // blocks before it are all made.
    void note_piece(const xml::ViewElement& child, std::size_t blocks, bool may_start);
    bool piece_section_ = false;

    template <class E, class Children>
    Result<std::vector<Block>> blocks_of(Children&& children, std::size_t expected, bool nested);

    // By the properties' bytes (none: empty); transparent, so a lookup copies no key.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // The last few keys found in one of the maps below, compared before the map is hashed:
    // neighbouring paragraphs and runs mostly share their properties' bytes. A key views the
    // map's own, which stays where it is as the map grows.
    template <class T, std::size_t N>
    class Recent {
    public:
        const T* find(std::string_view key) const {
            for (std::size_t i = 0; i < N; ++i) {
                if (values_[i] && keys_[i] == key) return values_[i];
            }
            return nullptr;
        }
        void put(std::string_view key, const T* value) {
            for (std::size_t i = N - 1; i > 0; --i) {
                keys_[i] = keys_[i - 1];
                values_[i] = values_[i - 1];
            }
            keys_[0] = key;
            values_[0] = value;
        }

    private:
        std::array<std::string_view, N> keys_{};
        std::array<const T*, N> values_{};
    };
    std::unordered_map<std::string, ParagraphProps, KeyHash, std::equal_to<>> paragraph_props_;
    Recent<ParagraphProps, 1> recent_paragraph_props_;
    // What a run's "rPr" gives outside any wrapper, by its bytes: a long document's runs share
    // a handful of them. The style's link is the run's own.
    struct RunProps {
        RunStyle style;
        std::optional<Native> wrapper;
    };
    std::unordered_map<std::string, RunProps, KeyHash, std::equal_to<>> run_props_;
    Recent<RunProps, 2> recent_run_props_;
    template <class E>
    const ParagraphProps& paragraph_props(const E* source_ppr);
    // Properties read once for every numbering id they are found with, by their bytes
    // without the id: read with the first, and the kept markup around where its id went.
    struct ListTemplate {
        ParagraphProps props;
        std::string before_id, after_id;
        std::uint8_t level = 0;
        ParagraphProps with_id(std::string_view id, const Numbering& numbering) const;
    };
    std::unordered_map<std::string, ListTemplate, KeyHash, std::equal_to<>> list_templates_;
    // The markup written for a table's kept properties, by their source bytes.
    std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> kept_markup_;
    // The pieces of the paragraph read last, emptied: their room serves the next one.
    std::vector<Piece> pieces_;
    // Lists of a paragraph's children inline_content takes and gives back, by tree.
    std::vector<std::vector<const xml::ViewElement*>> spare_view_kids_;
    std::vector<std::vector<const xml::Element*>> spare_element_kids_;
    template <class E>
    std::vector<std::vector<const E*>>& spare_kids() {
        if constexpr (std::is_same_v<E, xml::ViewElement>) {
            return spare_view_kids_;
        } else {
            return spare_element_kids_;
        }
    }

    const opc::Relationships& current_rels() const { return rels ? *rels : parts.rels; }
    template <class E>
    Status paragraph(const E& p, bool nested, std::vector<xml::Element>& pending, std::vector<Block>& out);
    template <class E>
    Status table(const E& tbl, std::vector<Block>& out);
    // The tables of a header's or footer's part, in order, read as the body reads its tables.
    Result<std::vector<Table>> story_tables(const xml::Element& root);
    // The complex page field starting at `at` among `siblings`: the field run and the index
    // past its last run.
    template <class E>
    std::optional<std::pair<Run, std::size_t>> complex_field(const std::vector<const E*>& siblings, std::size_t at,
                                                              const Scope& scope) const;
};

// docx::read, with a main part of at least `streamed_from` bytes parsed on a thread of its own
// while its body is read, and its styles and numbering parsed on another while it is
// inflated (docx::read does both from 256 KB on); the document is the same either way. `streamed`, when given, tells whether the streamed reading held.
Result<Document> read_streamed_from(SharedBytes bytes, std::size_t streamed_from, bool* streamed = nullptr);

// Page size and margins from the children of a "w:sectPr".
page::PageSetup read_page(const xml::Element& section_properties);
// PAGE or NUMPAGES by the instruction's first word, any case.
std::optional<Field> field_kind(std::string_view instruction);
// A footnote that is not a separator or continuation note.
bool is_regular_note(const xml::Element& element);
// The same for an endnote.
bool is_regular_endnote(const xml::Element& element);
// The largest "w:id" in the subtree (0 when none reads).
std::uint64_t max_annotation_id(const xml::Element& element);

// The first child element of that local name.
template <class E>
const E* first_child(const E& element, std::string_view local_name) {
    return element.child(local_name);
}

}  // namespace ovisto::document::docx
