// The streamed paper download against a loopback server playing the documents service:
// real DOCX and PDF files arrive byte for byte from many envelopes; a cut stream, a wrong
// length, a bad chunk, an oversized stream, an error at the end and a stalled server all
// leave an existing target as it was, with no temporary file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/net/account.hpp"
#include "core/papers/download.hpp"
#include "core/papers/papers.hpp"
#include "core/settings/config.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::papers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Replies are registered, and requests looked up and counted, under this one path.
constexpr const char* kPath = "/ovisto.documents.v1.DocumentsService/Download";

// Encodes with the standard alphabet and padding, three bytes to four characters: "hel" gives
// "aGVs", "lo" gives "bG8=" and "h" gives "aA==". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xFF would widen to -1 and its
        // sign bits would spoil the other bytes of the group.
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
    }
    // The loop leaves zero, one or two bytes. One byte fills 8 of 12 bits and two fill 16 of 18;
    // the bits left over stay zero, as a strict decoder demands.
    if (bytes.size() - i == 1) {
        const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        for (int s : {18, 12, 6}) out += kAlphabet[(v >> s) & 63];
        out += "=";
    }
    return out;
}

// Frames a payload for the stream: one flag byte, the length in four bytes with the highest first,
// then the payload. envelope(2, "{}") is 02 00 00 00 02 followed by the two braces, seven bytes in
// all.
std::string envelope(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

// The stream of a file: a meta, then chunks of `piece` bytes each, then a clean end.
std::vector<std::string> stream_of(std::string_view bytes, std::size_t piece) {
    std::vector<std::string> out;
    // The file name holds path steps: the download has to report it as plain data while it writes
    // to the path its caller gave.
    out.push_back(envelope(0, json{{"meta", {{"fileName", "../../evil.docx"}, {"contentType", "x"}}}}.dump()));
    // piece must not be zero, or the loop would never advance. The last chunk takes what is left,
    // and empty bytes give no chunk.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        out.push_back(envelope(0, json{{"chunk", base64(bytes.substr(at, piece))}}.dump()));
    // Flag 2 marks the end of the stream; an empty object in it means there was no error.
    out.push_back(envelope(2, "{}"));
    return out;
}

test::Reply streamed(std::vector<std::string> pieces) {
    test::Reply r;
    r.content_type = "application/connect+json";
    r.pieces = std::move(pieces);
    return r;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        // kPath begins with a slash, so trailing slashes are taken off the base address to keep
        // the joined path from getting two.
        settings.api_base_url = server.url("");
        while (settings.api_base_url.ends_with('/')) settings.api_base_url.pop_back();
        settings.timeout_secs = 5;
        session.token = "access-secret";
        session.refresh_token = "refresh-secret";
        // Lies far beyond the time of 1'700'000'000 that fetch passes as now, so the token counts
        // as current.
        session.expires_at = 4'000'000'000ull;
    }
    // Makes a new client on each call, so a test can change settings first, as the time-out test
    // does.
    Result<DownloadMeta> fetch(const fs::path& target, std::uint64_t max = limits::kPaperMaxBytes) {
        auto client = AccountClient::create(settings);
        EXPECT_TRUE(client);
        return download_paper(*client, session, 1'700'000'000ull, "t-9", "docx", target, max);
    }
    // No temporary file left beside the target.
    void expect_alone(const fs::path& target) {
        // The folder must exist, since the iterator throws otherwise. Only the target's own folder
        // is searched, not those below it.
        for (const auto& e : fs::directory_iterator(target.parent_path()))
            EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << "left behind: " << e.path();
    }

    test::LoopbackServer server;
    test::TempDir dir;
    config::AccountSettings settings;
    Session session;
};

TEST_F(Download, RealFilesArriveByteForByte) {
    ASSERT_TRUE(test::have_tool("soffice"));
    const fs::path docx = dir / "made.docx";
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", "-c",
                              "import docx,sys\nd=docx.Document()\nd.add_heading('Iqlim ozgarishi',0)\n"
                              "[d.add_paragraph('Qishloq xojaligi va suv resurslari. '*40) for _ in range(30)]\n"
                              "d.save(sys.argv[1])\n",
                              docx.string()},
                             120),
              0);
    const fs::path pdf = test::soffice_convert(docx, "pdf", ".pdf", dir / "pdf", dir / "profile");
    ASSERT_FALSE(pdf.empty()) << "LibreOffice made no PDF";
    for (const fs::path& source : {docx, pdf}) {
        SCOPED_TRACE(source.string());
        const std::string bytes = test::read_bytes(source);
        // With chunks of 3000 bytes, more than 8000 bytes means at least three chunks, so the file
        // really has to be put together.
        ASSERT_GT(bytes.size(), 8000u);
        server.on("POST", kPath, streamed(stream_of(bytes, 3000)));
        // Nothing has made these nested folders before the first round; the download creates them.
        const fs::path target = dir / "cache" / "papers" / "t-9" / ("Iqlim" + source.extension().string());
        auto meta = fetch(target);
        ASSERT_TRUE(meta) << meta.error().display();
        EXPECT_EQ(meta->file_name, "../../evil.docx");
        EXPECT_EQ(test::run_tool({"cmp", source.string(), target.string()}, 30), 0);
        expect_alone(target);
    }
    EXPECT_FALSE(fs::exists(dir / "evil.docx"));
    // LibreOffice reads what arrived.
    const fs::path text = test::soffice_convert(dir / "cache" / "papers" / "t-9" / "Iqlim.docx", "txt:Text", ".txt",
                                                dir / "txt", dir / "profile");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(test::read_bytes(text).find("Iqlim ozgarishi"), std::string::npos);

    // The request: one envelope with the task and the format, the bearer only in its header.
    const auto sent = server.requests(kPath).back();
    EXPECT_EQ(sent.header("Content-Type"), "application/connect+json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-secret");
    // fetch asks for "docx" in both rounds, so the last request names that format although the
    // reply was the PDF. The keys come out sorted, hence format before taskId.
    EXPECT_EQ(sent.body, envelope(0, R"({"format":"docx","taskId":"t-9"})"));
}

TEST_F(Download, FailuresLeaveTheOldFile) {
    const std::string paper = std::string(20000, 'p');
    // 22 pieces: the meta at index 0, twenty chunks of 1000 bytes at 1 to 20, and the end envelope
    // at 21. The broken streams below are cut from these by index.
    const auto good = stream_of(paper, 1000);
    auto cut = good;
    cut.resize(5);
    // The fifth piece is a chunk envelope of 1353 bytes; 676 remain, so its header announces 1348
    // bytes of payload and 671 follow.
    cut.back().resize(cut.back().size() / 2);  // inside an envelope
    auto wrong_length = std::vector<std::string>(good.begin(), good.begin() + 3);
    wrong_length.push_back(envelope(0, R"({"chunk":"aGVs"})"));
    // Index 4 is the lowest byte of the length, after the flag at 0. The payload has 16 bytes and
    // the header now claims 200.
    wrong_length.back()[4] = char(200);  // announces more than follows
    auto bad_chunk = good;
    // The minus and underscore belong to the URL-safe alphabet, which the decoder refuses. Good
    // chunks stand before and after, so a late success must not hide the failure.
    bad_chunk.insert(bad_chunk.begin() + 4, envelope(0, R"({"chunk":"a-_b"})"));
    // The whole paper arrives here and only the end envelope reports the error, so the target may
    // not be replaced before the end has been read.
    auto end_error = std::vector<std::string>(good.begin(), good.end() - 1);
    end_error.push_back(envelope(2, R"({"error":{"code":"not_found","message":"no such task"}})"));
    auto no_meta = std::vector<std::string>(good.begin() + 1, good.end());
    // A meta and three whole chunks: the break falls between envelopes, so only the lacking end
    // envelope tells that the file is incomplete.
    const auto cut_off = std::vector<std::string>(good.begin(), good.begin() + 4);

    // The defaults suit most rows: the normal cap, a Service error and an orderly close. The cap
    // row allows 19999 bytes for a paper of 20000, one too few.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::uint64_t max = limits::kPaperMaxBytes;
        ErrorKind kind = ErrorKind::Service;
        bool cut = false;  // the server closes the connection after the pieces
    } cases[] = {
        {"cut inside an envelope", cut},
        {"wrong length", wrong_length},
        {"bad chunk", bad_chunk},
        {"over the cap", good, 19999},
        {"error at the end", end_error, limits::kPaperMaxBytes, ErrorKind::Refused},
        {"no meta", no_meta},
        {"connection closed in the middle", cut_off, limits::kPaperMaxBytes, ErrorKind::Service, true},
    };
    const fs::path target = dir / "saved" / "Plan.docx";
    fs::create_directories(target.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so a round that damaged the file cannot affect the next. The
        // 0640 mode set here is checked again after the good stream.
        test::write_bytes(target, "old paper");
        ::chmod(target.c_str(), 0640);
        test::Reply reply = streamed(c.pieces);
        reply.cut = c.cut;
        server.on("POST", kPath, reply);
        auto r = fetch(target, c.max);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().display();
        EXPECT_EQ(test::read_bytes(target), "old paper");
        expect_alone(target);
    }
    // A good stream replaces it and keeps its permission bits.
    server.on("POST", kPath, streamed(good));
    ASSERT_TRUE(fetch(target));
    EXPECT_EQ(test::read_bytes(target), paper);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. A newly created file would bring its own mode, so 0640
    // shows that the old one was carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A meta and no chunk: an empty file.
    server.on("POST", kPath, streamed({envelope(0, R"({"meta":{}})"), envelope(2, "{}")}));
    ASSERT_TRUE(fetch(target));
    // The file held 20000 bytes a moment ago, so a size of zero proves that it was replaced and
    // not merely left alone.
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(Download, IdleTimeOutEndsAStalledStreamButNotASlowOne) {
    // Has to be set before fetch, which builds its client from these settings.
    settings.timeout_secs = 1;
    const fs::path target = dir / "Plan.docx";
    test::write_bytes(target, "old paper");
    auto pieces = stream_of(std::string(3000, 'q'), 1000);
    // Without its end envelope the stream is unfinished, and the stall keeps the connection open,
    // so nothing but the idle time-out can end the call.
    pieces.pop_back();
    test::Reply stalled = streamed(pieces);
    stalled.stall = true;
    server.on("POST", kPath, stalled);
    const auto began = std::chrono::steady_clock::now();
    auto r = fetch(target);
    ASSERT_FALSE(r);
    // The service had answered: its failure, not a missing connection.
    EXPECT_TRUE(r.error().is(ErrorKind::Service)) << r.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(test::read_bytes(target), "old paper");
    expect_alone(target);

    // Pieces 400 ms apart take longer than the time-out in all, and still arrive.
    test::Reply slow = streamed(stream_of(std::string(3000, 'q'), 1000));
    // Five pieces make at least four gaps, 1.6 s in all against a time-out of 1 s, while each gap
    // stays below it.
    slow.piece_delay = 400ms;
    server.on("POST", kPath, slow);
    ASSERT_TRUE(fetch(target));
    EXPECT_EQ(test::read_bytes(target), std::string(3000, 'q'));
}

TEST_F(Download, FolderThatCannotBeMadeIsNamed) {
    // A plain file stands where a folder is needed, so "sub" cannot be created under it. The
    // server has a good reply ready, which leaves the folder as the one cause of failure.
    test::write_bytes(dir / "file", "x");
    server.on("POST", kPath, streamed(stream_of("abc", 3)));
    auto r = fetch(dir / "file" / "sub" / "Plan.docx");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Io));
    EXPECT_EQ(r.error().path, dir / "file" / "sub");
    // The folder is made before the request, so a local failure costs no call to the service.
    EXPECT_EQ(server.count(kPath), 0u);
}

}  // namespace
}  // namespace ovisto::papers
