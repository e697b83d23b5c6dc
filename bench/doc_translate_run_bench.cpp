// A whole translation run of the document translator against the usual Python route, in one
// run: a 300-page DOCX that LibreOffice makes from flat XML written here, translated whole
// against an instant upper-casing server on 127.0.0.1 (read, extract, one request list per
// section, apply, write a new file), against python-docx reading it, upper-casing every run
// and saving it. The file is kept in the working directory between runs.
//   doc_translate_run_bench [work dir]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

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

// Seconds per run (best of three) and the number of segments translated.
std::pair<double, std::uint64_t> ours(const fs::path& file, const ovisto::doc_translate::engine::SegmentTranslator& translator) {
    using namespace ovisto;
    double best = 1e9;
    std::uint64_t translated = 0;
    for (int i = 0; i < 3; ++i) {
        const fs::path out = file.parent_path() / "pages.kaa.docx";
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
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!run) {
            std::fprintf(stderr, "translation failed: %s\n", run.error().display().c_str());
            std::exit(1);
        }
        translated = run->report.translated;
        best = std::min(best, s);
    }
    return {best, translated};
}

double peer(const fs::path& file) {
    const std::string script =
        "import sys,time,docx\n"
        "best=1e9\n"
        "for _ in range(3):\n"
        " t=time.perf_counter()\n"
        " d=docx.Document(sys.argv[1])\n"
        " n=0\n"
        " for p in d.paragraphs:\n"
        "  for r in p.runs:\n"
        "   r.text=r.text.upper(); n+=1\n"
        " d.save(sys.argv[2])\n"
        " best=min(best,time.perf_counter()-t)\n"
        "print(best, n)\n";
    const fs::path py = file.parent_path() / "peer_run.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "' '" +
                            (file.parent_path() / "pages.peer.docx").string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    double s = 0;
    unsigned long n = 0;
    if (!p || std::fscanf(p, "%lf %lu", &s, &n) != 2) {
        std::fprintf(stderr, "the Python peer failed (python3-docx)\n");
        std::exit(1);
    }
    pclose(p);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ovisto;
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "doc_translate_bench";
    fs::create_directories(dir);
    std::printf("nproc %u, simd %s\n", std::thread::hardware_concurrency(), bench::simd_flags().c_str());
    const auto docx = make(dir, "pages", translation_fodt(), "docx:MS Word 2007 XML", "docx");

    test::LoopbackServer server;
    server.handle("POST", "/api/v1/translate", [](const test::Captured& req) {
        test::Reply reply;
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::string text = body.is_discarded() ? std::string() : body["body"]["text"].get<std::string>();
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        reply.content_type = "application/json";
        reply.body = nlohmann::json{{"result", text}}.dump();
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

    auto [run_s, translated] = ours(docx, translator);
    const double peer_s = peer(docx);
    const double mb = static_cast<double>(fs::file_size(docx)) / 1e6;
    std::printf("DOCX %.2f MB, %llu segments, %zu requests per run: translation run %.1f ms, "
                "python-docx upper-case and save %.1f ms, ratio %.1fx (target 3x)\n",
                mb, static_cast<unsigned long long>(translated), server.requests().size() / 3, run_s * 1e3,
                peer_s * 1e3, peer_s / run_s);
    return 0;
}
