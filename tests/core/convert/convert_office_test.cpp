/*
 * Drives the office conversion code mostly against small shell scripts that stand in for the
 * suite, so that success, silent failure, a bad exit and a hang can each be produced at will. Each
 * script first records its arguments in a file beside itself, then acts; the test runs the
 * conversion and afterwards reads that record, the destination file and the error text. The cancel
 * and time limit tests also pass a process id through a file, to see from /proc whether a
 * grandchild is gone. The last test needs a real LibreOffice and pdftotext.
 */
#include "core/convert/convert_office.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::convert {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets an environment variable for one scope.
class EnvScope {
public:
    // Only the pointer to the name is kept, so the name must outlive the scope; the string
    // literals used here do.
    EnvScope(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may overwrite the storage getenv points to.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvScope() {
        // A variable that was not set before is unset again, not left as an empty string.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fake suite: a script that records its arguments and then does what `body` says.
fs::path fake(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    const fs::path p = dir / name;
    // The arguments are recorded before the body runs, so an "exit" in the body cannot lose them.
    // They go one to a line, and each run overwrites the record of the run before.
    test::write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / (name + ".args")).string() + "\"\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// The value after "--outdir" in the recorded arguments.
std::vector<std::string> recorded(const fs::path& script) {
    // Gives every recorded argument in order, the program's own name not among them. A script that
    // never ran leaves no file, and the result is then empty.
    std::ifstream in(script.string() + ".args");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A zombie counts as ended: a killed process keeps its /proc entry until its parent reaps it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is searched for. In "123 (sleep) S 1" it is at index 10 and the state letter at 12.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(FindSoffice, ConfiguredThenPathInOrderThenDebian) {
    test::TempDir tmp;
    const fs::path a = tmp / "A", b = tmp / "B";
    fake(a, "libreoffice", "exit 0");
    fake(b, "soffice", "exit 0");
    EnvScope path("PATH", a.string() + ":" + b.string());
    // The order of folders outranks the order of names: "libreoffice" in the first folder wins
    // over "soffice" in the second. The fakes added next show the order within one folder:
    // soffice, soffice.exe, libreoffice.
    EXPECT_EQ(find_soffice(std::nullopt), a / "libreoffice");
    fake(a, "soffice.exe", "exit 0");
    EXPECT_EQ(find_soffice(std::nullopt), a / "soffice.exe");
    fake(a, "soffice", "exit 0");
    EXPECT_EQ(find_soffice(std::nullopt), a / "soffice");
    EXPECT_EQ(find_soffice("  " + (b / "soffice").string() + "\t"), b / "soffice");
    // A configured path that does not exist, or is blank as in the next check, falls back to the
    // PATH search.
    EXPECT_EQ(find_soffice((tmp / "nothing").string()), a / "soffice");
    EXPECT_EQ(find_soffice("   "), a / "soffice");

    // Scopes end in reverse order, so this one puts back the two-folder PATH before the outer one
    // restores the original.
    EnvScope empty("PATH", (tmp / "none").string());
    const bool debian = fs::exists("/usr/lib/libreoffice/program/soffice");
    EXPECT_EQ(find_soffice(std::nullopt).has_value(), debian);
    if (debian) {
        EXPECT_EQ(*find_soffice(std::nullopt), "/usr/lib/libreoffice/program/soffice");
    }
}

TEST(SofficeCommand, UrlAndArgumentOrder) {
    EXPECT_EQ(file_url("/tmp/run dir/profile"), "file:///tmp/run%20dir/profile");
    // Repeated leading slashes become one, and each byte of a UTF-8 character is escaped by
    // itself: the two bytes of the accented letter give %C3%A9.
    EXPECT_EQ(file_url("//a/\xC3\xA9~_-.:x"), "file:///a/%C3%A9~_-.:x");
    EXPECT_EQ(file_url("a\\b"), "file:///a/b");
    // Only the profile is passed as a URL, so its space becomes %20; the output folder and the
    // input stay plain paths with their spaces.
    const ToolCommand cmd = soffice_command("/opt/soffice", "/in/a b.doc", {"--infilter=writer_pdf_import"},
                                            "docx:MS Word 2007 XML", "/s x/out", "/s x/profile");
    EXPECT_EQ(cmd.argv(), (std::vector<std::string>{"/opt/soffice", "-env:UserInstallation=file:///s%20x/profile",
                                                    "--headless", "--norestore", "--nolockcheck",
                                                    "--infilter=writer_pdf_import", "--convert-to",
                                                    "docx:MS Word 2007 XML", "--outdir", "/s x/out", "/in/a b.doc"}));
}

// The script sees: $1 the profile argument ... the out dir after "--outdir", the input last.
const char* kWriteOutput = R"(out=""; prev=""; for a in "$@"; do [ "$prev" = "--outdir" ] && out="$a"; prev="$a"; done)";

TEST(RunSoffice, OutcomesOfFakeSuites) {
    test::TempDir tmp;
    const fs::path input = tmp / "-report.docx";  // a name that looks like an option
    test::write_file(input, "doc");
    struct Case {
        std::string name, body;
        bool ok;
        std::string message;
    };
    // Exit status 0 is not enough: without an output file the run is a failure, and its message
    // ends with the trimmed stderr text. With status 3 the half-made file must not reach the
    // destination. The good script writes report.pdf although the input's stem is "-report", so
    // the result is accepted under a name other than that stem.
    const std::vector<Case> cases = {
        {"good", std::string(kWriteOutput) + "\necho converted > \"$out/report.pdf\"\necho noise >&2\nexit 0", true, ""},
        {"silent", "echo '  the filter failed  ' >&2\nexit 0", false,
         "LibreOffice could not convert " + input.string() + " to pdf: the filter failed"},
        {"quiet", "exit 0", false, "LibreOffice could not convert " + input.string() + " to pdf: "},
        {"failing", std::string(kWriteOutput) + "\necho half > \"$out/report.pdf\"\necho broken >&2\nexit 3", false,
         "LibreOffice could not convert " + input.string() + " to pdf: broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path exe = fake(tmp / c.name, "soffice", c.body);
        const fs::path dest = tmp / (c.name + ".pdf");
        Result<fs::path> r = soffice_convert(exe, input, Format::Pdf, dest, JobContext::silent());
        EXPECT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, dest);
            EXPECT_EQ(test::read_all(dest), "converted\n");
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().is(ErrorKind::Convert));
            EXPECT_EQ(r.error().display(), "conversion error: " + c.message);
            EXPECT_FALSE(fs::exists(dest));
        }
        const auto args = recorded(exe);
        // Nine is the count with no import filter: the profile, three switches, "--convert-to" and
        // its value, "--outdir" and its value, and the input.
        ASSERT_GE(args.size(), 9u);
        EXPECT_TRUE(args[0].starts_with("-env:UserInstallation=file:///")) << args[0];
        EXPECT_EQ(args.back(), input.string());  // absolute
        // The input comes last, so the argument before it is the output folder.
        EXPECT_FALSE(fs::exists(args[args.size() - 2])) << "the scratch directory is removed";
    }
}

TEST(RunSoffice, RefusedTargetsAndMissingProgram) {
    test::TempDir tmp;
    for (Format f : {Format::Png, Format::Jpeg, Format::Tiff}) {
        // Neither the program nor the input exists, yet the error is about the format, so the
        // target is checked before anything is started.
        Result<fs::path> r = soffice_convert("/nonexistent/soffice", tmp / "a.docx", f, tmp / "x", JobContext::silent());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "conversion error: LibreOffice cannot produce " + std::string(extension(f)))
            << r.error().display();
    }
    Result<fs::path> r = soffice_convert(tmp / "no-soffice", tmp / "a.docx", Format::Docx, tmp / "x.docx", JobContext::silent());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::ToolMissing));
    EXPECT_EQ(r.error().text, "LibreOffice");
    EXPECT_TRUE(r.error().hint.starts_with((tmp / "no-soffice").string() + ": ")) << r.error().hint;
}

// A wrapper that leaves a grandchild running, as Debian's soffice script does.
fs::path hanging(const fs::path& dir) {
    // The shell stays alive in "wait" as the parent of "sleep", so ending the shell alone would
    // leave the sleep running.
    return fake(dir, "soffice", "sleep 1000 &\necho $! > \"" + (dir / "grandchild").string() + "\"\nwait");
}

pid_t grandchild(const fs::path& dir) {
    // Waits up to 200 times 10 ms, about two seconds, for the script to write its file; the id
    // stays 0 if it never appears.
    for (int i = 0; i < 200 && !fs::exists(dir / "grandchild"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir / "grandchild");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

TEST(RunSoffice, CancelAndTimeLimitEndTheWholeGroup) {
    test::TempDir tmp;
    {
        const fs::path exe = hanging(tmp / "cancel");
        JobContext ctx = JobContext::silent();
        Clock::time_point cancelled_at{};
        // The conversion blocks this thread, so the cancel has to come from another one, and only
        // once the grandchild is known to run. The time it notes is read after the join.
        std::thread canceller([&] {
            const pid_t pid = grandchild(tmp / "cancel");
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(running(pid));
            cancelled_at = Clock::now();
            ctx.token.cancel();
        });
        Result<fs::path> r = run_soffice(exe, tmp / "in.docx", {"pdf", "pdf"}, {}, tmp / "out.pdf", ctx);
        const auto ended = Clock::now();
        canceller.join();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
        EXPECT_LT(ended - cancelled_at, std::chrono::milliseconds(200));
        const pid_t pid = grandchild(tmp / "cancel");
        // The call may return shortly before the kernel has finished ending the grandchild, so it
        // gets up to a second to disappear.
        for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(running(pid)) << "the grandchild survived";
        EXPECT_FALSE(fs::exists(tmp / "out.pdf"));
    }
    {
        const fs::path exe = hanging(tmp / "limit");
        Result<fs::path> r =
            run_soffice(exe, tmp / "in.docx", {"pdf", "pdf"}, {}, tmp / "out.pdf", JobContext::silent(), std::chrono::seconds(1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "conversion error: LibreOffice timed out after 1 s");
        const pid_t pid = grandchild(tmp / "limit");
        for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(running(pid));
    }
}

TEST(WaitWithTimeout, ExitStatuses) {
    // "$$" is the shell's own id, so the last case dies by a signal and has no exit code; that
    // must come back as false, not as an error.
    for (auto [code, ok] : {std::pair{"exit 0", true}, std::pair{"exit 1", false}, std::pair{"kill -9 $$", false}}) {
        auto child = platform::Child::spawn({"/bin/sh", "-c", code}, platform::Stdio::null(), platform::Stdio::null());
        ASSERT_TRUE(child);
        Result<bool> r = wait_with_timeout(std::move(*child), JobContext::silent(), "Tool", std::chrono::seconds(10));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, ok) << code;
    }
}

TEST(MoveFile, AcrossFileSystemsThroughASiblingTemporary) {
    test::TempDir tmp;
    const fs::path from = tmp / "made.pdf";
    test::write_file(from, std::string(100000, 'x'));
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
    // A rename cannot cross file systems, so the move has to copy here. The process id in the name
    // keeps test runs at the same time apart.
    const fs::path other = fs::path("/dev/shm") / ("ovisto-move-" + std::to_string(::getpid()));
    fs::create_directories(other);
    test::write_file(other / "dest.pdf", "old");
    ASSERT_TRUE(move_file(from, other / "dest.pdf"));
    EXPECT_EQ(test::read_all(other / "dest.pdf"), std::string(100000, 'x'));
    // Only dest.pdf may remain, so a leftover temporary would make the count 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(other)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary left behind";
    Status missing = move_file(tmp / "none", other / "x.pdf");
    ASSERT_FALSE(missing);
    // The error names the destination, even though it is the source that does not exist.
    EXPECT_EQ(missing.error().path, other / "x.pdf");
    fs::remove_all(other);
}

TEST(RunSoffice, RealLibreOfficeMakesAPdfOfADocx) {
    test::TempDir tmp;
    std::optional<fs::path> exe = find_soffice(std::nullopt);
    ASSERT_TRUE(exe) << "LibreOffice is not installed (scripts/deps.sh installs it)";
    test::write_file(tmp / "note.txt", "Quarterly report of the river office\n");
    JobContext ctx = JobContext::silent();
    Result<fs::path> docx = soffice_convert(*exe, tmp / "note.txt", Format::Docx, tmp / "note.docx", ctx);
    ASSERT_TRUE(docx) << docx.error().display();
    Result<fs::path> pdf = soffice_convert(*exe, *docx, Format::Pdf, tmp / "dir with space" / "note.pdf", ctx);
    // The conversion does not create the destination's folder; once the folder exists, the same
    // call succeeds.
    ASSERT_FALSE(pdf) << "the destination folder does not exist";
    fs::create_directories(tmp / "dir with space");
    pdf = soffice_convert(*exe, *docx, Format::Pdf, tmp / "dir with space" / "note.pdf", ctx);
    ASSERT_TRUE(pdf) << pdf.error().display();
    // The "-" makes pdftotext write to standard output, where the text of the original note must
    // turn up after both conversions.
    test::Ran text = test::run({"pdftotext", pdf->string(), "-"});
    EXPECT_NE(text.out.find("Quarterly report of the river office"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace ovisto::convert
