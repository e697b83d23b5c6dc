// app/editor: the text editors, the ribbon and the sheet and slide editors; includes app/viewer (its panels) and everything below.
// The rich editor: one word-processing Document edited in place. Its state (caret, selection,
// styles, requests, history, search), the commands every emitter applies, the whole-state undo
// snapshots, the inserts, search and replace over the stories, and the story cycle's
// write-back. Drawing the pages is the frame's and the page view's.
//
//   --- data      FrameInfo, ParagraphFormat, TypingStyle, CaretInfo, Command, TableOp, Snapshot, Hit, Search
//   --- editor    RichEditor (state, EditorBody, commands, inserts, snapshots, search, stories)
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/ui/text/body.hpp"
#include "app/editor/geometry.hpp"
#include "app/editor/layout.hpp"
#include "app/editor/story.hpp"
#include "app/ui/textures.hpp"
#include "core/document/edit.hpp"
#include "core/document/edit_history.hpp"
#include "core/document/edit_style.hpp"
#include "core/document/model.hpp"

namespace ovisto::spell {
class Speller;
}
namespace ovisto::desktop::toast {
class Toasts;
}

namespace ovisto::desktop::editor::rich {

using story::StoryId;
using Flow = document::edit::Flow;

// --- data

// What the last frame's layout found.
struct FrameInfo {
    std::optional<std::size_t> caret_page;
    std::size_t page_count = 0;
    std::size_t page_in_view = 0;
    // The body's section of each page (all 0 for a document of one section).
    std::vector<std::size_t> page_sections;
    // The body flows' layouts kept from the frame before, by the flow's first block.
    std::map<std::size_t, std::shared_ptr<layout::FlowMemo>> flow_memos;
    std::optional<ViewGeometry> geometry;  // known once a frame has laid the pages out
    ImVec2 origin{0, 0};                   // the page grid's top left
    std::vector<std::pair<ImVec2, ImVec2>> menu_anchors;  // text areas a context menu may open over (min, max)
    std::map<std::pair<std::size_t, std::size_t>, float> row_heights;  // (block, row) -> px
    std::map<std::size_t, float> native_heights;                       // block -> px
    float page_left = 0;   // the origin's x, which the ruler lines up with
    float web_height = 0;  // content height of the web layout, 0 in the print layout
    // Where this frame drew what the pointer can take: the pages the view shows, the notes at
    // the foot of each of them, every image placed (min, max) and every column border.
    std::vector<std::size_t> visible_pages;
    struct NoteArea {
        std::size_t page = 0, note = 0;
        ImVec2 min{0, 0}, max{0, 0};
    };
    std::vector<NoteArea> note_areas;
    std::map<std::size_t, std::pair<ImVec2, ImVec2>> image_rects;
    struct ColumnBorder {
        std::size_t block = 0, row = 0, column = 0;  // between `column` and the next
        float x = 0, top = 0, bottom = 0;
    };
    std::vector<ColumnBorder> column_borders;
    // The stories the frame showed as text areas (min, max), for a click beside all of them.
    struct PlacedStory {
        story::StoryId story;
        std::shared_ptr<const ui::text::Galley> laid_out;
        ImVec2 pos{0, 0}, min{0, 0}, max{0, 0};
    };
    std::vector<PlacedStory> stories;
};

// The word a context click landed on.
struct ContextTarget {
    std::string word;
    std::optional<std::vector<std::string>> suggestions;  // asked once per menu
    StoryId story;
    document::edit::Range range;
    bool misspelled = false;
    // The link under the pointer; the caret may stand elsewhere.
    std::optional<document::Symbol> link;
};

// A decoded image on the GPU: the pixel size it was decoded at, after any scaling down.
struct ImageTexture {
    ui::Texture texture;
    int source_width = 0, source_height = 0;  // as encoded
};

// One entry of the context menu; a button runs its action when chosen.
struct MenuEntry {
    enum class Kind : std::uint8_t { Button, Label, Separator };
    Kind kind = Kind::Button;
    std::string text;
    bool strong = false;  // spelling suggestions
    std::function<void()> run;
};

// What opening a document's link does: web addresses and checked mail addresses are opened,
// every other scheme is refused.
enum class LinkAction : std::uint8_t { OpenWeb, OpenMail, Refuse };
LinkAction link_action(std::string_view address);

struct ParagraphFormat {
    std::optional<float> line_height;
    std::optional<float> space_before;
    std::optional<float> space_after;
    float indent_left = 0, indent_right = 0, indent_first = 0;
    std::optional<document::ListItem> list;
    document::Role role;
    document::Align align = document::Align::Start;
    bool operator==(const ParagraphFormat&) const = default;
};

struct TypingStyle {
    StoryId story;
    std::size_t offset = 0;
    std::optional<document::RunStyle> style;
};

// The run of keystrokes the newest undo step gathers: typing (or deleting) goes on in it
// while each change starts where the previous one left the caret in the same story, with no
// command and no longer pause than `kTypingPause` between them.
struct TypingRun {
    StoryId story;
    std::size_t caret = 0;
    std::chrono::steady_clock::time_point at;
};
inline constexpr std::chrono::seconds kTypingPause{10};

struct CaretInfo {
    std::string selected;
    std::optional<document::Symbol> link;
    std::optional<StoryId> story;
    std::size_t page = 1;  // 1-based
    std::size_t pages = 1;
    bool in_table = false;
};

enum class TableOp : std::uint8_t {
    RowAbove = 0,
    RowBelow = 1,
    ColumnLeft = 2,
    ColumnRight = 3,
    DeleteRow = 4,
    DeleteColumn = 5,
    DeleteTable = 6,
    MergeRight = 7,
    SplitCell = 8,
};

// One change the ribbon, a dialog, the ruler, the context menu or the keyboard asks for.
// The tag decides which payload fields mean something.
struct Command {
    enum class Tag : std::uint8_t {
        Undo = 0,
        Redo = 1,
        ToggleBold = 2,
        ToggleItalic = 3,
        ToggleUnderline = 4,
        ToggleStrike = 5,
        ChangeStyle = 6,
        GrowFont = 7,
        SetRole = 8,
        SetList = 9,
        ShiftLevel = 10,
        SetAlign = 11,
        SetLineSpacing = 12,
        SetSpaceBefore = 13,
        SetSpaceAfter = 14,
        SetIndents = 15,
        IndentStep = 16,
        InsertText = 17,
        InsertBelow = 18,
        InsertTable = 19,
        InsertImage = 20,
        InsertLink = 21,
        RemoveLink = 22,
        PageBreak = 23,
        HorizontalLine = 24,
        InsertField = 25,
        InsertFootnote = 26,
        TableCommand = 27,
        SetPageSetup = 28,
        FirstPageHeader = 29,
        EditHeaderFooter = 30,
        FormatPainter = 31,
    };
    // SetList kinds.
    static constexpr std::uint8_t kBullet = 0, kNumbered = 1, kNoList = 2;

    Tag tag = Tag::Undo;
    document::edit::StyleChange change;  // ChangeStyle
    bool flag = false;                   // GrowFont, FirstPageHeader
    int step = 0;                        // ShiftLevel, IndentStep
    std::uint8_t code = 0;               // SetList kind, InsertField kind, TableOp
    document::Role role;                 // SetRole
    document::Align align = document::Align::Start;
    std::optional<float> value;    // SetLineSpacing, SetSpaceBefore, SetSpaceAfter
    float left = 0, right = 0, first = 0;  // SetIndents
    std::string text;                      // InsertText, InsertBelow, InsertLink (display text), InsertImage (format)
    std::string address;                   // InsertLink
    std::string bytes;                     // InsertImage
    std::size_t rows = 0, columns = 0;     // InsertTable
    document::PageSetup page;              // SetPageSetup

    static Command of(Tag tag) {
        Command c;
        c.tag = tag;
        return c;
    }
    static Command style(document::edit::StyleChange change);
    static Command grow(bool grow);
    static Command set_role(document::Role role);
    static Command set_list(std::uint8_t kind);
    static Command shift_level(int step);
    static Command set_align(document::Align align);
    static Command line_spacing(std::optional<float> factor);
    static Command space_before(std::optional<float> pt);
    static Command space_after(std::optional<float> pt);
    static Command indents(float left, float right, float first);
    static Command indent_step(int steps);
    static Command insert_text(std::string text);
    static Command insert_below(std::string text);
    static Command insert_table(std::size_t rows, std::size_t columns);
    static Command insert_image(std::string bytes, std::string format);
    static Command insert_link(std::string text, std::string address);
    static Command insert_field(document::Field field);
    static Command table(TableOp op);
    static Command page_setup(const document::PageSetup& page);
    static Command first_page_header(bool on);

    // The whole command, payload included.
    friend bool operator==(const Command& a, const Command& b);
};

template <class T>
using Shared = std::shared_ptr<const T>;

// A list of shared items kept in shared chunks, so that a snapshot that changed one block of a
// long body holds one new chunk of pointers, not a pointer per block.
template <class T>
class SharedList {
public:
    static constexpr std::size_t kChunk = 64;

    std::size_t size() const { return size_; }
    const Shared<T>& operator[](std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
    std::vector<Shared<T>> flat() const {
        std::vector<Shared<T>> out;
        out.reserve(size_);
        for (const auto& c : chunks_) out.insert(out.end(), c->begin(), c->end());
        return out;
    }
    std::size_t chunks() const { return chunks_.size(); }
    const void* chunk(std::size_t c) const { return chunks_[c].get(); }

    // The items in chunks; a chunk holding the same pointers as `kept`'s at its place is shared.
    static SharedList of(const std::vector<Shared<T>>& items, const SharedList& kept) {
        SharedList out;
        out.size_ = items.size();
        for (std::size_t first = 0; first < items.size(); first += kChunk) {
            const std::size_t last = std::min(items.size(), first + kChunk);
            const std::size_t c = first / kChunk;
            if (c < kept.chunks_.size() && kept.chunks_[c]->size() == last - first &&
                std::equal(items.begin() + static_cast<std::ptrdiff_t>(first), items.begin() + static_cast<std::ptrdiff_t>(last),
                           kept.chunks_[c]->begin())) {
                out.chunks_.push_back(kept.chunks_[c]);
            } else {
                out.chunks_.push_back(std::make_shared<const std::vector<Shared<T>>>(
                    items.begin() + static_cast<std::ptrdiff_t>(first), items.begin() + static_cast<std::ptrdiff_t>(last)));
            }
        }
        return out;
    }

private:
    std::vector<Shared<std::vector<Shared<T>>>> chunks_;
    std::size_t size_ = 0;
};

// The state before a change. Parts a later change did not touch are shared with the
// neighbouring snapshots instead of copied, so a step costs what it changed.
struct Snapshot {
    SharedList<document::Block> blocks;
    Shared<document::Section> section;
    SharedList<document::Note> notes;
    std::vector<std::pair<float, float>> image_sizes;  // display size of every image, pt
};

struct Hit {
    StoryId story;
    std::size_t start = 0, end = 0;
    bool operator==(const Hit&) const = default;
};

struct Search {
    std::string query;
    std::vector<Hit> hits;
    std::uint64_t revision = 0;
    std::size_t current = 0;
    FindOptions options;
};

// The largest table an insert makes: a dialog's number fields are not trusted with memory.
inline constexpr std::size_t kMaxInsertRows = 1000;
inline constexpr std::size_t kMaxInsertColumns = 64;

// The message the frame shows when an insert was refused; a catalogue key.
inline constexpr std::string_view kImageTooLarge = "editor.image_too_large";
inline constexpr std::string_view kImageUnreadable = "editor.image_unreadable";

// --- editor

class RichEditor final : public EditorBody {
public:
    RichEditor(document::Document document, ImGuiID id);

    // EditorBody
    void ui(const i18n::I18n& i18n) override;
    bool is_dirty() const override { return revision != saved_revision; }
    void mark_saved() override { saved_revision = revision; }
    Stats stats() override;
    float zoom() const override { return zoom_; }
    void set_zoom(float factor) override;
    std::pair<std::size_t, std::size_t> search(std::string_view query, const FindOptions& options) override;
    void step_search(bool forward) override;
    void reveal_current() override;
    void replace_current(std::string_view replacement) override;
    std::size_t replace_all(std::string_view replacement) override;
    void clear_search() override;
    std::string plain_text() const override { return document.plain_text(); }
    bool read_only() const override { return !editable; }

    CaretInfo caret() const;
    // The document as a save writes it: without the empty paragraph opening added after a
    // closing table or picture for the caret, while it stays empty.
    document::Document saved_document() const;

    // Commands
    void apply(Command command);
    void change_runs(const document::edit::StyleChange& change);
    void toggle(document::edit::StyleChange::Kind kind);
    void after_history();

    // Inserts
    void insert_text(std::string_view text);
    void insert_atom(document::Run run);
    void insert_link(std::string_view text, std::string_view address);
    void insert_block(document::Block block);
    void insert_image(std::string bytes, std::string format);
    void insert_footnote();
    // A spelling suggestion in place of a word of a story, in the word's style; false when
    // the story names nothing or the document is read-only.
    bool replace_word(const StoryId& story, document::edit::Range range, std::string_view text);
    void table_command(TableOp op);
    void shift_level(int step);
    void move_cell(bool forward);
    // The body's stories (flows and table cells) in reading order.
    std::vector<StoryId> body_stories() const;
    // The story the caret goes to from `from` across its edge: the next one (`forward`) or
    // the one before; a vertical move from a cell goes to the cell above or below it first.
    std::optional<StoryId> story_beside(const StoryId& from, bool forward, bool vertical) const;
    // The caret at `offset` of `story`, nothing selected, scrolled into view.
    void put_caret(const StoryId& story, std::size_t offset);

    // Snapshots
    Snapshot snapshot_state();
    void restore(const Snapshot& snapshot);

    // Stories
    std::vector<StoryId> stories() const;
    std::string story_text(const StoryId& id) const;
    void put_story(const StoryId& id, Flow paragraphs);
    void focus_start();
    // The input of a story's text area; consumes a focus request for this story.
    story::StoryInput story_input(const StoryId& id, float width, float zoom);
    // The caret, selection and styles from a story's text area after a frame.
    void finish_story(const StoryId& id, const story::StoryOutput& output);
    // Records the frame's undo step; the story's paragraphs to store.
    Flow commit_story(const StoryId& id, story::StoryOutput output);
    // Stores a body segment's paragraphs back as the page view does.
    void put_body(const StoryId& id, Flow paragraphs);
    // The paragraphs of a story, none for an id that names nothing.
    const Flow* story_paragraphs(const StoryId& id) const;

    // The spelling squiggles of the visible paragraphs of a shown story, drawn into the window.
    void paint_spelling(const story::StoryOutput& output);
    // Applies the key bindings of this frame (see shortcuts.hpp).
    void shortcuts();
    // Spelling: the misspelt ranges (story offsets) of the listed paragraphs, through the cache.
    std::vector<std::pair<std::size_t, std::size_t>> misspelled_in(std::span<const document::Paragraph> paragraphs,
                                                                   std::span<const std::size_t> visible);
    // The read-only comments side panel; a click on a card reveals its anchor.
    void comments_panel(const i18n::I18n& i18n);
    // Every note laid out at `width` px for the footnote areas.
    std::vector<std::shared_ptr<const ui::text::Galley>> layout_notes(ui::text::TextSystem& ui, float width,
                                                                     const layout::FlowStyle& style) const;

    std::vector<Hit> find_all() const;

    // --- on the page
    // The page frame inside the scroll area: paper, the body, bands, footnotes, menus.
    void page_frame(const ViewGeometry& geometry, const i18n::I18n& i18n);
    // Lays out and draws the blocks page by page; the pagination where the body ended.
    layout::Pager body(const ViewGeometry& geometry, std::shared_ptr<const std::vector<float>> note_heights,
                       ImVec2 origin);
    // One story's frame cycle at the cursor of the current window: input, text area, read
    // back, undo; the paragraphs to store.
    Flow run_story(const StoryId& id, Flow paragraphs, story::StoryInput input, story::StoryOutput* kept = nullptr);
    // A header or footer edited in place, framed; a footer grows upwards from its anchor.
    void edit_margin(const StoryId& id, bool bottom_aligned, float x, float y, float width, float zoom);
    // A header or footer painted as text, its page fields made numbers.
    void paint_margin(const StoryId& id, std::size_t page, std::size_t pages, bool bottom_aligned, float x, float y,
                      float width, float zoom);
    // The same for paragraphs that no story edits (the headers of an earlier section).
    void paint_margin(const Flow& paragraphs, std::size_t page, std::size_t pages, bool bottom_aligned, float x, float y,
                      float width, float zoom);
    // An image paragraph and a table placed by the body painter, advancing its pagination.
    void image_paragraph(std::size_t block, layout::Pager& st, ImVec2 origin);
    // Removes image `index` from the paragraph that holds it, as one undo step.
    void delete_image(std::size_t index);
    void table_block(std::size_t block, layout::Pager& st, ImVec2 origin);
    // The texture of an image, decoded once at most twice `display` px wide; none when it
    // cannot be decoded (remembered, never retried). Decoding runs on a thread of its own:
    // until it is done the image's earlier texture, or none, is drawn, and the frame that
    // finds it done uploads it.
    const ImageTexture* image_texture(std::size_t image, ImVec2 display);
    // Uploads the decodes that are done, the images scrolled past too (their pixels would
    // otherwise stay with the decode), at the start of every frame.
    void collect_images();
    // Waits until every decode under way is done (the next frame uploads them).
    void wait_for_images() const;
    // The context menu's entries for the current target, in order; asks the speller for
    // suggestions once per target.
    std::vector<MenuEntry> context_menu_entries(const i18n::I18n& i18n);
    // Draws the entries; a chosen one runs and closes the menu.
    void context_menu_ui(const i18n::I18n& i18n);
    // The selection onto the clipboard, its formatting kept for a paste here; cut takes it out
    // as one undo step.
    void copy_selection();
    void cut_selection();
    // Clipboard text at the caret in place of the selection: the editor's own copy with its
    // formatting, anything else as text in the caret's style; one undo step.
    void paste(std::string_view held);
    // Opens a document's link through `open_link`, or refuses it into `refused_link` and,
    // with `toasts` and a catalogue, an error notice naming the address.
    void open_document_link(std::string_view address, const i18n::I18n* i18n = nullptr);
    void reveal_comment(std::size_t comment);

    // The typing style while it holds for the caret, else the caret style.
    const document::RunStyle& style_in_effect() const;

    // --- state
    document::Document document;
    document::edit::History<Snapshot> history;
    std::optional<TypingRun> typing_run;
    // The clock the pause between keystrokes is read on (tests step their own).
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    std::uint64_t revision = 0;
    std::uint64_t saved_revision = 0;
    bool editable = true;
    // Opening added an empty paragraph at the end, which the file does not have.
    bool tail_added = false;
    std::optional<StoryId> caret_story;
    document::edit::Range selection;
    // Whether the caret stood on the first and on the last row of its story when last drawn.
    bool caret_first_row = true, caret_last_row = true;
    document::RunStyle caret_style;
    TypingStyle typing_style;
    ParagraphFormat paragraph_format;
    std::optional<document::RunStyle> painter;
    // The painter's style picked up during a frame, applied once every story is back.
    std::optional<document::RunStyle> deferred_paint;
    bool stories_out = false;
    std::optional<std::pair<StoryId, document::edit::Range>> focus_request;
    std::optional<std::pair<StoryId, std::size_t>> reveal_request;
    std::optional<std::size_t> header_footer_page;
    std::optional<std::size_t> revealed_note;
    std::optional<std::size_t> selected_image;
    // An image the user deleted, taken out of the document at the start of the next frame:
    // the page loop that saw the key walks the body's blocks as they were when it began.
    std::optional<std::size_t> image_to_delete;
    std::optional<std::pair<float, float>> image_drag;
    std::optional<std::pair<float, float>> column_drag;
    std::optional<std::size_t> page_request;
    Search search_state;
    std::optional<std::pair<std::uint64_t, Stats>> stats_cache;
    FrameInfo frame;
    float zoom_ = 1.0f;
    std::uint8_t fit_mode = 0;
    bool web_layout = false;
    bool show_comments = true;
    bool show_ruler = true;
    ImGuiID id = 0;
    std::shared_ptr<const spell::Speller> speller;
    std::map<std::uint64_t, std::vector<std::pair<std::size_t, std::size_t>>> spelling_cache;
    std::optional<std::pair<std::string, Flow>> clipboard;
    bool copy_requested = false;
    std::optional<ContextTarget> context_target;
    std::map<std::size_t, std::optional<ImageTexture>> image_textures;  // none: could not be decoded
    std::size_t image_decodes = 0;                                      // how often an image was decoded
    // An image's pixels as a decode thread hands them over: fitted within the size asked for,
    // with the size encoded; none when they could not be decoded.
    struct DecodedImage {
        int source_width = 0, source_height = 0, width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
    };
    std::map<std::size_t, std::shared_future<std::optional<DecodedImage>>> image_decoding;
    // Set as the editor goes, before the decodes above are waited for: a decode still running
    // stops at its next row, so closing a document of large pictures does not wait them out.
    struct StopWhenGone {
        std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
        StopWhenGone() = default;
        StopWhenGone(StopWhenGone&& o) noexcept : flag(std::move(o.flag)) {}
        StopWhenGone& operator=(StopWhenGone&& o) noexcept {
            if (this != &o) {
                if (flag) *flag = true;
                flag = std::move(o.flag);
            }
            return *this;
        }
        ~StopWhenGone() {
            if (flag) *flag = true;
        }
    };
    StopWhenGone image_decodes_stop;
    // Opens a checked web or mail address (the screen hands its opener in).
    std::function<void(std::string_view)> open_link;
    std::optional<std::string> refused_link;  // the last link not opened
    toast::Toasts* toasts = nullptr;  // where refusals are told; the screen's
    std::optional<std::string_view> notice;  // catalogue key of a refused insert, for the frame
    std::size_t stats_computed = 0;          // how often the statistics were counted

private:
    // Runs f on the caret story's (or a named story's) paragraphs; false when it names nothing.
    template <class F>
    bool with_story(const StoryId& id, F&& f);
    bool typing_valid() const;
    void finish_focused(const StoryId& id, const story::StoryOutput& output);
    void record(Snapshot snapshot) { history.record(story::kOther, std::move(snapshot)); }
    void request_focus(std::size_t start, std::size_t end);

    // What the last snapshot or restore shared, to share again when unchanged.
    Snapshot shared_;
};

// Display size in points of an image `pixel_width` wide on a page, within the margins.
std::pair<float, float> fit_image(std::uint32_t pixel_width, std::uint32_t pixel_height,
                                  const document::PageSetup& page);

}  // namespace ovisto::desktop::editor::rich
