// The PDF component's download against a loopback server: the build's own archive installs
// and binds; anything that is not exactly the pinned archive and library installs nothing.
#include "core/recognition/pdfium.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/sha256.hpp"
#include "core/pdf/pdf.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::LoopbackServer;
using test::TempDir;

// The archive and the library come from the build tree, so both must have been built before these
// tests run.
const fs::path kBuildArchive = fs::path(OVISTO_BINARY_DIR) / "pdfium-dist" / "pdfium-linux-x64.tgz";
const fs::path kBuildLibrary = fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium" / "libpdfium.so";

// Strips all trailing slashes because the fixture appends "/pdfium" itself.
std::string base_of(const LoopbackServer& server) {
    std::string b = server.url("");
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// Files left in the folder, to show that a refusal leaves nothing behind.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields an empty list. The fixture creates the
    // target folder, so there an empty list means an empty folder.
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A gzip-compressed tar archive made by Python's tarfile from `entries`, a Python list of
// (name, kind, data) with kind "file", "symlink", "hardlink", "chardev" or "dir".
std::string make_tgz(const TempDir& dir, const std::string& entries) {
    const fs::path out = dir / "made.tgz";
    // entries is pasted into the script as Python source, so it has to be a valid list expression.
    // For links, data is the target; for a device or a folder it ends up in a field that has no
    // use there.
    const std::string script = "import io, sys, tarfile\n"
                               "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                               "for name, kind, data in " + entries + ":\n"
                               "    i = tarfile.TarInfo(name)\n"
                               "    if kind == 'file':\n"
                               "        i.size = len(data); t.addfile(i, io.BytesIO(data)); continue\n"
                               "    i.type = {'symlink': tarfile.SYMTYPE, 'hardlink': tarfile.LNKTYPE,\n"
                               "              'chardev': tarfile.CHRTYPE, 'dir': tarfile.DIRTYPE}[kind]\n"
                               "    i.linkname = data.decode()\n"
                               "    t.addfile(i)\n"
                               "t.close()\n";
    const fs::path py = dir / "make.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts.
    std::ofstream(py) << script;
    EXPECT_EQ(std::system(("python3 " + test::quoted(py) + " " + test::quoted(out)).c_str()), 0);
    // The bytes are returned instead of the path because the next call with the same folder
    // overwrites made.tgz.
    return test::read_bytes(out);
}

// One server, one target folder and one manager per case, so neither files nor request counts
// carry over between cases.
struct Fixture {
    LoopbackServer server;
    TempDir dir;
    ModelManager manager = test::manager_at(dir / "tessdata");
    fs::path target = dir / "pdfium";

    // Serves the given archive, by default the build's own. Without a call to pin, the manager
    // expects the build's hashes, so another archive is refused.
    explicit Fixture(const std::string& archive = test::read_bytes(kBuildArchive)) {
        manager.settings.pdfium_release_url = base_of(server) + "/pdfium";
        manager.download_options.read_timeout = std::chrono::seconds(5);
        server.on("GET", "/pdfium/pdfium-linux-x64.tgz", test::reply(200, archive));
        fs::create_directories(target);
    }
    // Pins an archive the test made, holding a library of `library` bytes.
    void pin(const std::string& archive, const std::string& library) {
        // The order is archive hash, archive size, library hash, library size. Pinning a made
        // archive gets it past the archive check, so that the rules for the entry inside decide
        // the result.
        manager.pdfium_pin = {sha256_hex(archive), archive.size(), sha256_hex(library), library.size()};
    }
};

TEST(PdfiumNames, LinuxNamesAndTheArchiveAddress) {
    EXPECT_EQ(pdfium_library_name(), "libpdfium.so");
    EXPECT_EQ(pdfium_platform(), "linux-x64");
    EXPECT_EQ(pdfium_archive_name("linux-x64"), "pdfium-linux-x64.tgz");
    // Trailing slashes of the base are dropped, however many there are, so both forms give one
    // address.
    EXPECT_EQ(pdfium_archive_url("https://cdn.example/pdfium///", "a.tgz"), "https://cdn.example/pdfium/a.tgz");
    EXPECT_EQ(pdfium_archive_url("https://cdn.example/pdfium", "a.tgz"), "https://cdn.example/pdfium/a.tgz");
    // The build pins what it packed.
    const PdfiumPin pin = PdfiumPin::of_build();
    ASSERT_FALSE(pin.empty());
    // The pin is compared with hashes taken from the files now, so a pin that is out of step with
    // the build tree fails here.
    EXPECT_EQ(pin.archive_sha256, *sha256_file(kBuildArchive));
    EXPECT_EQ(pin.library_sha256, *sha256_file(kBuildLibrary));
    EXPECT_EQ(pin.library_size, fs::file_size(kBuildLibrary));
}

// The one test of this file that binds the library: binding is for the whole process.
TEST(EnsurePdfium, InstallsTheBuildsArchiveAndTheEngineBindsIt) {
    Fixture f;
    // The extra slashes must not reach the server: the path asserted below has none doubled.
    f.manager.settings.pdfium_release_url += "///";
    auto got = f.manager.ensure_pdfium(f.target, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, f.target / "libpdfium.so");
    // The exact listing shows that the downloaded archive and partial files are gone once the
    // library is in place.
    EXPECT_EQ(listing(f.target), std::vector<std::string>{"libpdfium.so"});
    EXPECT_EQ(*sha256_file(*got), PdfiumPin::of_build().library_sha256);
    ASSERT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.server.requests()[0].path, "/pdfium/pdfium-linux-x64.tgz");

    // Present now: no second request.
    ASSERT_TRUE(f.manager.ensure_pdfium(f.target, JobContext::silent()));
    EXPECT_EQ(f.server.requests().size(), 1u);

    // Pinned makes create compare the library with the build's pin before it binds, so this
    // succeeds only with the right bytes.
    auto engine = pdf::PdfEngine::create(f.target, pdf::LibraryCheck::Pinned);
    ASSERT_TRUE(engine) << engine.error().display();
    const fs::path pdf = f.dir / "two.pdf";
    ASSERT_TRUE(engine->create(pdf, [](pdf::PdfBuilder& b) -> Status {
        // Makes one page of 200 by 300 and one of 300 by 200. An error from either call leaves the
        // lambda as its Status and fails the create call.
        for (float w : {200.0f, 300.0f}) {
            auto page = b.new_page(w, 500 - w);
            if (!page) return Unexpected(page.error());
            if (Status s = b.generate_content(*page); !s) return s;
        }
        return {};
    }));
    auto doc = engine->open(pdf);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->pages, 2u);
}

TEST(EnsurePdfium, ALibraryAlreadyThereIsUsedWithoutARequest) {
    Fixture f;
    TempDir resources;
    // These bytes are no real library. ensure_pdfium goes by the presence of the file, while its
    // content is checked at binding, as the last test shows.
    test::write_bytes(resources / "libpdfium.so", "shipped");
    f.manager.resources_pdfium = resources.path();
    auto shipped = f.manager.ensure_pdfium(f.target, JobContext::silent());
    ASSERT_TRUE(shipped);
    EXPECT_EQ(*shipped, resources / "libpdfium.so");

    // With no library in the resources folder, the one in the target folder is used next, still
    // without a request.
    f.manager.resources_pdfium = resources / "missing";
    test::write_bytes(f.target / "libpdfium.so", "downloaded before");
    auto present = f.manager.ensure_pdfium(f.target, JobContext::silent());
    ASSERT_TRUE(present);
    EXPECT_EQ(*present, f.target / "libpdfium.so");
    EXPECT_EQ(f.server.requests().size(), 0u);
}

TEST(EnsurePdfium, AnythingButThePinnedArchiveAndLibraryInstallsNothing) {
    TempDir scratch;
    // The literal is split because a C++ hex escape takes all hex digits that follow, and the E of
    // ELF is one. Python's \x takes exactly two digits, so the Python form of the same 29 bytes
    // needs no split.
    const std::string lib = "\x7f" "ELF a small stand-in library";
    struct Case {
        const char* what;
        std::string entries;    // the archive made by the test, or empty for a special case
        ErrorKind kind;
    };
    const std::string b = "b'" + std::string("\\x7fELF a small stand-in library") + "'";
    // Config stands for an archive without a regular file at lib/libpdfium.so, and Checksum for a
    // regular file there that differs from the pin. Against the pinned 29 bytes, the sizes tried
    // are 34, 5 and again 29 with zeros, so the last of these can be told only by its hash.
    const Case cases[] = {
        {"the entry is a symbolic link", "[('lib/libpdfium.so', 'symlink', b'/etc/passwd')]", ErrorKind::Config},
        {"the entry is a hard link", "[('lib/x', 'file', " + b + "), ('lib/libpdfium.so', 'hardlink', b'lib/x')]",
         ErrorKind::Config},
        {"the entry is a device", "[('lib/libpdfium.so', 'chardev', b'')]", ErrorKind::Config},
        {"the entry is larger than pinned", "[('lib/libpdfium.so', 'file', " + b + " + b'extra')]",
         ErrorKind::Checksum},
        {"the entry is smaller than pinned", "[('lib/libpdfium.so', 'file', b'short')]", ErrorKind::Checksum},
        {"the entry differs in content", "[('lib/libpdfium.so', 'file', b'\\x00' * " + std::to_string(lib.size()) + ")]",
         ErrorKind::Checksum},
        {"the entry lies one folder deeper", "[('pdfium/lib/libpdfium.so', 'file', " + b + ")]", ErrorKind::Config},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = make_tgz(scratch, c.entries);
        Fixture f(archive);
        // The archive is pinned as made, so its own hash and size match and the refusal has to
        // come from the entry.
        f.pin(archive, lib);
        auto got = f.manager.ensure_pdfium(f.target, JobContext::silent());
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is(c.kind)) << got.error().display();
        EXPECT_EQ(listing(f.target), std::vector<std::string>{});
    }

    // "./lib/libpdfium.so" is the same entry; the first of two is the one taken.
    const std::string dotted = make_tgz(scratch, "[('./lib/libpdfium.so', 'file', " + b +
                                                     "), ('lib/libpdfium.so', 'file', b'second')]");
    // Taking the later entry would fail the pin, since "second" has 6 bytes and not 29.
    Fixture ok(dotted);
    ok.pin(dotted, lib);
    auto got = ok.manager.ensure_pdfium(ok.target, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(test::read_bytes(*got), lib);
}

TEST(EnsurePdfium, ATamperedOrUnreadableDownloadInstallsNothing) {
    std::string changed = test::read_bytes(kBuildArchive);
    // Flips one bit and keeps the size, so the hash of the archive alone gives the change away.
    changed[changed.size() / 2] ^= 0x01;
    {
        Fixture f(changed);
        auto got = f.manager.ensure_pdfium(f.target, JobContext::silent());
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is(ErrorKind::Checksum)) << got.error().display();
        EXPECT_EQ(listing(f.target), std::vector<std::string>{});
    }
    {
        // Not gzip at all, pinned as it is: the checks pass, unpacking fails.
        const std::string garbage = "this is not a gzip stream";
        Fixture f(garbage);
        // The library half of this pin is never compared, because unpacking fails first; the error
        // is therefore Io and not Checksum.
        f.pin(garbage, "library");
        auto got = f.manager.ensure_pdfium(f.target, JobContext::silent());
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is(ErrorKind::Io)) << got.error().display();
        EXPECT_EQ(listing(f.target), std::vector<std::string>{});
    }
    {
        // Plain http is for the loopback interface only.
        Fixture f;
        // The address is refused before anything is sent, and the loopback server sees no request
        // either.
        f.manager.settings.pdfium_release_url = "http://downloads.example.org/pdfium";
        auto got = f.manager.ensure_pdfium(f.target, JobContext::silent());
        ASSERT_FALSE(got);
        EXPECT_EQ(listing(f.target), std::vector<std::string>{});
        EXPECT_EQ(f.server.requests().size(), 0u);
    }
}

TEST(EnsurePdfium, ACancelBeforeTheLibraryIsInPlaceInstallsNothing) {
    const std::string archive = test::read_bytes(kBuildArchive);
    // The second round cancels when the archive is complete but not yet installed, so the token
    // has to be looked at again after the transfer. Checking it only while bytes arrive would let
    // the library through.
    for (bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "cancelled once the last byte arrived" : "cancelled mid-download");
        Fixture f;
        CancelToken token;
        // The lambda refers to at_end, archive and token of this round, all of which outlive the
        // call to ensure_pdfium.
        auto sink = std::make_shared<const ProgressFn>([&](Progress p) {
            if (at_end ? p.done == archive.size() : p.done > 0) token.cancel();
        });
        auto got = f.manager.ensure_pdfium(f.target, JobContext(token, sink));
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is(ErrorKind::Cancelled)) << got.error().display();
        EXPECT_EQ(listing(f.target), std::vector<std::string>{});
    }
}

TEST(PinnedBinding, AChangedInstalledLibraryIsNotLoaded) {
    TempDir dir;
    std::string bytes = test::read_bytes(kBuildLibrary);
    // One flipped bit near the end leaves the size and the file's header as they were, so only a
    // hash over the whole content notices it.
    bytes[bytes.size() - 100] ^= 0x01;
    test::write_bytes(dir / "libpdfium.so", bytes);
    // The Checksum error shows that the comparison comes before loading, so the changed library is
    // never bound to the process.
    auto engine = pdf::PdfEngine::create(dir.path(), pdf::LibraryCheck::Pinned);
    ASSERT_FALSE(engine);
    EXPECT_TRUE(engine.error().is(ErrorKind::Checksum));
    EXPECT_EQ(engine.error().display(), "libpdfium.so does not match the manifest");
}

}  // namespace
}  // namespace ovisto::models
