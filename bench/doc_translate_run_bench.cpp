// A whole translation run of the document translator against the usual Python route, in one
// run: a 300-page DOCX that LibreOffice makes from flat XML written here, translated whole
// against an instant upper-casing server on 127.0.0.1 (read, extract, one request list per
// section, apply, write a new file), against python-docx reading it, upper-casing every run
// and saving it (one Python process kept warm). The file is kept in the working directory
// between runs. Three rounds, ours then the peer's in each; each side's min and median are
// printed, the ratio of the pairs' median, the connections the server saw and the load
// average before and after.
//   doc_translate_run_bench [work dir]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/commands.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
#include "core/doc_translate/run.hpp"
#include "core/translate/translate.hpp"
#include "tests/support/http_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::translation_fodt;


fs::path make(const fs::path& dir, const std::string& name, const std::string& flat, const std::string& filter,
              const std::string& ext) {
    fs::path out = dir / (name + "." + ext);
    if (fs::exists(out)) return out;
    fs::path src = dir / (name + (ext == "docx" ? ".fodt" : ".fods"));
    std::ofstream(src, std::ios::binary) << flat;
    std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                      " --headless --norestore --convert-to '" + filter + "' --outdir '" + dir.string() + "' '" +
                      src.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) {
        std::fprintf(stderr, "LibreOffice could not make %s\n", out.c_str());
        std::exit(1);
    }
    return out;
}

struct Runs {
    std::vector<double> seconds;
    double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double median() const {
        auto v = seconds;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// One run: extract, translate every segment, write a new file.
double one_run(const fs::path& file, const fs::path& out, const ovisto::doc_translate::engine::SegmentTranslator& translator,
               std::uint64_t* translated) {
    using namespace ovisto;
    fs::remove(out);
    auto t0 = Clock::now();
    auto prepared = doc_translate::extract_file(file);
    if (!prepared) {
        std::fprintf(stderr, "extract failed: %s\n", prepared.error().display().c_str());
        std::exit(1);
    }
    doc_translate::Selection all;
    for (const auto& s : prepared->segments) all.insert(s.id);
    auto run = doc_translate::translate_selected(file, out, all, translator, JobContext::silent(), prepared->sha256);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!run) {
        std::fprintf(stderr, "translation failed: %s\n", run.error().display().c_str());
        std::exit(1);
    }
    if (translated) *translated = run->report.translated;
    return s;
}

// The same document work with the service taken out: every text upper-cased in process.
class InProcess final : public ovisto::doc_translate::engine::SegmentTranslator {
public:
    ovisto::Result<std::vector<std::string>> translate(const std::vector<std::string>& texts,
                                                       const ovisto::JobContext&) const override {
        std::vector<std::string> out = texts;
        for (auto& t : out)
            for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
};

// python-docx as one process kept warm between runs, as in a Python program that translates
// document after document: it runs once (Document(), every run's text upper-cased, save) for
// each line it reads and prints the run's seconds and the runs it changed.
class Peer {
public:
    explicit Peer(const fs::path& file) {
        const std::string script =
            "import sys,time,docx\n"
            "for line in sys.stdin:\n"
            " t=time.perf_counter()\n"
            " d=docx.Document(sys.argv[1])\n"
            " n=0\n"
            " for p in d.paragraphs:\n"
            "  for r in p.runs:\n"
            "   r.text=r.text.upper(); n+=1\n"
            " d.save(sys.argv[2])\n"
            " print(time.perf_counter()-t, n, flush=True)\n";
        const fs::path py = file.parent_path() / "peer_run.py";
        std::ofstream(py) << script;
        const std::string out = (file.parent_path() / "pages.peer.docx").string();
        int to_peer[2], from_peer[2];
        if (::pipe(to_peer) != 0 || ::pipe(from_peer) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_peer[0], 0);
            ::dup2(from_peer[1], 1);
            ::close(to_peer[0]);
            ::close(to_peer[1]);
            ::close(from_peer[0]);
            ::close(from_peer[1]);
            ::execl("/usr/bin/python3", "python3", py.c_str(), file.c_str(), out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_peer[0]);
        ::close(from_peer[1]);
        to_ = ::fdopen(to_peer[1], "w");
        from_ = ::fdopen(from_peer[0], "r");
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // One run's seconds, or a failure.
    double once() {
        double s = 0;
        unsigned long n = 0;
        if (!to_ || !from_ || std::fputs("go\n", to_) < 0 || std::fflush(to_) != 0 ||
            std::fscanf(from_, "%lf %lu", &s, &n) != 2) {
            std::fprintf(stderr, "the Python peer failed (python3-docx)\n");
            std::exit(1);
        }
        return s;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace ovisto;
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "doc_translate_bench";
    fs::create_directories(dir);
    const int usable = ovisto::bench::usable_cores();
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, cores usable %d; threads: the caller, the HTTP client's transfer loop, 16 server "
                "workers, and while a main part of 1 MiB or more is scanned, up to %d pieces side by side\n",
                std::thread::hardware_concurrency(), bench::simd_flags().c_str(), usable, std::min(usable, 8));
    const auto docx = make(dir, "pages", translation_fodt(), "docx:MS Word 2007 XML", "docx");

    test::LoopbackServer server;
    std::atomic<bool> slow{false};
    server.handle("POST", "/api/v1/translate", [&slow](const test::Captured& req) {
        test::Reply reply;
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::string text = body.is_discarded() ? std::string() : body["body"]["text"].get<std::string>();
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        reply.content_type = "application/json";
        reply.body = nlohmann::json{{"result", text}}.dump();
        if (slow) reply.delay = std::chrono::milliseconds(2000);
        return reply;
    });
    translate::TranslateSettings settings;
    settings.base_url = server.url("/");
    settings.translate_path = "/api/v1/translate";
    settings.result_case = "latin";
    settings.chunk_chars = 1800;
    settings.parallel_requests = 4;
    settings.timeout_secs = 60;
    auto client = translate::TranslateClient::create(settings);
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().display().c_str());
        return 1;
    }
    auto translator = doc_translate::engine::ClientTranslator::translation(*client, "en", "kaa");

    // Ours and the peer in the same rounds, one run each in turn, ours first.
    std::uint64_t translated = 0;
    Runs run, py;
    {
        Peer peer(docx);
        for (int i = 0; i < 3; ++i) {
            run.seconds.push_back(one_run(docx, dir / "pages.kaa.docx", translator, &translated));
            py.seconds.push_back(peer.once());
        }
    }
    const auto seen = server.requests();
    std::set<int> connections;
    for (const auto& r : seen) connections.insert(r.remote_port);
    // Connections open at once: a connection counts from its first request to its last.
    std::map<int, std::pair<std::size_t, std::size_t>> span;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        auto [it, fresh] = span.try_emplace(seen[i].remote_port, i, i);
        if (!fresh) it->second.second = i;
    }
    std::size_t most_open = 0;
    for (std::size_t i = 0; i < seen.size(); i += 97) {
        std::size_t open = 0;
        for (const auto& [port, range] : span) open += range.first <= i && i <= range.second;
        most_open = std::max(most_open, open);
    }
    const Runs floor = [&] {
        InProcess in_process;
        Runs r;
        for (int i = 0; i < 3; ++i) r.seconds.push_back(one_run(docx, dir / "pages.upper.docx", in_process, nullptr));
        return r;
    }();
    const double mb = static_cast<double>(fs::file_size(docx)) / 1e6;
    std::printf("DOCX %.2f MB, %llu segments, %zu requests per run; %zu connections in all, at most %zu open at once "
                "(parallel_requests %zu; the server ends a connection after 1,000 requests)\n",
                mb, static_cast<unsigned long long>(translated), seen.size() / 3, connections.size(), most_open,
                settings.parallel_requests);
    std::printf("translation run through the client:  min %.1f ms, median %.1f ms\n", run.min() * 1e3,
                run.median() * 1e3);
    std::printf("  the same run translated in process: min %.1f ms, median %.1f ms\n", floor.min() * 1e3,
                floor.median() * 1e3);
    std::printf("python-docx (python3-docx from Debian, /usr/bin/python3, one process, Document(), every run's text "
                "upper-cased, save): min %.1f ms, median %.1f ms\n",
                py.min() * 1e3, py.median() * 1e3);
    std::vector<double> pairs;
    for (std::size_t i = 0; i < run.seconds.size(); ++i) pairs.push_back(run.seconds[i] / py.seconds[i]);
    std::sort(pairs.begin(), pairs.end());
    std::printf("time ratio ours/python-docx: min %.2f, median %.2f, median of the pairs %.2f (target <= 1.0)\n",
                run.min() / py.min(), run.median() / py.median(), pairs[pairs.size() / 2]);

    // Cancel mid-run against a slow service: how long the call takes to end once the job is
    // cancelled, and whether anything was written.
    slow = true;
    CancelToken token;
    const fs::path cancelled_out = dir / "pages.cancelled.docx";
    fs::remove(cancelled_out);
    auto prepared = doc_translate::extract_file(docx);
    doc_translate::Selection all;
    for (const auto& s : prepared->segments) all.insert(s.id);
    // Cancelled once the first slow requests are with the server.
    const std::size_t before = server.requests().size();
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        while (server.requests().size() < before + 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled_at = Clock::now();
        token.cancel();
    });
    auto cancelled = doc_translate::translate_selected(docx, cancelled_out, all, translator,
                                                       JobContext(token, nullptr), prepared->sha256);
    const auto ended = Clock::now();
    canceller.join();
    const double cancel_ms = std::chrono::duration<double, std::milli>(ended - cancelled_at).count();
    std::printf("cancel mid-run (replies take 2 s): call ended %.1f ms after the cancel, %s, output file %s\n", cancel_ms,
                cancelled ? "succeeded (wrong)" : cancelled.error().display().c_str(),
                fs::exists(cancelled_out) ? "written (wrong)" : "absent");
    return 0;
}
