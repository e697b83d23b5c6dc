// The WordprocessingML writer: one record shared by the writing of runs, run wrappers,
// paragraphs, blocks, tables, sections, headers, footers and notes for one call of
// `docx::write`. Over the document's own source package it starts from the kept source
// markup and changes only what the model holds, so that everything else survives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document/docx/docx_body_pieces.hpp"
#include "core/document/docx/docx_numbering.hpp"
#include "core/document/docx/docx_parts.hpp"
#include "core/document/docx/docx_reader.hpp"
#include "core/document/metrics.hpp"
#include "core/document/model.hpp"
#include "core/document/package/opc.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/document/package/xml_view.hpp"
#include "core/base/error.hpp"

namespace ovisto::document::docx {

inline constexpr std::string_view kHeaderType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr std::string_view kFooterType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr std::string_view kImageType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr std::string_view kFootnotesContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml";
inline constexpr std::string_view kHeaderContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
inline constexpr std::string_view kFooterContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";

// The state of a run's hyperlink against its source wrapper.
enum class LinkChange : std::uint8_t { Kept = 0, Added = 1, Removed = 2 };

// The source document as far as the writer needs it to leave unchanged parts alone.
struct Previous {
    Section section;
    std::vector<Note> notes;
    std::vector<Image> images;
};

// The main part as the writer starts from it: the body's content is written anew, so the tree
// holds of it only the section properties (and what lies between the body's elements), with
// the largest annotation and drawing ids of the whole part.
struct MainPart {
    xml::Element root;
    std::uint64_t max_annotation_id = 0;
    std::uint32_t max_drawing_id = 0;
    // The part's size in bytes (0 when not known): about what a save writes of it again.
    std::size_t bytes = 0;
};
// From the part's bytes, building only what the writer keeps.
Result<MainPart> main_part(std::string_view bytes);
// The same from the part's whole tree (an element or a view tree), as a reader holds it.
MainPart main_part(const xml::Element& root);
MainPart main_part(const xml::ViewElement& root);
// The largest ids among the body's element children as a streamed reading reads them, a tag at
// a time on the stream's thread (`watch`), and which children it handed over, a batch at a
// time.
struct SeenChildren {
    std::uint64_t annotation = 0;
    std::uint32_t drawing = 0;
    std::size_t count = 0;
    const char* first = nullptr;  // the markup of the first child and of the last
    const char* last = nullptr;
    void see(std::span<const xml::ViewNode> batch);
    void see_tag(std::string_view name, std::span<const xml::ViewAttribute> attrs);
    xml::TagWatch watch() {
        return {[](void* seen, std::string_view name, std::span<const xml::ViewAttribute> attrs) {
                    static_cast<SeenChildren*>(seen)->see_tag(name, attrs);
                },
                this};
    }
};
// main_part(root), the ids of the body's element children taken from `seen` when it saw
// exactly those children instead of walking them again.
MainPart main_part(const xml::ViewElement& root, const SeenChildren& seen);

// What reading a package found that a save over the same source finds again: the located
// parts, the main part as the writer starts from it and the section, notes and images outside
// the body. A save of a document read from that very buffer starts from a copy of these
// instead of inflating and parsing the same parts once more.
struct SourceParse {
    Parts parts;
    MainPart main;
    Previous previous;
    // The body's children by the blocks they made, for copying those a save finds unchanged.
    BodyPieces body;
};
// Kept for the source buffer while it lives (a few buffers at a time, the latest read first).
void remember_source(const std::shared_ptr<const void>& source, SourceParse parse);
// What is kept for the buffer, no longer kept, for its last owner to free where it chooses.
std::shared_ptr<const SourceParse> forget_source(const std::shared_ptr<const void>& source);
// What a read of exactly this buffer left; none when nothing is kept for it.
std::shared_ptr<const SourceParse> recall_source(const std::shared_ptr<const void>& source);

// docx::write, the body's unchanged pieces copied from the source as read (`copy_unchanged`)
// or every block written anew.
Result<std::string> write(const Document& document, bool copy_unchanged);
// The package docx::write finishes: the source's untouched parts are still its own, to be
// copied as they are.
Result<package::Package> written_package(const Document& document, bool copy_unchanged);
// docx::write into the file in one step (as write_atomic does), the package written as it is
// made: the source's untouched parts go from its bytes into the file, never held twice.
Status save(const Document& document, const std::filesystem::path& path);

class Writer {
public:
    std::vector<std::string> note_ids;
    // The ids of Document::endnotes when the save writes an endnotes part of its own (a document
    // of another format); empty when the source's part is kept.
    std::vector<std::string> endnote_ids;
    ListFlow flow;
    std::optional<opc::Relationships> part_rels;
    const Document& document;
    package::Package& package;
    std::map<std::size_t, std::string> image_rels;
    std::map<std::size_t, std::string> saved_image_rels;
    std::uint64_t revision_id = 1;
    std::uint32_t drawing_id = 5000;
    bool patching = false;
    // The framed drop cap paragraph that goes before the paragraph just made, when it began it.
    std::optional<xml::Element> drop_cap_frame;
    // The paragraph just made ends with the page break that follows it as a block.
    bool carried_break_after = false;
    // The properties of the paragraph just made; null when it has none.
    const xml::Element* made_ppr = nullptr;
    // Paragraphs hold their properties as an element (the markup after them stays markup).
    bool properties_as_element = false;
    // Where the main part's markup goes while it is being made, a piece at a time, when the
    // part is deflated alongside: takes the markup so far, gives back a buffer for the next.
    std::function<std::string(std::string)> body_sink;
    // The body's pieces as the read of this very source found them: a piece whose blocks are
    // unchanged is copied as it was read. None: every block is written anew.
    const BodyPieces* source_body = nullptr;

    // Over parts of its own to change.
    Writer(const Document& document, Parts& parts, package::Package& package)
        : document(document), package(package), parts_(&parts), own_(&parts) {}
    // Over the parts a read of the source left, copied into `copy` only once the write changes
    // them: most saves add no style, list, relationship or content type.
    Writer(const Document& document, const Parts& source, std::optional<Parts>& copy, package::Package& package)
        : document(document), package(package), parts_(&source), copy_(&copy) {}

    const Parts& parts() const { return *parts_; }
    Parts& changed_parts() {
        if (!own_) {
            own_ = &copy_->emplace(*parts_);
            parts_ = own_;
        }
        return *own_;
    }
    // Whether the write changed the parts it started from (or had its own from the start).
    bool owns_parts() const { return own_ != nullptr; }
    // The preset's style id and the kind's list, their definitions added only when missing.
    std::string ensure_style(const Preset& preset) {
        std::string id = parts().styles.canonical(preset);
        return parts().styles.chain(id).empty() ? changed_parts().styles.ensure(preset) : id;
    }
    std::string ensure_list(ListKind kind) {
        const NumDef* d = parts().numbering.first_of_kind(kind);
        return d ? d->num_id : changed_parts().numbering.ensure(kind);
    }

    // Kept DOCX markup of the model as a tree when the writer patches its source package (as
    // package::parse_native): each distinct markup is parsed once per write, as the runs and
    // paragraphs of a long document share a handful of wrappers and properties.
    std::optional<xml::Element> kept_tree(const Native* native);
    std::optional<xml::Element> kept_tree(const std::optional<Native>& native) {
        return kept_tree(native ? &*native : nullptr);
    }
    // The same tree where it is kept, for a look without a copy; valid for the whole write.
    const xml::Element* kept_view(const Native* native);
    const xml::Element* kept_view(const std::optional<Native>& native) { return kept_view(native ? &*native : nullptr); }
    // Kept DOCX markup read once as a view, not kept: for markup that one run alone carries (a
    // picture's drawing, whose ids differ from picture to picture). The tree when it is kept.
    std::optional<xml::ViewTree> kept_once(const Native* native) const;
    std::optional<xml::ViewTree> kept_once(const std::optional<Native>& native) const {
        return kept_once(native ? &*native : nullptr);
    }

    // --- blocks and parts
    // Appends the body's blocks as markup.
    Status blocks(std::string& out);
    // Appends the table's markup.
    Status table(const Table& table, std::string& out);
    Status enter(const std::string& part);
    void leave();

    // --- paragraphs
    // `after_break` and `before_break`: whether a page break block comes right before and right
    // after the paragraph in the body (none for the first paragraph and inside tables and
    // notes, where a paragraph's own page breaks are left as they are).
    Result<xml::Element> paragraph(const Paragraph& paragraph, std::optional<bool> after_break = std::nullopt,
                                   std::optional<bool> before_break = std::nullopt);
    // The same appended to `out` as markup, with no element made; true when it is a "w:p" (not
    // a kept fragment of another kind). The drop cap frame, when one begins it, is left to the
    // caller as with `paragraph`.
    Result<bool> paragraph_into(const Paragraph& paragraph, std::optional<bool> after_break,
                                std::optional<bool> before_break, std::string& out);
    // The paragraph itself, without the content control it may be kept in.
    Result<bool> paragraph_into(const Paragraph& paragraph, std::optional<bool> after_break,
                                std::optional<bool> before_break, std::string& out, bool bare);
    // The content control the last paragraph written went into: where it was written, where it
    // closed, and its start tag with its properties.
    const std::string* control_out_ = nullptr;
    std::size_t control_end_ = 0;
    std::string open_control_;
    Result<std::vector<xml::Element>> paragraph_elements(const std::vector<Paragraph>& paragraphs);
    // The same appended to `out` as markup, drop cap frames in place.
    Status paragraphs_into(const std::vector<Paragraph>& paragraphs, std::string& out);
    std::optional<ListRef> inherited_list(const std::vector<xml::Node>& ppr_children) const;

    // --- runs
    Result<std::vector<xml::Element>> run(const Run& run, std::optional<xml::Element> rpr_template, bool deleted,
                                          LinkChange link_change);

    // --- sections and notes
    Result<xml::Element> section(xml::Element sect_pr, const Previous* previous);
    Result<xml::Element> note(const Note& note, std::size_t index);
    Result<std::vector<xml::Element>> notes(const std::vector<Note>& notes);
    Status write_part(const std::string& part, xml::Element root, const std::vector<Paragraph>& paragraphs);

private:
    // Copies the piece's source markup to `out` when its blocks are as read and the writer
    // would keep them as they are; false (nothing done) when they are to be written anew.
    // `unchanged`: the piece's blocks still have its fingerprint.
    bool copy_piece(const BodyPiece& piece, bool unchanged, std::string& out);
    // Whether the block is a paragraph that starts a page by its properties or its style's.
    bool starts_page(const Block& block);
    // Moves the list flow on over the paragraph as writing it anew would, when that writes it
    // as it was read, in the list of numbering id `list_id` (none: not a list item); false
    // otherwise. The ids it first adds to the ids the flow used go to `added`.
    bool step_as_read(const Paragraph& paragraph, const std::string* list_id, std::vector<std::string>& added);
    // What the list flow makes of a paragraph's properties: no list (its own numbering turned
    // off where its style has one), the list the properties name, or a list the flow placed it in.
    struct ListStep {
        enum class Kind : std::uint8_t { Unlisted, Kept, Placed };
        Kind kind = Kind::Unlisted;
        std::uint8_t level = 0;
        std::string id;
        bool operator==(const ListStep&) const = default;
    };
    // Kept paragraph properties with a role applied, while the style and numbering definitions
    // were as many as `definitions`.
    struct RoleApplied {
        Role role;
        std::size_t definitions = 0;
        xml::Element ppr;
    };
    // A paragraph's properties made from its kept ones for its style and list.
    struct ParagraphProperties {
        ParagraphStyle style;
        bool break_removed = false;
        std::size_t definitions = 0;
        ListStep list;
        xml::Element ppr;
        std::string markup;  // empty when `ppr` has no children
    };
    // What a table cell's properties are made of: its kept cell (null: none), a new width
    // (automatic, or in points), its span, and whether a kept continuation of a vertical merge
    // stays.
    struct CellShape {
        const xml::Element* source = nullptr;
        bool new_width = false;
        bool auto_width = false;
        double width = 0;
        std::size_t span = 1;
        bool keep_merge = false;
        bool operator==(const CellShape&) const = default;
    };
    // A cell's start tag with its properties, and its end tag.
    struct CellMarkup {
        std::string open;
        std::string close;
    };
    // What the write made of one kept source for the blocks that share it: the first few
    // variants are kept for the whole write, and past them each one is made anew into a spare
    // that holds until the next is made.
    template <class T>
    class Variants {
    public:
        template <class Same>
        const T* find(Same&& same) const {
            for (const T& v : kept_) {
                if (same(v)) return &v;
            }
            return nullptr;
        }
        const T& keep(T made) {
            if (kept_.size() < kKept) return kept_.emplace_back(std::move(made));
            return spare_.emplace(std::move(made));
        }

    private:
        static constexpr std::size_t kKept = 16;
        std::deque<T> kept_;
        std::optional<T> spare_;
    };

    const Parts* parts_ = nullptr;
    Parts* own_ = nullptr;
    std::optional<Parts>* copy_ = nullptr;
    std::unordered_map<std::string, std::optional<xml::Element>> kept_trees_;
    // The entries of kept_trees_ looked up last, most recent first: a run of paragraphs mostly
    // repeats a few properties, found again by comparing the markup without hashing it.
    static constexpr std::size_t kRecentKept = 4;
    std::array<const std::pair<const std::string, std::optional<xml::Element>>*, kRecentKept> recent_kept_{};
    std::unordered_map<const xml::Element*, Variants<std::pair<CellShape, CellMarkup>>> cell_markups_;
    std::unordered_map<const xml::Element*, Variants<RoleApplied>> role_applied_;
    // By kept properties and the list's num: a long document has many lists of one look.
    std::map<std::pair<const xml::Element*, std::string>, Variants<ParagraphProperties>> paragraph_properties_;
    // The run properties written for a kept "rPr" (null: none) and a style.
    std::unordered_map<const xml::Element*, Variants<std::pair<RunStyle, std::string>>> run_properties_;
    opc::Relationships& current_rels() { return part_rels ? *part_rels : changed_parts().rels; }
    // Makes the paragraph: a kept block-level fragment, to be written back as it is, or (none)
    // the markup after its start tag appended to `content`.
    Result<const xml::Element*> make_paragraph(const Paragraph& paragraph, std::optional<bool> after_break,
                                               std::optional<bool> before_break, std::string& content);
    // The runs' markup, in the wrappers they share.
    Status paragraph_content(const std::vector<Run>& runs, std::string& out);
    // The "rPr" markup of a text run over its kept properties, with a kept hyperlink or none.
    const std::string& run_properties(const xml::Element* kept, const Run& run);
    void apply_role(xml::Element& ppr, Role role);
    // A cell's tags for its shape.
    const CellMarkup& cell_markup(const CellShape& shape);
    // Moves the list flow on for a paragraph of these properties (its role applied).
    ListStep list_step(const xml::Element& ppr, const std::optional<ListItem>& list);
    // A numbered item of a document read from another format, by the label it was read with:
    // the num of the list it numbers on in, or of a new one (none: no such label).
    std::optional<std::string> labelled_step(const ListItem& item);
    struct LabelledList {
        std::string num_id;
        std::array<Numbering::LabelledLevel, 9> levels;
        std::array<std::optional<std::uint32_t>, 9> last;  // the number last given at each level
    };
    std::optional<LabelledList> labelled_;
    // Each level's look where the document's labels first show it.
    std::optional<std::array<Numbering::LabelledLevel, 9>> labelled_looks_;
    // The style each level's labels last numbered in: "V." after "IV." is five, not a letter.
    std::array<std::optional<metrics::NumberFormat>, 9> labelled_formats_{};
    // The paragraph whose properties are being made.
    const Paragraph* labelling_ = nullptr;
    void apply_list(xml::Element& ppr, const ListStep& step);
    // The kept properties (null: none) with the role applied.
    const xml::Element& role_applied(const xml::Element* kept, Role role, std::size_t definitions);
    // The paragraph properties over the kept ones (null: none) for the style, as an element
    // and as markup; `break_removed`: a page break before the paragraph was deleted.
    const ParagraphProperties& paragraph_properties(const xml::Element* kept, const ParagraphStyle& style,
                                                    bool break_removed);
    void apply_run_style(xml::Element& rpr, const Run& run, LinkChange link_change);
    xml::Element new_drawing(std::size_t index, const Image& image);
    Status header_footer(xml::Element& sect_pr, std::string_view kind, bool header,
                         const std::vector<Paragraph>& paras, const std::vector<Paragraph>* old,
                         const std::vector<Image>* old_images);
};

// "w:numPr" with "w:ilvl" and "w:numId".
xml::Element num_pr(std::uint8_t level, std::string_view num_id);
// A run's text as its "t" (or "delText") elements and the elements of tabs, breaks and hyphens.
void run_text_markup(std::string_view text, std::string_view text_name, std::string& out);
// A "w:r" of plain text; `text_name` is "t" or "delText".
xml::Element text_run(std::string_view text, std::optional<xml::Element> rpr, std::string_view text_name);
xml::Element run_with(std::optional<xml::Element> rpr, std::vector<xml::Element> elements);
// Makes an on/off property of `rpr` say `on`.
void apply_toggle(xml::Element& rpr, std::span<const std::string_view> names, bool on, xml::Element element);
// Sets "cx"/"cy" (EMU) unless the kept values are within 0.01 pt of the size.
void resize_drawing(xml::Element* element, float width, float height);
// The "w:id" of each note, planned before the body is written.
std::vector<std::string> plan_note_ids(const std::vector<Note>& notes, const xml::Element* existing, bool patching);
// Equal paragraph lists, images compared by content.
bool same_paragraphs(const std::vector<Paragraph>& a, const std::vector<Image>& images_a,
                     const std::vector<Paragraph>& b, const std::vector<Image>& images_b);
// The largest "id" of a "docPr" in the subtree (0 when none reads).
std::uint32_t max_drawing_id(const xml::Element& element);

}  // namespace ovisto::document::docx
