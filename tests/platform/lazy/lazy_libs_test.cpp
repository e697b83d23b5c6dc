// The libraries the first frame does not need are bound on first use: neither the shipped
// program nor a program linked as it is loads them at start, and each works through its
// first call. Every test runs in a process of its own (CTest), so each starts unbound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/base/archive.hpp"
#include "core/base/zip.hpp"
#include "core/document/text/encoding.hpp"
#include "core/net/http.hpp"
#include "core/ocr/ocr.hpp"
#include "core/pdf/ops.hpp"
#include "core/spell/speller.hpp"
#include "core/spell/tokens.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

// Full sonames, version suffix included, since readelf prints them that way and dlopen matches
// them that way. Both the check on the shipped program and the one on this process go through the
// whole list.
const char* const kBoundOnFirstUse[] = {"libtesseract.so.5",    "liblept.so.5",     "libqpdf.so.29",
                                        "libhunspell-1.7.so.0", "libsentencepiece.so.0", "libarchive.so.13",
                                        "libcurl.so.4",         "libicuuc.so.72",   "libgomp.so.1",
                                        "libnotify.so.4",       "libsecret-1.so.0", "libgobject-2.0.so.0",
                                        "libtiff.so.6",         "libre2.so.9",      "libuchardet.so.0",
                                        "libwebp.so.7",         "libzip.so.4",      "libjpeg.so.62"};

// RTLD_NOLOAD makes dlopen answer only for a library already in the process, so asking never binds
// the library being asked about.
bool loaded(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    // A null handle here means not resident. A non-null one took a reference, which has to be
    // given back or the query itself would keep the library in memory.
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// Runs the command through the shell and collects its standard output until the end. The exit
// status is dropped and a failed popen gives an empty string, so callers have to look for text
// that proves the tool ran.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    // Appends by count, not as a C string, so a short last block and embedded zero bytes come
    // through unchanged.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Looks one level down, as in /usr/share/tesseract-ocr/5/tessdata, so the version directory need
// not be known. Gives the first one that holds the English data, or an empty path when there is
// none.
std::filesystem::path tessdata_dir() {
    std::error_code ec;
    // With the error code, a missing base directory yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/tesseract-ocr", ec)) {
        const std::filesystem::path dir = entry.path() / "tessdata";
        if (std::filesystem::exists(dir / "eng.traineddata")) return dir;
    }
    return {};
}

class LazyLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running. In a build that links the libraries at
        // start, the checks that they are absent could not hold.
        if (!OVISTO_LAZY_LIBS) GTEST_SKIP() << "this build links the libraries at start";
    }
};

TEST_F(LazyLibraries, ShippedProgramNeedsNoneOfThem) {
    const std::string dynamic = run("readelf -d '" OVISTO_DESKTOP "'");
    // Guards the loop below: with readelf missing or the path wrong, the output would name no
    // library at all and every absence check would pass.
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    // One that is listed here again has a function the program calls that platform/lazy
    // does not define.
    for (const char* soname : kBoundOnFirstUse)
        EXPECT_EQ(dynamic.find(std::string("[") + soname + "]"), std::string::npos) << soname;
}

TEST_F(LazyLibraries, NoneLoadedAtStart) {
    for (const char* soname : kBoundOnFirstUse) EXPECT_FALSE(loaded(soname)) << soname;
}

// Each library, through the code that uses it: unbound before, bound and right after.
struct FirstUse {
    const char* name;
    // Must all be absent before the use and present after it.
    std::vector<const char*> libraries;
    // Carries its own assertions. A failed ASSERT inside leaves only this function, so the caller
    // still goes on to check what was loaded.
    std::function<void(const test::TempDir&)> use;
};

// The test parameter is a position in this list, so the order decides which case each numbered
// test runs.
std::vector<FirstUse> first_uses() {
    return {
        {"Unicode properties", {"libicuuc.so.72"},
         [](const test::TempDir&) {
             EXPECT_TRUE(spell::is_letter(U'\u0436'));
             // U+02BB is a modifier letter that looks like an apostrophe; it has to count as a
             // letter, while the Arabic-Indic digit below must not.
             EXPECT_TRUE(spell::is_letter(U'\u02BB'));
             EXPECT_FALSE(spell::is_letter(U'\u0661'));
         }},
        {"tar archive", {"libarchive.so.13"},
         [](const test::TempDir& dir) {
             std::filesystem::create_directories(dir / "in");
             // The temporary stream closes at the end of the statement, so the text is on disk
             // before tar reads it.
             std::ofstream(dir / "in" / "note.txt") << "kept";
             // The tar program makes the archive, so libarchive is first needed by the reader.
             // With -C the entry is stored as plain note.txt, without the directory.
             ASSERT_EQ(std::system(("tar -czf '" + (dir / "a.tar.gz").string() + "' -C '" + (dir / "in").string() +
                                    "' note.txt")
                                       .c_str()),
                       0);
             Result<archive::Reader> reader = archive::Reader::open(dir / "a.tar.gz");
             ASSERT_TRUE(reader) << reader.error().text;
             Result<std::optional<archive::Entry>> entry = reader->next();
             // Two conditions: the call succeeded, and it gave an entry.
             ASSERT_TRUE(entry && *entry);
             EXPECT_EQ((*entry)->name, "note.txt");
         }},
        {"HTTP request", {"libcurl.so.4"},
         [](const test::TempDir&) {
             test::LoopbackServer server;
             test::Reply reply;
             reply.body = "bound";
             server.on("GET", "/hello", reply);
             Result<http::Client> client = http::client(std::chrono::seconds(20));
             ASSERT_TRUE(client) << client.error().text;
             Result<http::Response> response = client->send(http::Request::get(server.url("/hello")));
             ASSERT_TRUE(response) << response.error().text;
             EXPECT_EQ(response->status, 200);
             EXPECT_EQ(response->body, "bound");
         }},
        {"PDF pages turned", {"libqpdf.so.29"},
         [](const test::TempDir& dir) {
             // Two pages, each object at the offset the cross-reference table gives.
             const std::vector<std::string> objects = {
                 "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"};
             std::string pdf = "%PDF-1.4\n";
             std::vector<std::size_t> offsets;
             for (std::size_t i = 0; i < objects.size(); ++i) {
                 // Taken before the object is appended: the header is 9 bytes, so object 1 starts
                 // at 9, and being 49 bytes long it puts object 2 at 58.
                 offsets.push_back(pdf.size());
                 pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
             }
             const std::size_t xref = pdf.size();
             // Five entries, numbered 0 to 4; entry 0 is the head of the free list, which is why
             // the objects count from 1.
             pdf += "xref\n0 5\n0000000000 65535 f \n";
             for (std::size_t offset : offsets) {
                 char line[32];
                 // Every cross-reference entry must be exactly 20 bytes, line end included, hence
                 // the zero padding and the space before the newline.
                 std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
                 pdf += line;
             }
             pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
             std::ofstream(dir / "in.pdf", std::ios::binary) << pdf;
             // Page indexes count from zero: {1} turns the second page, which pdfinfo reports as
             // page 2.
             const Status turned = ops::rotate(dir / "in.pdf", {1}, 90, dir / "out.pdf");
             ASSERT_TRUE(turned) << turned.error().text;
             const std::string info = run("pdfinfo -f 1 -l 2 '" + (dir / "out.pdf").string() + "'");
             // The space pattern directly before the 0 keeps a rotation of 90 from matching.
             EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 rot: +0\n"))) << info;
             EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 rot: +90\n"))) << info;
         }},
        {"spelling", {"libhunspell-1.7.so.0"},
         [](const test::TempDir&) {
             // The dictionary's first line is its word count. The TRY letters are those hunspell
             // tries in suggestions; inserting the o turns wrld into world.
             Result<spell::Speller> speller = spell::Speller::from_bytes(
                 "en", spell::Apostrophes::Plain, "SET UTF-8\nTRY esianrtolcdugmphbyfvkwz\n", "2\nhello\nworld\n");
             ASSERT_TRUE(speller) << speller.error().text;
             EXPECT_TRUE(speller->is_known("hello"));
             const auto unknown = speller->misspelled("hello wrld");
             ASSERT_EQ(unknown.size(), 1u);
             // Start and end of the word, end exclusive: "hello " takes 6, and 6 + 4 letters gives
             // 10.
             EXPECT_EQ(unknown[0], (std::pair<std::size_t, std::size_t>{6, 10}));
             const std::vector<std::string> suggestions = speller->suggest("wrld");
             EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), "world"), suggestions.end());
         }},
        {"zip package", {"libzip.so.4"},
         [](const test::TempDir&) {
             zip::ZipResult<std::string> built = zip::build({{"a.txt", "first"}, {"b/c.xml", "<c/>"}});
             ASSERT_TRUE(built);
             zip::ZipResult<zip::Archive> archive = zip::Archive::open(std::make_shared<const std::string>(*built));
             ASSERT_TRUE(archive);
             ASSERT_EQ(archive->entries().size(), 2u);
             EXPECT_EQ(archive->entries()[1].name, "b/c.xml");
             zip::ZipResult<std::string> first = archive->read(0);
             ASSERT_TRUE(first);
             EXPECT_EQ(*first, "first");
         }},
        {"encoding guess", {"libuchardet.so.0"},
         [](const test::TempDir&) {
             const std::string text =
                 "\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a \u0434\u0435\u043b\u0430? "
                 "\u042d\u0442\u043e \u043f\u0440\u043e\u0432\u0435\u0440\u043a\u0430 "
                 "\u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a\u0438 \u0442\u0435\u043a\u0441\u0442\u0430 "
                 "\u043d\u0430 \u0440\u0443\u0441\u0441\u043a\u043e\u043c \u044f\u0437\u044b\u043a\u0435.";
             const document::encoding::Encoded legacy = document::encoding::encode(text, "windows-1251");
             const std::optional<std::string> guess = document::encoding::system_detector().guess(legacy.bytes);
             ASSERT_TRUE(guess);
             // Compares the decoded text, not the charset name, so any guess that reads these
             // bytes back correctly passes.
             EXPECT_EQ(document::encoding::decode(legacy.bytes, *guess), text) << *guess;
         }},
        {"OCR, its OpenMP runtime limited to one thread", {"libtesseract.so.5", "liblept.so.5", "libgomp.so.1"},
         [](const test::TempDir&) {
             const std::filesystem::path tessdata = tessdata_dir();
             ASSERT_FALSE(tessdata.empty());
             Result<ocr::OcrEngine> engine = ocr::OcrEngine::create({.tessdata_dir = tessdata, .languages = {"eng"}});
             ASSERT_TRUE(engine) << engine.error().text;
             // Four bytes a pixel, all 255: an opaque white page of 153600 bytes. Only success is
             // checked, not what was recognized.
             pdf::RgbaImage white{.width = 320, .height = 120, .pixels = std::vector<std::uint8_t>(320 * 120 * 4, 255)};
             Result<ocr::OcrPage> page = engine->recognize(white);
             ASSERT_TRUE(page) << page.error().text;
             // The program never started itself again: the variable was set before the runtime
             // was loaded, which read it then.
             void* gomp = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
             ASSERT_NE(gomp, nullptr);
             // Looked up in the runtime already loaded; a direct call would make this program link
             // to it.
             auto limit = reinterpret_cast<int (*)()>(::dlsym(gomp, "omp_get_thread_limit"));
             ASSERT_NE(limit, nullptr);
             EXPECT_EQ(limit(), 1);
             ::dlclose(gomp);
         }},
    };
}

// LazyLibraries already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FirstUseBinds : public LazyLibraries, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FirstUseBinds, LibraryLoadedByItsFirstCall) {
    // Has to be a copy: the vector is a temporary, and a reference into it would dangle after this
    // line.
    const FirstUse use = first_uses().at(GetParam());
    // Stops here if a library is already present, since its presence afterwards would then prove
    // nothing.
    for (const char* soname : use.libraries) ASSERT_FALSE(loaded(soname)) << use.name << ": " << soname;
    test::TempDir dir;
    use.use(dir);
    for (const char* soname : use.libraries) EXPECT_TRUE(loaded(soname)) << use.name << ": " << soname;
}

// Positions 0 to 7, the end being exclusive. A case added to first_uses runs only once the 8 is
// raised; a range past the list makes at() throw.
INSTANTIATE_TEST_SUITE_P(Libraries, FirstUseBinds, ::testing::Range<std::size_t>(0, 8));

}  // namespace
}  // namespace ovisto
