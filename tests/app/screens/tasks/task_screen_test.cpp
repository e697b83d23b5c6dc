#include "app/screens/tasks/task.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/screens/tasks/task_convert.hpp"
#include "app/screens/tasks/task_tools.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::task {
namespace {

namespace fs = std::filesystem;
using tools::Tool;
using tools::ToolsFlow;
using convert::ConvertFlow;

void write_pdf(const fs::path& path, const std::string& text) {
    test::write_file(path, test::hand_pdf({{612, 792, {}, 0, {{72, 700, 24, text}}, false}}));
}

// A page in a headless frame loop, with a job runner and an English context over directories
// that exist, so saving the UI state succeeds.
class TaskPage : public ::testing::Test {
protected:
    // The resources hold the PDF library the build makes.
    TaskPage() : ctx(test::app_paths(dir, test::build_resources()), test::loopback_settings()) {
        test::give_jobs(ctx);
        fs::create_directories(docs);
    }

    // One frame of `screen`; `probe` runs inside the page's own region, where its ids live.
    template <class S>
    void draw(S& screen, const char* page, const std::function<void()>& probe = {}) {
        host.frame([&] { screen.show(ctx); }, [&] {
            if (!probe) return;
            ImGui::BeginChild(page);
            probe();
            ImGui::EndChild();
        });
    }
    // Moves the pointer down the page until the item `id` is hovered, then clicks it.
    template <class S>
    bool click(S& screen, const char* page, const char* id, float x = 180) {
        for (float y = 4; y < 820; y += 4) {
            host.ui.move_mouse(ImVec2(x, y));
            bool hovered = false;
            draw(screen, page, [&] { hovered = GImGui->HoveredId != 0 && !GImGui->HoveredIdDisabled && GImGui->HoveredId == ImGui::GetID(id); });
            if (hovered) {
                host.ui.click(ImVec2(x, y));
                draw(screen, page);
                draw(screen, page);
                return true;
            }
        }
        return false;
    }
    template <class S>
    void until_done(S& screen, const char* page) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((!screen.job || !screen.job->completed) && std::chrono::steady_clock::now() < until) {
            draw(screen, page);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    test::TempDir dir;
    fs::path docs = dir / "docs";
    AppCtx ctx;
    test::HostFrames host{"host", ImVec2(1240, 820), ImGuiWindowFlags_NoDecoration};
};

// A dropped list keeps the accepted files in order, one of them on a one-file tool, and is
// remembered once; nothing accepted changes nothing and says nothing.
TEST_F(TaskPage, DroppedFilesFollowTheTool) {
    TaskScreen<ToolsFlow> page("tools", ToolsFlow{});
    page.flow.select(Tool::Split);
    page.open_files({docs / "a.pdf", docs / "b.pdf", docs / "notes.xyz", docs / "c.pdf"}, ctx);
    EXPECT_EQ(page.files, Paths{docs / "a.pdf"});
    EXPECT_TRUE(page.prepared);
    page.open_files({docs / "x.docx", docs / "y.unknown"}, ctx);
    EXPECT_EQ(page.files, Paths{docs / "a.pdf"});
    EXPECT_TRUE(ctx.toasts.empty());

    page.flow.select(Tool::Merge);
    page.open_files({docs / "a.pdf", docs / "notes.xyz", docs / "b.pdf", docs / "c.pdf"}, ctx);
    for (int i = 0; i < 4; ++i) draw(page, "tools");
    EXPECT_EQ(page.files, (Paths{docs / "a.pdf", docs / "b.pdf", docs / "c.pdf"}));
    // In list order, so the last file ends up first; each path once, however many frames.
    EXPECT_EQ(ctx.ui.recent, (Paths{docs / "c.pdf", docs / "b.pdf", docs / "a.pdf"}));

    // Images accept no PDF: the list empties at once and the page is back at step 1.
    page.flow.select(Tool::Images);
    draw(page, "tools");
    EXPECT_TRUE(page.files.empty());
    EXPECT_FALSE(page.prepared);
}

// While a run goes on, dropped files are refused with "job.busy"; once it has ended the same
// drop replaces the list and removes the result step.
TEST_F(TaskPage, BusyWhileARunGoesOn) {
    TaskScreen<ToolsFlow> page("tools", ToolsFlow{});
    page.open_files({docs / "a.pdf", docs / "b.pdf"}, ctx);
    auto [tx, rx] = job_channel<Paths>();
    page.job.emplace(std::move(rx), CancelToken{});
    draw(page, "tools");
    page.open_files({docs / "c.pdf", docs / "d.pdf"}, ctx);
    ASSERT_EQ(ctx.toasts.size(), 1u);
    EXPECT_EQ(ctx.toasts[0].text, "Please wait until the current task finishes.");
    EXPECT_EQ(page.files, (Paths{docs / "a.pdf", docs / "b.pdf"}));
    EXPECT_TRUE(page.job);

    tx.send(JobEvent<Paths>{JobEvent<Paths>::Done{Paths{docs / "a_merge.pdf"}}});
    page.open_files({docs / "c.pdf", docs / "d.pdf"}, ctx);
    EXPECT_EQ(ctx.toasts.size(), 1u);
    EXPECT_EQ(page.files, (Paths{docs / "c.pdf", docs / "d.pdf"}));
    EXPECT_FALSE(page.job);
}

// The whole road through the page: start, the result, start over.
TEST_F(TaskPage, StartRunAndStartOver) {
    write_pdf(docs / "a.pdf", "first");
    write_pdf(docs / "b.pdf", "second");
    write_pdf(docs / "a_merge.pdf", "an earlier result");
    TaskScreen<ToolsFlow> page("tools", ToolsFlow{});
    page.open_files({docs / "a.pdf"}, ctx);
    draw(page, "tools");
    EXPECT_FALSE(click(page, "tools", "###task_start")) << "one file is not enough to merge";
    EXPECT_FALSE(page.job);

    page.open_files({docs / "a.pdf", docs / "b.pdf"}, ctx);
    draw(page, "tools");
    ASSERT_TRUE(click(page, "tools", "###task_start"));
    ASSERT_TRUE(page.job);
    EXPECT_TRUE(page.follow_result);
    until_done(page, "tools");
    ASSERT_TRUE(page.job->result && page.job->result->has_value()) << ctx.error_text(page.job->result->error());
    EXPECT_EQ(**page.job->result, Paths{docs / "a_merge (2).pdf"});
    draw(page, "tools");
    EXPECT_FALSE(page.follow_result) << "the following stops one frame after the end";

    ASSERT_TRUE(click(page, "tools", "###start_over"));
    EXPECT_FALSE(page.job);
    EXPECT_TRUE(page.files.empty());
    EXPECT_FALSE(page.prepared);
    EXPECT_EQ(page.flow.tool, Tool::Merge);
}

// The picker's buttons reach the desktop chooser (a stand-in zenity first on PATH) with
// several files and a folder choice starting in the current folder.
TEST_F(TaskPage, PickerAsksTheChooserForFilesAndFolders) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path args = bin / "zenity.args";
    {
        std::ofstream script(bin / "zenity");
        script << "#!/usr/bin/python3\nimport sys\n"
               << "open(" << "'" << args.string() << "'" << ", 'w').write('|'.join(sys.argv[1:]))\n"
               << "if '--directory' in sys.argv: print('" << (dir / "out").string() << "')\n"
               << "else: print('" << (docs / "one.pdf").string() << "\\n" << (docs / "two.pdf").string() << "')\n";
    }
    ::chmod((bin / "zenity").c_str(), 0755);
    const char* old = std::getenv("PATH");
    const std::string old_path = old ? old : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    auto read_args = [&] {
        std::ifstream f(args);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };

    TaskScreen<ToolsFlow> tools_page("tools", ToolsFlow{});
    draw(tools_page, "tools");
    ASSERT_TRUE(click(tools_page, "tools", "###choose", 620));
    EXPECT_EQ(tools_page.files, (Paths{docs / "one.pdf", docs / "two.pdf"}));
    const std::string files_args = read_args();
    EXPECT_NE(files_args.find("--multiple"), std::string::npos) << files_args;
    EXPECT_NE(files_args.find("--file-filter=PDF documents | *.pdf *.PDF"), std::string::npos) << files_args;
    EXPECT_EQ(files_args.find("--directory"), std::string::npos) << files_args;

    TaskScreen<ConvertFlow> convert_page("convert", ConvertFlow{});
    convert_page.open_files({docs / "p.png"}, ctx);
    ASSERT_TRUE(convert_page.flow.targets_job);
    for (int i = 0; i < 600 && !convert_page.flow.targets(); ++i) {
        draw(convert_page, "convert");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(convert_page.flow.targets());
    draw(convert_page, "convert");
    ASSERT_TRUE(click(convert_page, "convert", "###change", 1050));
    const std::string folder_args = read_args();
    EXPECT_EQ(folder_args, "--file-selection|--directory|--filename=" + docs.string() + "/");
    EXPECT_EQ(convert_page.flow.output_folder, dir / "out");
    ::setenv("PATH", old_path.c_str(), 1);
}

// The convert page refuses slides, which no conversion starts from, in preparation, inline and
// with start disabled.
TEST_F(TaskPage, ConvertRefusesWhatItCannotMake) {
    TaskScreen<ConvertFlow> page("convert", ConvertFlow{});
    page.open_files({docs / "a.png", docs / "deck.pptx"}, ctx);
    for (int i = 0; i < 600 && !(page.flow.targets_job && page.flow.targets_job->completed); ++i) {
        draw(page, "convert");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(page.flow.targets_job && page.flow.targets_job->completed);
    EXPECT_FALSE(page.flow.targets());
    EXPECT_FALSE(click(page, "convert", "###task_start"));
    EXPECT_FALSE(page.job);
}

}  // namespace
}  // namespace ovisto::desktop::screens::task
