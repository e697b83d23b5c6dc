// Decks with faults of their own (from other programs, and LibreOffice-made decks broken by the
// test): what each opens as, whether an edit of it saves, and that LibreOffice reads the saved
// deck as we do.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/atomic_write.hpp"
#include "core/base/zip.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/presentation/odp_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;

// Runs a table of decks through opening, editing and saving, then checks our reading of each saved
// deck against LibreOffice's. A case makes its deck's bytes from the shared corpus or from kFodp
// as converted by LibreOffice, sometimes altered entry by entry. The first pass opens, edits and
// saves, and keeps our reading; a case that expects a refusal ends there. The second pass sets
// those readings beside LibreOffice's conversions of the same files. Both passes share one scratch
// folder, where file names built from the case names tie them together.
fs::path faults_dir() {
    // The worktree sits two levels below the shared folder; the main checkout one.
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/faults/pptx",
                              fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/faults/pptx"}) {
        // The first candidate that exists wins. canonical resolves the ".." steps and fails on a
        // path that does not exist, hence the directory check before it.
        if (fs::is_directory(p)) return fs::canonical(p);
    }
    return {};
}

// A missing folder is marked with EXPECT because gtest's ASSERT macros return without a value and
// cannot stand in a function that returns a string. The caller then gets an empty string and goes
// on with it.
std::string fault(const std::string& name) {
    const fs::path dir = faults_dir();
    EXPECT_FALSE(dir.empty()) << "the shared fault decks are missing";
    return dir.empty() ? std::string() : read_bytes(dir / name);
}

// Three slides, notes on the first only: LibreOffice writes every relationships part as an
// override of its own.
const char* kFodp = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout></office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">
  <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm" presentation:placeholder="true"><draw:text-box/></draw:frame>
  <presentation:notes><draw:frame presentation:class="notes" presentation:placeholder="true" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box/></draw:frame></presentation:notes>
 </style:master-page></office:master-styles>
 <office:body><office:presentation>
  <draw:page draw:name="One" draw:master-page-name="Default">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>First title</text:p></draw:text-box></draw:frame>
   <presentation:notes><draw:frame presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box><text:p>First notes</text:p></draw:text-box></draw:frame></presentation:notes>
  </draw:page>
  <draw:page draw:name="Two" draw:master-page-name="Default">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>Second title</text:p></draw:text-box></draw:frame>
  </draw:page>
  <draw:page draw:name="Three" draw:master-page-name="Default">
   <draw:frame svg:x="2cm" svg:y="5cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Third text</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)";

// Has LibreOffice turn kFodp into made.pptx and returns its bytes. The callback reports success
// only when soffice_convert gives back something non-empty, and the LibreOffice profile sits in
// the same folder. The final word is whether made.pptx exists: if not, the test fails and the
// result is an empty string.
std::string libreoffice_deck() {
    const fs::path dir = shared_fixtures("pptx-faults-made", kFodp, [](const fs::path& d) {
        write_bytes(d / "made.fodp", kFodp);
        return !soffice_convert(d / "made.fodp", "pptx", ".pptx", d, d / "profile").empty();
    });
    EXPECT_TRUE(fs::exists(dir / "made.pptx")) << "LibreOffice did not write the deck";
    return fs::exists(dir / "made.pptx") ? read_bytes(dir / "made.pptx") : std::string();
}

// The entries of a zip, changed by `change` and zipped again in order.
std::string rezipped(const std::string& bytes,
                     const std::function<void(std::vector<std::pair<std::string, std::string>>&)>& change) {
    auto pkg = document::package::Package::open(bytes);
    EXPECT_TRUE(pkg);
    std::vector<std::pair<std::string, std::string>> entries;
    if (pkg) {
        for (const std::string& n : pkg->names()) entries.emplace_back(n, pkg->read(n)->value_or(""));
    }
    // The change runs even when the package did not open, then on an empty list; entry adds a
    // failure of its own for the name it cannot find.
    change(entries);
    auto zipped = zip::build(entries);
    EXPECT_TRUE(zipped);
    return zipped ? *zipped : std::string();
}

// Returns a reference into the vector, so writing through it changes what gets zipped. The
// reference dies when the vector reallocates. An unknown name fails the test and yields a static
// empty string, since the reference has to point at something that outlives the call.
std::string& entry(std::vector<std::pair<std::string, std::string>>& entries, std::string_view name) {
    for (auto& [n, b] : entries) {
        if (n == name) return b;
    }
    ADD_FAILURE() << "no entry " << name;
    static std::string none;
    return none;
}

// A compound file with the stream a password-protected PPTX keeps its package in.
std::string encrypted_deck() {
    std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The padding puts the stream name at byte 1024. Each ASCII letter is followed by a zero byte,
    // which makes it UTF-16LE, so the 16 letters fill bytes 1024 to 1055 and zeros follow up to
    // 2048. There is no package behind the name: the name has to be enough for the password
    // message.
    out.resize(1024, '\0');
    for (char c : std::string_view("EncryptedPackage")) {
        out += c;
        out += '\0';
    }
    out.resize(2048, '\0');
    return out;
}

// The edits a case can list. They run in order on one open deck and pick their slide by its
// position at that moment, so the order counts: Notes then Delete writes to the last slide and
// afterwards drops the first.
enum class Op { None, Delete, Add, Duplicate, Notes };

// Used only for the trace of a failing case. With no default in the switch, a compiler that warns
// about unhandled enumerators points here when an Op is added.
std::string_view op_name(Op op) {
    switch (op) {
        case Op::None: return "none";
        case Op::Delete: return "delete";
        case Op::Add: return "add";
        case Op::Duplicate: return "duplicate";
        case Op::Notes: return "notes";
    }
    return {};
}

// Runs one edit and reduces its outcome to a Status: add_slide and duplicate_slide return
// something else on success, so their errors are passed on and their values dropped. Delete and
// Duplicate take slide 0, which in the kFodp deck is the one with notes. Add and Notes count back
// from the end, so the deck must hold at least one slide.
Status apply(Presentation& deck, Op op) {
    switch (op) {
        case Op::None:
            return {};
        case Op::Delete:
            return deck.delete_slide(0);
        case Op::Add:
            if (auto r = deck.add_slide(deck.slides.size() - 1, 0); !r) return std::unexpected(r.error());
            return {};
        case Op::Duplicate:
            if (auto r = deck.duplicate_slide(0); !r) return std::unexpected(r.error());
            return {};
        case Op::Notes: {
            // The last slide: the one without notes in every deck here.
            return deck.set_notes(deck.slides.size() - 1, "New notes\nsecond line");
        }
    }
    return {};
}

// One row of the table. The name also names the source, saved and converted files, so it must be
// unique. The bytes come from a function, so a deck is made only when its case runs. A case with
// open_error stops before its ops are applied, and save_key is looked at only after them.
struct Case {
    std::string name;
    std::function<std::string()> bytes;
    std::vector<Op> ops;
    std::string open_error;  // the start of the load failure's display text; empty when it opens
    std::string unreadable;  // the start of the first unreadable part's text; empty when all read
    std::string save_key;    // the catalogue key of the save refusal; empty when it saves
    bool same_texts = false;  // LibreOffice reads the same texts (its own decks)
};

std::vector<Case> cases() {
    auto made = [] { return libreoffice_deck(); };
    // Reading the file waits until the case runs. Keeping just the pointer is enough because the
    // names passed in are string literals, which live as long as the program.
    auto file = [](const char* name) { return [name] { return fault(name); }; };
    auto master_broken = [] {
        return rezipped(libreoffice_deck(), [](auto& entries) {
            std::string& master = entry(entries, "ppt/slideMasters/slideMaster1.xml");
            // The end tag does not match the start tag, so the master is no longer well-formed XML
            // while the other entries keep their content.
            master.insert(master.find("<p:cSld"), "<p:oops></p:wrong>");
        });
    };
    auto entry_twice = [] {
        // The zip writer refuses a name twice: the second entry is renamed in the bytes.
        std::string bytes = rezipped(libreoffice_deck(), [](auto& entries) {
            // The extra entry carries the second slide's content under a name that differs from
            // the first slide's only in case.
            entries.emplace_back("ppt/slides/slide1.XML", entry(entries, "ppt/slides/slide2.xml"));
        });
        // A zip stores a name in the entry's local header and again in the central directory, so
        // the loop goes on until no match is left. Both names are 21 bytes long, so no offset or
        // length field goes stale, and a zip's checksums cover the data of an entry, not its name.
        for (std::size_t at; (at = bytes.find("ppt/slides/slide1.XML")) != std::string::npos;) bytes.replace(at, 21, "ppt/slides/slide1.xml");
        return bytes;
    };
    auto slide_listed_twice = [] {
        return rezipped(libreoffice_deck(), [](auto& entries) {
            std::string& main = entry(entries, "ppt/presentation.xml");
            const auto at = main.find("<p:sldId ");
            // The 2 takes in the closing "/>", so the copy is a whole element and can be inserted
            // right behind the one it came from.
            const auto end = main.find("/>", at) + 2;
            std::string again = main.substr(at, end - at);
            // Changes the first id attribute only, three characters long: 256 would become 999.
            // The relationship id stays the same, so two list items with different slide ids lead
            // to one slide part.
            again.replace(again.find("id=\"") + 4, 3, "999");
            main.insert(end, again);
        });
    };
    // Three empty strings whose names say what an empty field means in each column, so a row
    // without an expected error reads as "opens, reads, saves".
    const std::string opens, reads, saves;
    return {
        // A deck listing every relationships part as an override of its own.
        {"lo-delete", made, {Op::Delete}, opens, reads, saves, true},
        {"lo-delete-noted", made, {Op::Notes, Op::Delete}, opens, reads, saves, true},
        {"lo-duplicate-noted", made, {Op::Duplicate, Op::Delete}, opens, reads, saves, true},
        {"lo-add", made, {Op::Add}, opens, reads, saves, true},
        {"lo-duplicate", made, {Op::Duplicate}, opens, reads, saves, true},
        {"lo-notes", made, {Op::Notes}, opens, reads, saves, true},
        {"bug60993-delete", file("poi-bug60993.pptx"), {Op::Add, Op::Delete}, opens, reads, saves, false},
        {"bug60993-add", file("poi-bug60993.pptx"), {Op::Add}, opens, reads, saves, false},
        {"bug60993-duplicate", file("poi-bug60993.pptx"), {Op::Duplicate}, opens, reads, saves, false},
        {"bug60993-notes", file("poi-bug60993.pptx"), {Op::Notes}, opens, reads, saves, false},
        // Its slide links to a part that was never there: the copy's link is no new fault.
        {"japanese-unedited", file("poi-with_japanese.pptx"), {}, opens, reads, saves, false},
        {"japanese-duplicate", file("poi-with_japanese.pptx"), {Op::Duplicate}, opens, reads, saves, false},
        // A master that does not parse: the slides show, the deck is not written over it.
        {"php-master", file("phppresentation-Sample_01_Simple.pptx"), {}, opens,
         "ppt/slideMasters/slideMaster1.xml: malformed xml", "slides_editor.save_view_only", false},
        {"lo-master", master_broken, {}, opens, "ppt/slideMasters/slideMaster1.xml: malformed xml",
         "slides_editor.save_view_only", false},
        {"lo-entry-twice", entry_twice, {},
         "conversion error: presentation: the package holds two entries named ppt/slides/slide1.xml", reads, saves, false},
        {"lo-slide-twice", slide_listed_twice, {},
         "conversion error: presentation: slide part ppt/slides/slide1.xml is listed more than once", reads, saves, false},
        {"password", encrypted_deck, {}, "conversion error: presentation: the deck is protected by a password", reads,
         saves, false},
    };
}

// The part of a PeerSlide that gets compared. The defaulted equality checks the texts in order and
// then the notes, and lets whole decks be compared as vectors.
struct PeerView {
    std::vector<std::string> texts;
    std::string notes;
    bool operator==(const PeerView&) const = default;
};

std::vector<PeerView> texts_of(const std::vector<PeerSlide>& slides) {
    std::vector<PeerView> out;
    for (const PeerSlide& s : slides) out.push_back({s.texts, s.notes});
    return out;
}

TEST(FaultDecks, OpenEditAndSave) {
    ASSERT_TRUE(have_tool("soffice"));
    ScratchDir dir;
    // What the second pass needs from the first. Our reading is taken from the saved file opened
    // again, not from the deck in memory, so both sides describe the same bytes.
    struct Saved {
        std::string name;
        std::vector<PeerView> ours;
        bool same_texts;
    };
    std::vector<Saved> saved;
    for (const Case& c : cases()) {
        std::vector<std::string_view> names;
        for (Op op : c.ops) names.push_back(op_name(op));
        SCOPED_TRACE(fmt::format("{} ({})", c.name, fmt::join(names, ", ")));
        const fs::path source = dir / (c.name + ".source.pptx");
        write_bytes(source, c.bytes());
        auto deck = Presentation::open(source);
        if (!c.open_error.empty()) {
            // A failing ASSERT leaves the whole test, so the cases after it and the LibreOffice
            // pass do not run; a failing EXPECT lets the loop go on.
            ASSERT_FALSE(deck);
            EXPECT_TRUE(deck.error().display().starts_with(c.open_error)) << deck.error().display();
            continue;
        }
        ASSERT_TRUE(deck) << deck.error().display();
        if (c.unreadable.empty()) {
            EXPECT_TRUE(deck->unreadable.empty()) << fmt::format("{}", fmt::join(deck->unreadable, "; "));
        } else {
            // The list must not be empty before its first item is read. Such a deck still has
            // slides to show but counts as view only.
            ASSERT_FALSE(deck->unreadable.empty());
            EXPECT_TRUE(deck->unreadable[0].starts_with(c.unreadable)) << deck->unreadable[0];
            EXPECT_TRUE(deck->view_only());
            EXPECT_FALSE(deck->views.empty());
        }
        // The expected slide count follows the ops: the three slides of kFodp become 2 after
        // Delete, and 4 and then 3 again after Duplicate and Delete.
        std::size_t want = deck->views.size();
        for (Op op : c.ops) {
            ASSERT_TRUE(apply(*deck, op));
            if (op == Op::Delete) --want;
            if (op == Op::Add || op == Op::Duplicate) ++want;
        }
        const fs::path target = dir / (c.name + ".pptx");
        // The target exists before the save, so a refused save can be shown to leave the old
        // content alone, and a successful one has to replace it.
        write_bytes(target, "kept");
        Status s = deck->save(target);
        if (!c.save_key.empty()) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().key, c.save_key) << s.error().display();
            EXPECT_EQ(read_bytes(target), "kept");
            continue;
        }
        ASSERT_TRUE(s) << s.error().display();
        auto back = Presentation::open(target);
        ASSERT_TRUE(back) << back.error().display();
        ASSERT_EQ(back->views.size(), want);
        // Looking at the last slide works because no case adds or duplicates a slide after Notes;
        // a Delete takes the first slide and leaves the noted one at the end.
        if (std::find(c.ops.begin(), c.ops.end(), Op::Notes) != c.ops.end()) {
            EXPECT_EQ(back->views.back().notes, "New notes\nsecond line");
        }
        // Saved again from what was read back, the deck still saves.
        EXPECT_TRUE(back->to_bytes()) << back->to_bytes().error().display();
        std::vector<PeerSlide> peer_view(back->views.size());
        saved.push_back({c.name, texts_of(our_slides(*back, peer_view)), c.same_texts});
    }

    // One LibreOffice run reads every saved deck.
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                     "--norestore", "--convert-to", "odp", "--outdir", (dir / "odp").string()};
    // Only decks that were saved are passed on; cases that ended in an expected refusal never
    // entered the list.
    for (const Saved& s : saved) argv.push_back((dir / (s.name + ".pptx")).string());
    run_tool(argv, 600, (dir / "soffice.log").string());
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.name);
        // LibreOffice names its output after the input file, so the case name finds the converted
        // deck. Its presence decides whether the deck was read.
        const fs::path odp = dir / "odp" / (s.name + ".odp");
        ASSERT_TRUE(fs::exists(odp)) << "LibreOffice did not read the saved deck";
        auto theirs = texts_of(peer_slides(odp));
        ASSERT_EQ(theirs.size(), s.ours.size());
        // For decks from other programs only the slide count is compared; the texts and notes must
        // match just where the case says so.
        if (s.same_texts) {
            EXPECT_EQ(theirs, s.ours);
        }
    }
}

}  // namespace
