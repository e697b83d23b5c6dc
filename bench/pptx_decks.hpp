// The decks the presentation benchmarks run on: flat OpenDocument presentations of n slides
// (a title, bullets at two levels, a 3x3 table, a picture and notes each) that LibreOffice
// converts to PPTX once, and larger decks made from one of those by repeating its slides.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/commands.hpp"
#include "core/base/zip.hpp"
#include "core/document/package/opc.hpp"
#include "core/document/package/package.hpp"

namespace ovisto::bench {

inline constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==";

inline std::string fodp(int slides) {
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

inline std::string read_all(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// A deck of `n` slides made from `pptx` by repeating its slides in order: each copy gets slide,
// notes and relationships parts of its own, the rest (masters, layouts, media) stays shared.
// Empty when `pptx` is not a deck with slides.
inline std::string repeated(const std::string& pptx, int n) {
    namespace package = ovisto::document::package;
    namespace opc = ovisto::document::opc;
    namespace xml = ovisto::document::xml;
    auto pkg = package::Package::open(pptx);
    if (!pkg) return {};
    auto read = [&](const std::string& name) { return pkg->read(name).value_or(std::nullopt).value_or(std::string()); };
    const std::string main_part = "ppt/presentation.xml";
    auto main_rels = opc::Relationships::load(*pkg, main_part);
    auto main = xml::parse(read(main_part));
    auto types = xml::parse(read(std::string(opc::kContentTypesPart)));
    if (!main_rels || !main || !types) return {};
    struct Source {
        std::string slide, slide_rels, notes, notes_rels;
    };
    std::vector<Source> sources;
    std::map<std::string, bool> owned;  // parts of the source slides, left out of the copy
    xml::Element* list = main->child_mut("sldIdLst");
    if (!list) return {};
    for (const xml::Element& e : list->elements()) {
        std::optional<std::string> part;
        for (const auto& [name, value] : e.attrs) {
            if (name.ends_with(":id")) part = main_rels->target(value);
        }
        if (!part) continue;
        Source s;
        s.slide = *part;
        auto rels = opc::Relationships::load(*pkg, *part);
        if (!rels) return {};
        s.slide_rels = xml::serialize(rels->root);
        if (auto notes = rels->by_kind("notesSlide")) {
            s.notes = *notes;
            auto nr = opc::Relationships::load(*pkg, *notes);
            if (!nr) return {};
            s.notes_rels = xml::serialize(nr->root);
            owned[*notes] = true;
            owned[opc::relationships_path(*notes)] = true;
        }
        owned[*part] = true;
        owned[opc::relationships_path(*part)] = true;
        sources.push_back(std::move(s));
    }
    if (sources.empty()) return {};
    std::vector<std::pair<std::string, std::string>> entries;
    std::erase_if(types->children, [&](const xml::Node& node) {
        const xml::Element* e = node.as_element();
        if (!e || !e->is("Override")) return false;
        std::string name(e->attr("PartName").value_or(""));
        return name.size() > 1 && owned.contains(name.substr(1));
    });
    std::string ids;
    std::vector<std::string> slide_rel_ids;
    for (const auto* r : main_rels->entries()) {
        if (r->attr("Type").value_or("").ends_with("/slide")) slide_rel_ids.emplace_back(r->attr("Id").value_or(""));
    }
    for (const std::string& id : slide_rel_ids) main_rels->remove(id);
    auto add_override = [&](const std::string& part, std::string_view type) {
        types->push(xml::Element("Override").with_attr("PartName", "/" + part).with_attr("ContentType", type));
    };
    for (int k = 0; k < n; ++k) {
        const Source& s = sources[static_cast<std::size_t>(k) % sources.size()];
        const std::string slide = fmt::format("ppt/slides/slide{}.xml", k + 1);
        const std::string notes = fmt::format("ppt/notesSlides/notesSlide{}.xml", k + 1);
        std::string slide_rels = s.slide_rels, notes_rels = s.notes_rels;
        if (!s.notes.empty()) {
            const std::string old_notes = opc::relative_target("ppt/slides", s.notes);
            if (auto at = slide_rels.find("\"" + old_notes + "\""); at != std::string::npos) {
                slide_rels.replace(at + 1, old_notes.size(), opc::relative_target("ppt/slides", notes));
            }
            const std::string old_slide = opc::relative_target("ppt/notesSlides", s.slide);
            if (auto at = notes_rels.find("\"" + old_slide + "\""); at != std::string::npos) {
                notes_rels.replace(at + 1, old_slide.size(), opc::relative_target("ppt/notesSlides", slide));
            }
            entries.emplace_back(notes, read(s.notes));
            entries.emplace_back(opc::relationships_path(notes), notes_rels);
            add_override(notes, "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml");
        }
        entries.emplace_back(slide, read(s.slide));
        entries.emplace_back(opc::relationships_path(slide), slide_rels);
        add_override(slide, "application/vnd.openxmlformats-officedocument.presentationml.slide+xml");
        const std::string rel = fmt::format("rIdCopy{}", k + 1);
        main_rels->root.push(xml::Element("Relationship")
                                 .with_attr("Id", rel)
                                 .with_attr("Type", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide")
                                 .with_attr("Target", opc::relative_target("ppt", slide)));
        ids += fmt::format(R"(<p:sldId id="{}" r:id="{}"/>)", 256 + k, rel);
    }
    list->children.clear();
    auto parsed_ids = xml::parse(fmt::format(R"(<p:sldIdLst xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
                                             R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">{}</p:sldIdLst>)",
                                             ids));
    if (!parsed_ids) return {};
    for (xml::Node& c : parsed_ids->children) list->children.push_back(std::move(c));
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back(std::string(opc::kContentTypesPart), xml::serialize(*types));
    for (const std::string& name : pkg->names()) {
        if (name == opc::kContentTypesPart || owned.contains(name)) continue;
        if (name == main_part) {
            out.emplace_back(name, xml::serialize(*main));
        } else if (name == main_rels->path) {
            out.emplace_back(name, xml::serialize(main_rels->root));
        } else {
            out.emplace_back(name, read(name));
        }
    }
    for (auto& e : entries) out.push_back(std::move(e));
    return ovisto::zip::build(out).value_or(std::string());
}

// The deck of `slides` slides grown from `seed` (a deck's bytes), written into `dir`.
inline std::string grown_deck(const std::string& dir, const std::string& seed, int slides) {
    const std::string path = fmt::format("{}/grown{}.pptx", dir, slides);
    const std::string bytes = repeated(seed, slides);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// A deck of one slide: the first of `seed` with its first shape repeated until it holds `shapes`.
inline std::string many_shapes(const std::string& seed, int shapes) {
    auto pkg = ovisto::document::package::Package::open(repeated(seed, 1));
    if (!pkg) return {};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : pkg->names()) {
        std::string bytes = pkg->read(name).value_or(std::nullopt).value_or(std::string());
        if (name == "ppt/slides/slide1.xml") {
            const auto from = bytes.find("<p:sp>"), to = bytes.find("</p:sp>", from), end = bytes.rfind("</p:spTree>");
            if (from == std::string::npos || to == std::string::npos || end == std::string::npos) return {};
            const std::string one = bytes.substr(from, to + 7 - from);
            std::string more;
            more.reserve(one.size() * static_cast<std::size_t>(shapes));
            for (int i = 1; i < shapes; ++i) more += one;
            bytes.insert(end, more);
        }
        entries.emplace_back(name, std::move(bytes));
    }
    return ovisto::zip::build(entries).value_or(std::string());
}

// Sizes the growth benchmarks run on: time per slide should stay flat from the first to the last.
inline constexpr int kGrowthSlides[] = {50, 2000, 20000};

// One run of a child mode of this program (see timed_three): what it printed.
struct Measured {
    bool ok = false;
    std::string out;
};

// A "VmXXX" field of this process's status, in KB; 0 where it cannot be read.
inline long status_kb(const char* field) {
    long kb = 0;
    const std::string format = std::string(field) + ": %ld kB";
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, format.c_str(), &kb) == 1) break;
        }
        std::fclose(f);
    }
    return kb;
}

// The peak resident memory of this process since it was started or its peak last started afresh
// (its program's, not that of the process it was forked from, which the kernel's own count of a
// child includes).
inline long own_peak_kb() { return status_kb("VmHWM"); }

// Resident memory of this process now, in KB.
inline long resident_kb() { return status_kb("VmRSS"); }

// Starts this process's peak afresh from what is resident now (the kernel's peak reset), so
// that the next own_peak_kb is the peak of what follows; false where the kernel refuses.
inline bool restart_peak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

inline Measured run_measured(const std::vector<std::string>& argv) {
    Measured m;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return m;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) m.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    m.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// The child side: `work` run three times, printed as "min median" seconds, the process's peak
// in KB, and how far the work rose above what was resident before it (the largest of the
// three rises, KB, -1 where the kernel cannot start a peak afresh) beside that resident memory
// before the run that rose most; the exit status. The process's peak is the largest of the
// peaks before and during the runs.
inline int timed_three(const std::function<bool()>& work) {
    double runs[3];
    long peak = own_peak_kb(), rise = -1, held = 0;
    for (double& r : runs) {
        const bool restarted = restart_peak();
        const long before = resident_kb();
        const auto t0 = std::chrono::steady_clock::now();
        if (!work()) return 1;
        r = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long during = own_peak_kb();
        peak = std::max(peak, during);
        if (restarted && during - before > rise) {
            rise = during - before;
            held = before;
        }
    }
    std::sort(std::begin(runs), std::end(runs));
    std::printf("%.9f %.9f %ld %ld %ld\n", runs[0], runs[1], peak, rise, held);
    return 0;
}

// The peak of this program started in its "idle" mode, which prints it and returns: the
// start-up that every child's peak includes.
inline long start_up_kb(const std::string& program) {
    long kb = 0;
    const Measured m = run_measured({program, "idle"});
    return m.ok && std::sscanf(m.out.c_str(), "%ld", &kb) == 1 ? kb : 0;
}

// The bytes a package's entries declare uncompressed: the markup (and media) it holds.
inline std::uint64_t markup_bytes(const std::string& package) {
    auto archive = ovisto::zip::Archive::open_file(package);
    std::uint64_t total = 0;
    if (archive) {
        for (const auto& e : archive->entries()) total += e.size;
    }
    return total;
}

// Runs `argv`, a child mode of this program doing one size's work three times, as a process of
// its own, so that its peak resident memory is this size's alone; prints min and median per
// slide, the peak, and the peak against the package's size, whole and less the start-up, and
// against its markup uncompressed (a deck that compresses 200:1 still has all of it to hold).
inline bool per_slide(const char* what, int slides, const std::string& package, const std::vector<std::string>& argv,
                      long start_kb) {
    std::error_code ec;
    const std::size_t bytes = static_cast<std::size_t>(std::filesystem::file_size(package, ec));
    const std::uint64_t markup = markup_bytes(package);
    const Measured m = run_measured(argv);
    double got[2] = {0, 0};
    long peak_kb = 0, rise_kb = -1, held_kb = 0;
    const bool ok = m.ok && std::sscanf(m.out.c_str(), "%lf %lf %ld %ld %ld", &got[0], &got[1], &peak_kb, &rise_kb,
                                        &held_kb) == 5;
    const double file = static_cast<double>(bytes);
    std::printf("%6d slides, %7zu KB (%llu KB of markup): %s %s min %.3f ms/slide median %.3f ms/slide (%.0f ms), peak "
                "memory %ld MB: %.1fx the file, %.2fx its markup, %.1fx above the program's %ld MB start-up",
                slides, bytes / 1024, static_cast<unsigned long long>(markup / 1024), what, ok ? "" : "FAILED",
                got[0] * 1e3 / slides, got[1] * 1e3 / slides, got[1] * 1e3, peak_kb / 1024,
                static_cast<double>(peak_kb) * 1024.0 / file,
                markup ? static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(markup) : 0.0,
                static_cast<double>(peak_kb - start_kb) * 1024.0 / file, start_kb / 1024);
    // The loaded deck's own model is not the save's: what the work alone adds on top of it.
    if (rise_kb >= 0) {
        std::printf("; the work's own rise: peak during it %ld MB above the %ld MB resident before it (%.1fx the file)",
                    rise_kb / 1024, held_kb / 1024, static_cast<double>(rise_kb) * 1024.0 / file);
    }
    std::printf("\n");
    std::fflush(stdout);
    return ok;
}

// LibreOffice already running, driven through UNO by pptx_uno_peer.py (`script`) in `mode`
// ("load" or "edit") over the decks, against ours warm (seconds per deck): one line per deck,
// in the decks' order, ours `what` beside LibreOffice's. False when the peer failed.
inline bool warm_rows(const std::string& script, const std::string& mode, const char* what,
                      const std::map<std::string, Spread>& ours, const std::vector<std::string>& decks,
                      const std::string& dir) {
    std::string command = fmt::format("/usr/bin/python3 {} {} {}/uno-profile {}/uno-out", script, mode, dir, dir);
    for (const std::string& deck : decks) command += " " + deck;
    std::map<std::string, std::pair<double, double>> theirs;
    std::FILE* peer = ::popen(command.c_str(), "r");
    char line[4096];
    while (peer && std::fgets(line, sizeof line, peer)) {
        char path[4000];
        double min = 0, median = 0;
        if (std::sscanf(line, "%3999s %lf %lf", path, &min, &median) == 3) theirs[path] = {min, median};
    }
    const bool ok = peer && ::pclose(peer) == 0 && theirs.size() == decks.size();
    if (!ok) std::fprintf(stderr, "the UNO peer failed\n");
    for (const std::string& deck : decks) {
        if (!theirs.contains(deck) || !ours.contains(deck)) continue;
        const Spread a = ours.at(deck);
        const auto [min, median] = theirs.at(deck);
        std::printf("%s, warm: ours %s min %.1f ms median %.1f ms; running LibreOffice (UNO) min %.0f ms median %.0f ms: "
                    "%.1fx by min, %.1fx by median (target 20x)\n",
                    deck.substr(deck.rfind('/') + 1).c_str(), what, a.min * 1e3, a.median * 1e3, min, median,
                    min / (a.min * 1e3), median / (a.median * 1e3));
    }
    return ok;
}

}  // namespace ovisto::bench
