// A DOCX of about 3 MB whose one entry inflates to about 3 GiB: the reader refuses it with a
// clear error (or opens the document without that entry), and the attempt costs little memory.
// Each open runs in a fresh process (this program started again on one test), so its peak is
// that open's alone, never what earlier tests left resident in the heap.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/document/io.hpp"
#include "core/document/shared_bytes.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace ovisto::document {
namespace {

constexpr std::uint32_t kBlock = 1u << 20;       // zeros deflated per step
constexpr std::uint32_t kBlocks = 3000;          // 3000 MiB inflated, still under 4 GiB (no zip64)
constexpr std::uint64_t kPeakLimit = 50u << 20;  // the memory an open may cost

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;  // as the headers declare it
    std::uint32_t offset = 0;
};

std::string local_header(const Entry& e) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, e.method);
    put16(h, 0);
    put16(h, 0x21);  // 1980-01-01
    put32(h, e.crc);
    put32(h, e.compressed);
    put32(h, e.size);
    put16(h, static_cast<std::uint32_t>(e.name.size()));
    put16(h, 0);
    return h + e.name;
}

// Writes a zip file entry by entry to disk: small entries stored, the bomb entry a deflate
// stream of zeros produced block by block, so neither its inflated bytes nor the archive are
// ever held in memory whole. `declared` overrides the bomb's declared size (a header that lies).
class BombWriter {
public:
    explicit BombWriter(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~BombWriter() {
        if (file_) std::fclose(file_);
    }
    bool ok() const { return file_ && ok_; }

    void stored(const std::string& name, const std::string& data) {
        Entry e{
            name,
            0,
            static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
            static_cast<std::uint32_t>(data.size()),
            static_cast<std::uint32_t>(data.size()),
            offset_};
        write(local_header(e));
        write(data);
        entries_.push_back(std::move(e));
    }

    // kBlocks MiB of zeros. Each block ends in a full flush, which empties the compressor's
    // history, so once two blocks come out alike every later block would too: the rest of the
    // stream repeats that block's bytes instead of deflating the same MiB three thousand times.
    void bomb(const std::string& name, std::optional<std::uint32_t> declared) {
        Entry e{name, 8, 0, 0, 0, offset_};
        const long header_at = std::ftell(file_);
        write(local_header(e));
        z_stream z{};
        if (::deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            ok_ = false;
            return;
        }
        const std::vector<unsigned char> zeros(kBlock, 0);
        const std::uint32_t zeros_crc = ::crc32(0, zeros.data(), kBlock);
        std::uint64_t compressed = 0;
        auto step = [&](int flush, std::uint32_t in) {
            std::string out;
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = in;
            unsigned char buf[16384];
            do {
                z.next_out = buf;
                z.avail_out = sizeof buf;
                ::deflate(&z, flush);
                out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
            } while (z.avail_out == 0 || z.avail_in > 0);
            return out;
        };
        std::string previous;
        std::uint32_t crc = 0;
        for (std::uint32_t i = 0; i < kBlocks; ++i) {
            std::string block = previous;
            if (i < 3) block = step(Z_FULL_FLUSH, kBlock);
            if (i >= 1 && i < 3 && block != previous) ok_ = false;  // the repeat would not be the stream
            write(block);
            compressed += block.size();
            previous = std::move(block);
            crc = static_cast<std::uint32_t>(::crc32_combine(crc, zeros_crc, kBlock));
        }
        const std::string tail = step(Z_FINISH, 0);
        write(tail);
        compressed += tail.size();
        ::deflateEnd(&z);
        e.crc = crc;
        e.compressed = static_cast<std::uint32_t>(compressed);
        e.size = declared.value_or(kBlocks * kBlock);
        offset_ = static_cast<std::uint32_t>(std::ftell(file_));
        std::fseek(file_, header_at, SEEK_SET);
        write(local_header(e));
        std::fseek(file_, 0, SEEK_END);
        offset_ = static_cast<std::uint32_t>(std::ftell(file_));
        entries_.push_back(std::move(e));
    }

    void finish() {
        std::string cd;
        for (const Entry& e : entries_) {
            put32(cd, 0x02014b50);
            put16(cd, 20);
            put16(cd, 20);
            put16(cd, 0);
            put16(cd, e.method);
            put16(cd, 0);
            put16(cd, 0x21);
            put32(cd, e.crc);
            put32(cd, e.compressed);
            put32(cd, e.size);
            put16(cd, static_cast<std::uint32_t>(e.name.size()));
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put32(cd, 0);
            put32(cd, e.offset);
            cd += e.name;
        }
        const std::uint32_t at = offset_;
        write(cd);
        std::string end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<std::uint32_t>(entries_.size()));
        put16(end, static_cast<std::uint32_t>(entries_.size()));
        put32(end, static_cast<std::uint32_t>(cd.size()));
        put32(end, at);
        put16(end, 0);
        write(end);
        if (std::fflush(file_) != 0) ok_ = false;
    }

private:
    void write(const std::string& s) {
        if (!file_ || std::fwrite(s.data(), 1, s.size(), file_) != s.size()) ok_ = false;
        offset_ += static_cast<std::uint32_t>(s.size());
    }
    std::FILE* file_;
    bool ok_ = true;
    std::uint32_t offset_ = 0;
    std::vector<Entry> entries_;
};

const std::string kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";
const std::string kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";
const std::string kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
    R"(</Relationships>)";
// The body text and an inline picture whose part is the bomb when the bomb is the image.
const std::string kDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
    R"(<w:body><w:p><w:r><w:t>Salom dunyo</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="952500" cy="952500"/><wp:docPr id="1" name="P"/>)"
    R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
    R"(<pic:nvPicPr><pic:cNvPr id="1" name="P"/><pic:cNvPicPr/></pic:nvPicPr>)"
    R"(<pic:blipFill><a:blip r:embed="rId7"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic>)"
    R"(</wp:inline></w:drawing></w:r></w:p></w:body></w:document>)";

enum class Where { MainPart, Image };

[[maybe_unused]] bool write_bomb(const std::filesystem::path& path, Where where, std::optional<std::uint32_t> declared) {
    BombWriter w(path);
    w.stored("[Content_Types].xml", kContentTypes);
    w.stored("_rels/.rels", kRootRels);
    w.stored("word/_rels/document.xml.rels", kDocumentRels);
    if (where == Where::MainPart) {
        w.bomb("word/document.xml", declared);
    } else {
        w.stored("word/document.xml", kDocument);
        w.bomb("word/media/image1.png", declared);
    }
    w.finish();
    return w.ok();
}

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    return 0;
}

// The open itself, in the process the parent test starts: reads the file named by
// OVISTO_BOMB_FILE and writes "<peak growth in bytes>\n<ok|refused>\n<text or error>" to
// OVISTO_BOMB_REPORT. Skipped in an ordinary run.
TEST(DocxBombChild, Open) {
    const char* file = std::getenv("OVISTO_BOMB_FILE");
    const char* report = std::getenv("OVISTO_BOMB_REPORT");
    if (!file || !report) GTEST_SKIP() << "run by DocxBomb.RefusedOrOpenedWithoutTheEntryInLittleMemory";
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const std::uint64_t before = status_kib("VmHWM");
    std::string outcome;
    {
        Result<Document> d = read_path(file, DocFormat::Docx);
        outcome = d ? "ok\n" + d->plain_text() + "\n" + std::to_string(d->images.size()) + " images"
                    : "refused\n" + d.error().display();
    }
    const std::uint64_t grown = (status_kib("VmHWM") - before) * 1024;
    std::ofstream(report) << grown << "\n" << outcome;
}

struct Outcome {
    bool ran = false;
    std::uint64_t grown = 0;
    bool opened = false;
    std::string text;  // the document's text and image count, or the error
};

[[maybe_unused]] Outcome open_in_fresh_process(const std::filesystem::path& file, const std::filesystem::path& report) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=DocxBombChild.Open";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back("OVISTO_BOMB_FILE=" + file.string());
    env_strings.push_back("OVISTO_BOMB_REPORT=" + report.string());
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = self;
    std::string arg1 = filter;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // The child's own test output would only repeat what the report says.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Outcome out;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return out;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
    std::ifstream in(report);
    std::string line;
    if (!(in >> out.grown) || !std::getline(in, line) || !std::getline(in, line)) return out;
    out.ran = true;
    out.opened = line == "ok";
    out.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
}

TEST(DocxBomb, RefusedOrOpenedWithoutTheEntryInLittleMemory) {
#if OVISTO_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed buffers resident";
#else
    struct Case {
        const char* name;
        Where where;
        std::optional<std::uint32_t> declared;  // none: the headers tell the true size
    };
    const Case cases[] = {
        {"the main part, true sizes", Where::MainPart, std::nullopt},
        {"the main part, sizes understated", Where::MainPart, 4096},
        {"the main part, sizes zero", Where::MainPart, 0},
        {"an image, true sizes", Where::Image, std::nullopt},
        {"an image, sizes understated", Where::Image, 4096},
        // Understated, yet under the entry cap and the ratio limit: only what is really inflated
        // from what is really consumed tells the bomb.
        {"the main part, 100 MiB declared", Where::MainPart, 100u << 20},
        {"an image, 400 MiB declared", Where::Image, 400u << 20},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "bomb.docx";
        ASSERT_TRUE(write_bomb(file, c.where, c.declared));
        const auto size = std::filesystem::file_size(file);
        EXPECT_GT(size, 2u << 20);
        EXPECT_LT(size, 4u << 20);
        const Outcome o = open_in_fresh_process(file, dir / "report.txt");
        ASSERT_TRUE(o.ran) << "the child process did not report";
        std::printf("%s: %s after a peak growth of %llu KiB (%s)\n", c.name, o.opened ? "opened" : "refused",
                    static_cast<unsigned long long>(o.grown >> 10), o.text.c_str());
        EXPECT_LT(o.grown, kPeakLimit);
        if (o.opened) {
            // Opened: the document's own text is there and the bomb's bytes are not.
            EXPECT_EQ(c.where, Where::Image) << o.text;
            EXPECT_NE(o.text.find("Salom dunyo"), std::string::npos) << o.text;
            EXPECT_NE(o.text.find("\n0 images"), std::string::npos) << o.text;
        } else {
            // A clear error: it names the entry and why, not a bare failure.
            EXPECT_NE(o.text.find("entry too large: word/"), std::string::npos) << o.text;
        }
        std::filesystem::remove(dir / "report.txt");
    }
#endif
}

}  // namespace
}  // namespace ovisto::document
