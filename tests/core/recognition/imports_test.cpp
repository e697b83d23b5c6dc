/*
 * Builds model packs on disk, imports them through a ModelManager into a temporary store and
 * checks which files appear there, under which codes, and what a refusal leaves behind. make_zip
 * has Python write the archives, including entries an ordinary tool would not make, and partials
 * looks for leftover ".part" files. import_pack takes a zip or a folder and fills the "pack"
 * variant, whereas import_custom takes one file and a code and fills "custom". Each test gets its
 * own folder, store and manager from the Imports fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/recognition/model_manager.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::read_bytes;
using test::TempDir;
using test::traineddata_bytes;
using test::write_bytes;

// Writes a zip with Python's zipfile. Each entry is "name=file" (bytes of a file),
// "link:name=target" (a symbolic link entry) or "zeros:name=N" (N zero bytes, streamed so a
// huge entry costs little to make).
void make_zip(const fs::path& zip, const std::vector<std::string>& entries) {
    // The arguments are the zip to write and then its entries. Each is split at its first "=", so
    // a name cannot contain one. For a link, create_system 3 means Unix and the upper 16 bits of
    // external_attr hold the file mode, where 0o120777 marks a symbolic link; the entry's content
    // is the link's target.
    static const char* kScript = R"py(
import sys, zipfile
out, entries = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    for e in entries:
        kind, _, rest = e.partition(':') if e.startswith(('link:', 'zeros:')) else ('file', '', e)
        name, _, value = rest.partition('=')
        if kind == 'link':
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, value)
        elif kind == 'zeros':
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, 'w', force_zip64=True) as f:
                left, block = int(value), bytes(1 << 20)
                while left > 0:
                    f.write(block[:min(left, len(block))])
                    left -= len(block)
        else:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, open(value, 'rb').read())
)py";
    // The script lands beside the zip, which is why make_zip.py turns up in the folder listing of
    // the hostile entries test.
    const fs::path script = zip.parent_path() / "make_zip.py";
    write_bytes(script, kScript);
    std::string cmd = "/usr/bin/python3 " + test::quoted(script) + " " + test::quoted(zip);
    // Quoting keeps an entry with a space, such as "a b.traineddata=...", one argument.
    for (const auto& e : entries) cmd += " " + test::quoted(e);
    // A fatal assertion needs a function returning void and leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Every file below `dir` whose name ends in ".part".
std::vector<fs::path> partials(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms do not throw: a store that was never created gives an empty list, which
    // the tests read as no partial files.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().native().ends_with(".part")) out.push_back(it->path());
    return out;
}

class Imports : public ::testing::Test {
protected:
    // Declared first because the paths and the manager below are built from it in order of
    // declaration; it is also destroyed last.
    TempDir dir;
    fs::path store = dir / "data" / "tessdata";
    fs::path src = dir / "src";
    ModelManager m = test::manager_at(store);

    // The payload makes files of the same name distinguishable, so a test can tell which of two
    // was installed.
    fs::path model(const std::string& name, const std::string& payload = "payload") {
        const fs::path p = src / name;
        write_bytes(p, traineddata_bytes(payload));
        return p;
    }
};

// The code is the file name without its extension, with "script/" in front when the file lies in a
// script folder. Other folders, such as tessdata or more, leave no trace in it.
TEST_F(Imports, ArchiveCodesComeFromNamesAndScriptFolders) {
    const auto eng = model("eng.traineddata", "first");
    const auto eng2 = model("other/eng.traineddata", "second");
    const auto latin = model("Latin.traineddata", "latin");
    const auto zip = dir / "pack.zip";
    make_zip(zip, {"tessdata/eng.traineddata=" + eng.string(), "tessdata/script/Latin.traineddata=" + latin.string(),
                   "more/eng.traineddata=" + eng2.string(), "tessdata/README=" + eng.string()});
    auto got = m.import_pack(zip);
    ASSERT_TRUE(got) << got.error().display();
    // Four entries give two models: the second eng loses to the first, and README is passed over
    // for its name although its bytes are a valid model.
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0], (InstalledModel{"eng", "pack", store / "pack" / "eng.traineddata",
                                         traineddata_bytes("first").size(), false}));
    EXPECT_EQ((*got)[1].code, "script/Latin");
    EXPECT_EQ(read_bytes(store / "pack" / "eng.traineddata"), traineddata_bytes("first"));
    EXPECT_EQ(read_bytes(store / "pack" / "script" / "Latin.traineddata"), traineddata_bytes("latin"));
    EXPECT_TRUE(partials(store).empty());
    // An imported model gets no provenance record beside it.
    EXPECT_FALSE(fs::exists(provenance::Provenance::sidecar(store / "pack" / "eng.traineddata")));
}

TEST_F(Imports, HostileEntriesWriteNothingOutsideTheStore) {
    const auto good = model("good.traineddata");
    const auto zip = dir / "evil.zip";
    make_zip(zip, {"../x.traineddata=" + good.string(), "/abs.traineddata=" + good.string(),
                   "a/../../y.traineddata=" + good.string(), "link:linked.traineddata=/etc/passwd",
                   "good.traineddata=" + good.string()});
    auto got = m.import_pack(zip);
    ASSERT_TRUE(got) << got.error().display();
    // Entries with an escaping or absolute path and link entries are skipped, not treated as
    // errors, so the one good model still installs.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].code, "good");
    EXPECT_FALSE(fs::exists(store / "pack" / "linked.traineddata"));
    // "../x" lands in a different place depending on the folder it is resolved against: the store
    // from "pack", "data" from the store, and the temporary folder from "data". All three are
    // checked.
    EXPECT_FALSE(fs::exists(store / "x.traineddata"));
    EXPECT_FALSE(fs::exists(store.parent_path() / "x.traineddata"));
    EXPECT_FALSE(fs::exists(dir / "x.traineddata"));
    EXPECT_FALSE(fs::exists("/abs.traineddata"));
    EXPECT_FALSE(fs::exists(store / "y.traineddata"));
    // Only the store's own tree changed.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(dir.path())) outside.push_back(e.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"data", "evil.zip", "make_zip.py", "src"}));
}

TEST_F(Imports, InflatedBytesCountAgainstTheCap) {
    const auto zip = dir / "bomb.zip";
    // 4 GiB of zeros inflate from a few MiB; the copy stops at the cap, whatever the header says.
    make_zip(zip, {"zeros:eng.traineddata=4294967296"});
    // 8 << 20 is 8388608, the number the error text must quote.
    m.import_limits.entry_bytes = 8 << 20;
    auto got = m.import_pack(zip);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(ErrorKind::Config));
    EXPECT_NE(got.error().text.find("inflates past the limit of 8388608 bytes"), std::string::npos)
        << got.error().text;
    EXPECT_TRUE(partials(store).empty());
    EXPECT_FALSE(fs::exists(store / "pack" / "eng.traineddata"));
}

TEST_F(Imports, APackIsAllOrNothing) {
    const auto good = model("eng.traineddata");
    // Five bytes cannot pass as a model. The valid eng entry comes first in the archive, so its
    // absence afterwards shows that one bad entry holds back the whole pack.
    write_bytes(src / "rus.traineddata", "trunc");
    const auto zip = dir / "half.zip";
    make_zip(zip, {"eng.traineddata=" + good.string(), "rus.traineddata=" + (src / "rus.traineddata").string()});
    auto got = m.import_pack(zip);
    ASSERT_FALSE(got);
    // The message names the ".part" file: an entry is written under that name and checked there
    // before it gets its final one.
    EXPECT_NE(got.error().text.find("rus.traineddata.part is not a valid traineddata file"), std::string::npos)
        << got.error().text;
    EXPECT_FALSE(fs::exists(store / "pack" / "eng.traineddata"));
    EXPECT_TRUE(partials(store).empty());

    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::string text;
    };
    // A zip inside the zip is not opened, so the first pack counts as having no models. A name
    // with a space refuses the pack, unlike the hostile paths above, which are skipped.
    const Case cases[] = {
        {"none.zip", {"README=" + good.string(), "inner.zip=" + good.string()}, "contains no traineddata files"},
        {"blank.zip", {"a b.traineddata=" + good.string()}, "invalid model name segment 'a b'"},
    };
    for (const auto& c : cases) {
        make_zip(dir / c.name, c.entries);
        auto r = m.import_pack(dir / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().is(ErrorKind::Config));
        EXPECT_NE(r.error().text.find(c.text), std::string::npos) << r.error().text;
        EXPECT_TRUE(partials(store).empty());
    }
    write_bytes(dir / "plain.zip", "this is not a zip");
    auto notzip = m.import_pack(dir / "plain.zip");
    ASSERT_FALSE(notzip);
    EXPECT_TRUE(notzip.error().text.starts_with((dir / "plain.zip").string() + ": ")) << notzip.error().text;
}

TEST_F(Imports, DirectoryPacksFollowFoldersOnceAndSkipNonFiles) {
    model("tree/eng.traineddata", "e");
    model("tree/script/Cyrillic.traineddata", "c");
    // The link leads back to the folder that holds it, so a walk that entered it each time would
    // keep descending.
    fs::create_directory_symlink(src / "tree", src / "tree" / "loop");
    // Opening a FIFO for reading blocks until a writer appears, so an import that tried to read
    // this one would hang the test.
    ASSERT_EQ(::mkfifo((src / "tree" / "fifo.traineddata").c_str(), 0600), 0);
    auto got = m.import_pack(src / "tree");
    ASSERT_TRUE(got) << got.error().display();
    std::vector<std::string> codes;
    for (const auto& g : *got) codes.push_back(g.code);
    // Directory iteration has no fixed order, so the codes are sorted before they are compared.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"eng", "script/Cyrillic"}));
}

TEST_F(Imports, SingleFilesGoToCustom) {
    const auto uzb = model("uzb_cyrl.traineddata", "v1");
    auto first = m.import_custom(uzb, "uzb_cyrl");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, (InstalledModel{"uzb_cyrl", "custom", store / "custom" / "uzb_cyrl.traineddata",
                                      traineddata_bytes("v1").size(), true}));
    // The same code imported again replaces the installed file with the new bytes.
    write_bytes(uzb, traineddata_bytes("version two"));
    auto second = m.import_custom(uzb, "uzb_cyrl");
    ASSERT_TRUE(second);
    EXPECT_EQ(read_bytes(second->path), traineddata_bytes("version two"));

    // The file itself is valid, so the refusal comes from the code "my model" alone.
    const auto blank = model("my model.traineddata");
    auto named = m.import_custom(blank, "my model");
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().text, "invalid model name segment 'my model'");
    write_bytes(src / "bad.traineddata", "xy");
    auto bad = m.import_custom(src / "bad.traineddata", "bad");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text.find("file is too small"), std::string::npos);
    EXPECT_TRUE(partials(store).empty());
}

}  // namespace
}  // namespace ovisto::models
