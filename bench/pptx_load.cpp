// Opening a deck: 50- and 300-slide decks this program writes as flat OpenDocument and has
// LibreOffice convert to PPTX once (each slide a title, bullets at two levels, a 3x3 table, a
// picture and notes), opened by Presentation::open with every slide view built, against
// LibreOffice loading the same PPTX and writing it back (soffice --convert-to pptx), which is
// what a user without us would do. Run the whole program under one core, e.g.
//   taskset -c 3 pptx_load            (needs soffice)
// so that LibreOffice, a child, shares that core. Three runs each, wall time, min and median;
// then the median of re-viewing one slide (Presentation::touch), what the editor does per edit.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/machine_context.hpp"
#include "core/presentation/presentation.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==";

std::string fodp(int slides) {
    std::string pages;
    for (int i = 1; i <= slides; ++i) {
        std::string rows;
        for (int r = 0; r < 3; ++r) {
            rows += "<table:table-row>";
            for (int c = 0; c < 3; ++c) rows += fmt::format("<table:table-cell><text:p>r{}c{}</text:p></table:table-cell>", r, c);
            rows += "</table:table-row>";
        }
        pages += fmt::format(
            R"(<draw:page draw:name="S{0}" draw:style-name="dp1" draw:master-page-name="Default">)"
            R"(<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm"><draw:text-box><text:p>Slide {0} title</text:p></draw:text-box></draw:frame>)"
            R"(<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="12cm" svg:height="6cm"><draw:text-box><text:list><text:list-item><text:p>Point one of slide {0}</text:p><text:list><text:list-item><text:p>A detail under it</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>Point two</text:p></text:list-item></text:list></draw:text-box></draw:frame>)"
            R"(<draw:frame svg:x="14cm" svg:y="3cm" svg:width="12cm" svg:height="3cm"><table:table><table:table-column/><table:table-column/><table:table-column/>{1}</table:table></draw:frame>)"
            R"(<draw:frame svg:x="14cm" svg:y="8cm" svg:width="4cm" svg:height="4cm"><draw:image><office:binary-data>{2}</office:binary-data></draw:image></draw:frame>)"
            R"(<presentation:notes><draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box><text:p>Notes for slide {0}</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>)",
            i, rows, kPng);
    }
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">)"
        R"(<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>)"
        R"(<style:style style:name="dp1" style:family="drawing-page"/><style:style style:name="pr1" style:family="presentation"/></office:automatic-styles>)"
        R"(<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">)"
        R"(<draw:frame draw:layer="backgroundobjects" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm" presentation:placeholder="true"><draw:text-box/></draw:frame>)"
        R"(<draw:frame draw:layer="backgroundobjects" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="26cm" svg:height="11cm" presentation:placeholder="true"><draw:text-box/></draw:frame>)"
        R"(<presentation:notes><draw:page-thumbnail presentation:class="page" svg:x="2cm" svg:y="2cm" svg:width="17cm" svg:height="10cm"/><draw:frame presentation:class="notes" presentation:placeholder="true" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box/></draw:frame></presentation:notes>)"
        R"(</style:master-page></office:master-styles><office:body><office:presentation>{}</office:presentation></office:body></office:document>)",
        pages);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Stats {
    double min = 0, median = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

int sh(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-pptx-load-{}", ::getpid());
    fs::create_directories(dir);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    std::printf("nproc %u, simd %s, threads used 1 (LibreOffice runs on the same cores)\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str());
    int status = 0;
    for (int slides : {50, 300}) {
        const fs::path source = dir / fmt::format("deck{}.fodp", slides);
        std::ofstream(source) << fodp(slides);
        sh(fmt::format("soffice {} --headless --norestore --convert-to pptx --outdir {} {} >/dev/null 2>&1", profile,
                       dir.string(), source.string()));
        const fs::path pptx = dir / fmt::format("deck{}.pptx", slides);
        if (!fs::exists(pptx)) {
            std::fprintf(stderr, "LibreOffice made no PPTX of %d slides\n", slides);
            status = 1;
            continue;
        }
        std::vector<double> ours, theirs;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            auto deck = ovisto::presentation::Presentation::open(pptx);
            ours.push_back(seconds_since(t0));
            if (!deck || deck->views.size() != static_cast<std::size_t>(slides)) {
                std::fprintf(stderr, "open failed: %s\n", deck ? "wrong slide count" : deck.error().display().c_str());
                return 1;
            }
        }
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            sh(fmt::format("soffice {} --headless --norestore --convert-to pptx --outdir {} {} >/dev/null 2>&1", profile,
                           (dir / "out").string(), pptx.string()));
            theirs.push_back(seconds_since(t0));
        }
        auto deck = ovisto::presentation::Presentation::open(pptx);
        std::vector<double> touches;
        for (int k = 0; k < 2000; ++k) {
            const auto t0 = Clock::now();
            deck->touch(static_cast<std::size_t>(k) % deck->slides.size());
            touches.push_back(seconds_since(t0));
        }
        const Stats a = stats(ours), b = stats(theirs), t = stats(touches);
        std::printf("%3d slides, %zu KB: open with views min %.1f ms median %.1f ms; soffice load and write back min %.0f ms "
                    "median %.0f ms: %.0fx by min, %.0fx by median (target 20x); touch median %.3f ms (target 0.2 ms)\n",
                    slides, static_cast<std::size_t>(fs::file_size(pptx) / 1024), a.min * 1e3, a.median * 1e3, b.min * 1e3,
                    b.median * 1e3, b.min / a.min, b.median / a.median, t.median * 1e3);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
