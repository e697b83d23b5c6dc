// The sheet editor's files: opening in a job (a legacy file through LibreOffice, a refusal
// without it), XLSX and CSV saves in jobs with what they record, and the toolbar's CSV export.
#include "app/editor/sheet/sheet_editor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/context/context.hpp"
#include "app/widgets/file_picker.hpp"
#include "platform/file_dialog.hpp"
#include <mutex>
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::sheet_editor {
namespace {

using namespace std::chrono_literals;
using workbook::Workbook;

// Reads in binary mode, so line ends and non-text bytes come back exactly as they lie on disk. A
// file that cannot be opened gives an empty string, which lets the failure messages below print a
// log that may not exist.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Jobs started by an editor finish only through `poll_jobs`, so a test that starts one must pump
// it with `settle` before it looks at the result.
class SheetFilesTest : public test::AppTest {
protected:
    void SetUp() override { make_context(); }
    // Polls the editor's jobs until `done` holds, for at most `limit`.
    bool settle(SheetEditor& e, const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        // The steady clock keeps the limit right even if the system time is changed during a run.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            e.poll_jobs(*ctx);
            // `done` is asked after the poll, so it sees what that same poll brought in. It may do
            // work of its own, as the recovery test does when it polls a job the editor does not
            // hold.
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Writes the workbook several tests start from: A1 is 12500, A2 is a formula that shows 25000,
    // and A3 is text with a comma and quotes, which CSV must escape. The arguments of `set_input`
    // are sheet, row, column and text, counted from zero. The checks are EXPECT because gtest's
    // ASSERT macros return void and this function returns a path.
    std::filesystem::path saved_workbook(const char* name) {
        Result<Workbook> b = Workbook::blank();
        EXPECT_TRUE(b);
        EXPECT_TRUE(b->set_input(0, 0, 0, "12500"));
        EXPECT_TRUE(b->set_input(0, 1, 0, "=A1*2"));
        EXPECT_TRUE(b->set_input(0, 2, 0, "a, \"quoted\" text"));
        const std::filesystem::path p = dir / name;
        EXPECT_TRUE(b->save(p));
        return p;
    }
};

TEST_F(SheetFilesTest, AnOpenedWorkbookSavesBackToItsFileInAJob) {
    const std::filesystem::path file = saved_workbook("Report.xlsx");
    SheetEditor e = SheetEditor::open(file, *ctx);
    EXPECT_EQ(e.path, file) << "the path is known at once";
    // `open` returns before the file is read; the workbook is there only once a poll has taken the
    // job's result.
    ASSERT_TRUE(settle(e, [&] { return e.book.has_value(); }));
    ASSERT_TRUE(e.output);
    EXPECT_EQ(e.output->first, file);
    // The second half of `output` tells the next Save to write CSV; an opened XLSX has it false.
    EXPECT_FALSE(e.output->second);

    // Row 3, column 1 is B4. Setting `active` and `extent` alike selects that one cell.
    e.active = e.extent = {3, 1};
    e.begin_edit("=SUM(A1:A2)");
    ASSERT_TRUE(e.save(*ctx));
    EXPECT_FALSE(e.editing) << "save commits the edit first";
    EXPECT_TRUE(e.busy());
    e.active = e.extent = {5, 5};
    // The edit itself may begin during a save; it is the commit that is refused.
    e.begin_edit("during the save");
    EXPECT_FALSE(e.commit(*ctx)) << "nothing edits the workbook while a save runs";
    // A refused commit leaves the text pending, so it is dropped here to keep it out of the checks
    // after the save.
    e.editing.reset();
    ASSERT_TRUE(settle(e, [&] { return !e.busy(); }));
    EXPECT_FALSE(e.has_unsaved_changes());
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().text, ctx->i18n.t("sheet_editor.saved"));
    EXPECT_EQ(ctx->ui.recent.front(), file);

    // The file is read again from disk, so these checks cover what was written and not what the
    // editor holds in memory.
    Result<Workbook> back = Workbook::open(file);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->sheets[0].cell(3, 1)->input(), "=SUM(A1:A2)");
    // 12500 in A1 plus 25000 in A2 gives 37500.
    EXPECT_EQ(back->sheets[0].cell(3, 1)->display(), "37500");
    // Undo after a save marks the editor changed even though the copy swapped in is clean.
    e.travel(false, *ctx);
    EXPECT_TRUE(e.has_unsaved_changes());
}

TEST_F(SheetFilesTest, ACsvSaveWritesTheActiveSheetAndKeepsWorkbookChangesUnsaved) {
    const std::filesystem::path file = saved_workbook("book.xlsx");
    Result<Workbook> b = Workbook::open(file);
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    // This goes straight to the workbook, past the editor's own edit path, and still has to count
    // as an unsaved change at the end.
    ASSERT_TRUE(e.book->set_input(0, 4, 0, "edited"));
    const std::filesystem::path csv = dir / "table.CSV";
    ASSERT_TRUE(e.write(csv, true, *ctx));
    ASSERT_TRUE(settle(e, [&] { return !e.busy(); }));
    EXPECT_EQ(slurp(csv), e.book->to_csv(0));
    // The comma makes the field need quotes, and each quote inside it is doubled: a, "quoted" text
    // is stored as "a, ""quoted"" text".
    EXPECT_NE(slurp(csv).find("\"a, \"\"quoted\"\" text\""), std::string::npos);
    ASSERT_TRUE(e.output);
    EXPECT_TRUE(e.output->second) << "the next Save writes CSV again";
    EXPECT_TRUE(e.has_unsaved_changes()) << "CSV keeps only the active sheet's values";
}

TEST_F(SheetFilesTest, LibreOfficeReadsTheExportedCsv) {
    // `command -v` exits with zero only if the program is found. A machine without LibreOffice
    // fails this test; it does not skip it.
    ASSERT_EQ(std::system("command -v soffice >/dev/null"), 0) << "LibreOffice is needed";
    Result<Workbook> b = Workbook::open(saved_workbook("book.xlsx"));
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    ASSERT_TRUE(e.write(dir / "table.csv", true, *ctx));
    ASSERT_TRUE(settle(e, [&] { return !e.busy(); }));
    // HOME is the test's own folder, so LibreOffice puts its profile there and leaves the user's
    // alone. `timeout` ends a conversion that hangs, and the output goes to a log that the failure
    // messages print.
    const std::string cmd = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                            "' timeout 180 soffice --headless --norestore --convert-to xlsx --outdir lo table.csv "
                            ">soffice.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "soffice.log");
    Result<Workbook> back = Workbook::open(dir / "lo" / "table.xlsx");
    ASSERT_TRUE(back) << back.error().display() << slurp(dir / "soffice.log");
    EXPECT_EQ(back->sheets[0].cell(0, 0)->display(), "12500");
    // CSV carries values and no formulas, so A2 comes back as the computed 25000.
    EXPECT_EQ(back->sheets[0].cell(1, 0)->display(), "25000");
    EXPECT_EQ(back->sheets[0].cell(2, 0)->display(), "a, \"quoted\" text");
}

TEST_F(SheetFilesTest, ACsvTallerThanASheetIsRefusedAndTheEditorKept) {
    {
        // The inner block closes the stream, so the whole file is on disk before the job reads it.
        std::ofstream out(dir / "tall.csv");
        // The loop includes `kSheetRows` itself and so writes one line more than a sheet has rows,
        // the smallest file that must be refused.
        for (std::uint32_t r = 0; r <= workbook::kSheetRows; ++r) out << "1\n";
    }
    Result<Workbook> b = Workbook::blank();
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    const std::string id = e.id;
    // The import job is set by hand, which leaves out the file dialog; polling then handles its
    // error as for any import.
    e.importing.emplace(ctx->jobs->spawn([file = dir / "tall.csv"](JobContext&) { return Workbook::from_csv_file(file); }));
    // Over the usual limit, because the job may have to read a full sheet's worth of lines before
    // it can refuse.
    ASSERT_TRUE(settle(e, [&] { return !e.importing; }, 120s));
    EXPECT_EQ(e.id, id) << "the editor was not replaced";
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error);
    EXPECT_NE(ctx->toasts.back().text.find("CSV is larger than a worksheet"), std::string::npos) << ctx->toasts.back().text;
}

// The chooser answers with `answer`, from the job's thread; the dialog it was shown is kept.
struct StandIn {
    // Guards `shown`, which the job's thread appends to. The tests set `answer` before they start
    // a choice and read `shown` after `settle` has seen it end.
    std::mutex mutex;
    std::vector<platform::FileDialog> shown;
    std::filesystem::path answer;
    void install() {
        // The lambda keeps a pointer to this object, so the object must outlive any choice in
        // progress. The test declares it before the editor, and so it is destroyed after it.
        widgets::set_chooser([this](const platform::FileDialog& d) {
            std::lock_guard lock(mutex);
            shown.push_back(d);
            return platform::ChooserResult{platform::ChooserResult::Outcome::Chosen, answer, {answer}, {}};
        });
    }
    ~StandIn() {
        // The chooser is global to the program; without this, later tests would call into a
        // destroyed object.
        widgets::set_chooser([](const platform::FileDialog& d) { return platform::choose_file(d); });
    }
};

TEST_F(SheetFilesTest, SaveAsKeepsTheWorkbookKindAndWritesCsvOnlyWhenAsked) {
    StandIn chooser;
    chooser.install();
    Result<Workbook> b = Workbook::blank();
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    ASSERT_TRUE(e.book->set_input(0, 0, 0, "7"));
    // An extension that is neither XLSX nor CSV: the file is written as Copy.xlsx, as the checks
    // below show.
    chooser.answer = dir / "Copy.txt";
    ASSERT_TRUE(e.save(*ctx)) << "no output yet: Save asks for a file";
    // Save As has two stages, the dialog and then the write. Waiting for both flags keeps the test
    // from going on while either still runs.
    ASSERT_TRUE(settle(e, [&] { return !e.choosing && !e.busy(); }));
    ASSERT_EQ(chooser.shown.size(), 1u);
    EXPECT_EQ(chooser.shown[0].suggested, std::string(ctx->i18n.t("sheet_editor.untitled")) + ".xlsx");
    EXPECT_TRUE(std::filesystem::exists(dir / "Copy.xlsx"));
    EXPECT_EQ(e.path, dir / "Copy.xlsx");
    EXPECT_FALSE(e.has_unsaved_changes());

    // The capital letters show that the extension is matched without regard to case.
    chooser.answer = dir / "table.CSV";
    ASSERT_TRUE(e.save_as(*ctx));
    ASSERT_TRUE(settle(e, [&] { return !e.choosing && !e.busy(); }));
    // The dialog still offers the workbook's own name and kind, taken from the earlier save.
    EXPECT_EQ(chooser.shown.back().suggested, "Copy.xlsx");
    EXPECT_EQ(slurp(dir / "table.CSV"), "7\n");
    ASSERT_TRUE(e.output);
    EXPECT_TRUE(e.output->second);

    // Export PDF through the same chooser: the job's end is reported.
    chooser.answer = dir / "sheet.pdf";
    e.export_pdf(*ctx);
    // `exports` holds the running exports, so empty means the job has ended, whether well or
    // badly.
    ASSERT_TRUE(settle(e, [&] { return !e.choosing && e.exports.empty(); }, 60s));
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error) << "no PDF library in this context's resources: the failure is told";
}

TEST_F(SheetFilesTest, TheRecoveryCopyIsTheWorkbooksBytesAndLeavesItAlone) {
    Result<Workbook> b = Workbook::blank();
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    ASSERT_TRUE(e.book->set_input(0, 2, 1, "=1+2"));
    std::optional<JobHandle<std::string>> job = e.recovery_bytes(*ctx);
    ASSERT_TRUE(job);
    ASSERT_TRUE(settle(e, [&] {
        // This job belongs to the test and not to the editor, so `poll_jobs` does not reach it and
        // the condition has to poll it.
        job->poll();
        return job->completed;
    }));
    auto bytes = job->take_result();
    // There are two layers to check: whether a result is there at all, and whether it is bytes or
    // an error. The double dereference below is valid only after both.
    ASSERT_TRUE(bytes && *bytes) << (bytes ? ctx->error_text(bytes->error()) : "");
    Result<Workbook> back = Workbook::from_bytes(std::move(**bytes));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->sheets[0].cell(2, 1)->display(), "3");
    EXPECT_TRUE(e.has_unsaved_changes()) << "a recovery copy is not a save";
    // An editor without a workbook has nothing to keep, so no job is started.
    EXPECT_FALSE(SheetEditor().recovery_bytes(*ctx));
}

TEST_F(SheetFilesTest, TranslationWaitsForASavedWorkbook) {
    Result<Workbook> b = Workbook::blank();
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    e.toggle_translate(*ctx);
    // The workbook has never been saved and has no file, so the panel stays closed and a toast
    // asks for a save first.
    EXPECT_FALSE(e.translate);
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().text, ctx->i18n.t("sheet_editor.save_first"));
}

TEST_F(SheetFilesTest, AFailedSaveSaysSoAndChangesNothing) {
    Result<Workbook> b = Workbook::blank();
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    ASSERT_TRUE(e.book->set_input(0, 0, 0, "x"));
    // `write` returns true because the job starts; that the folder does not exist comes out only
    // when the job runs, and is told by a toast.
    ASSERT_TRUE(e.write(dir / "no such folder" / "deeper" / "x.xlsx", false, *ctx));
    ASSERT_TRUE(settle(e, [&] { return !e.busy(); }));
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error);
    // Path and output are recorded on success only, so the editor does not point at a file that
    // was never written.
    EXPECT_FALSE(e.path);
    EXPECT_FALSE(e.output);
    EXPECT_TRUE(e.has_unsaved_changes());
}

TEST_F(SheetFilesTest, ALegacyFileWithoutLibreOfficeAsksForIt) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the job starts.
    std::ofstream(dir / "Old.xls") << "not really";
    // The load job as `open` starts it, with no office suite found.
    SheetEditor e;
    e.path = dir / "Old.xls";
    e.loading.emplace(ctx->jobs->spawn([file = *e.path, imports = dir / "imported"](JobContext& job) {
        return load(file, std::nullopt, imports, job);
    }));
    ASSERT_TRUE(settle(e, [&] { return !e.loading; }));
    EXPECT_FALSE(e.book);
    // Comparing with a filled optional tells tool number 0 from no missing tool at all.
    EXPECT_EQ(ctx->missing_tool, std::optional<std::uint8_t>(0));
}

TEST_F(SheetFilesTest, AnXlsMadeByLibreOfficeOpensAndAsksWhereToSave) {
    ASSERT_EQ(std::system("command -v soffice >/dev/null"), 0) << "LibreOffice is needed";
    saved_workbook("Old.xlsx");
    std::filesystem::create_directories(dir / "xls");
    const std::string cmd = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                            "' timeout 180 soffice --headless --norestore --convert-to xls --outdir xls Old.xlsx "
                            ">soffice.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "soffice.log");
    const std::filesystem::path xls = dir / "xls" / "Old.xls";
    ASSERT_TRUE(std::filesystem::exists(xls)) << slurp(dir / "soffice.log");
    SheetEditor e = SheetEditor::open(xls, *ctx);
    // Opening an XLS runs LibreOffice once more, hence the long limit.
    ASSERT_TRUE(settle(e, [&] { return !e.loading; }, 200s));
    ASSERT_TRUE(e.book) << (ctx->toasts.empty() ? "" : ctx->toasts.back().text);
    EXPECT_EQ(e.book->sheets[0].cell(1, 0)->display(), "25000");
    EXPECT_FALSE(e.output) << "a converted file has no output: the first Save asks";
    // The suggested place is beside the source with the extension changed: xls/Old.xls gives
    // xls/Old.xlsx.
    EXPECT_EQ(workbook_output(*e.path), dir / "xls" / "Old.xlsx");
}

TEST_F(SheetFilesTest, ACsvImportReplacesTheEditorOnlyAfterAsking) {
    Result<Workbook> b = Workbook::blank();
    ASSERT_TRUE(b);
    SheetEditor e = SheetEditor::with(std::move(*b));
    ASSERT_TRUE(e.book->set_input(0, 0, 0, "unsaved"));
    e.import_csv(*ctx);
    EXPECT_TRUE(e.confirm_import) << "unsaved changes are never dropped unasked";
    EXPECT_FALSE(e.choosing);
}

TEST_F(SheetFilesTest, AWorkbookThatWouldNotOpenSaysWhyInTheEditorUntilAnotherOpens) {
    // A compound file holding an encrypted package, as a password-protected workbook is kept.
    std::string locked("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    locked.resize(1024, '\0');
    // The name is stored as UTF-16 with the low byte first, so each letter is followed by a zero
    // byte. Its 16 letters fill 32 bytes from offset 1024, and the rest is padded to 2048.
    for (char c : std::string_view("EncryptedPackage")) {
        locked += c;
        locked += '\0';
    }
    locked.resize(2048, '\0');
    const std::filesystem::path file = dir / "Locked.xlsx";
    std::ofstream(file, std::ios::binary) << locked;
    SheetEditor e = SheetEditor::open(file, *ctx);
    ASSERT_TRUE(settle(e, [&] { return !e.loading; }));
    EXPECT_FALSE(e.book);
    ASSERT_TRUE(e.failure);
    const std::string expected(ctx->i18n.t("sheet_editor.error_password"));
    // A search and not an equality check, so the failure text may say more than the password
    // message.
    EXPECT_NE(e.failure->find(expected), std::string::npos) << *e.failure;
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error);
    // The toast goes; the editor's own text stays.
    ctx->toasts.clear();
    e.poll_jobs(*ctx);
    EXPECT_TRUE(e.failure);

    SheetEditor again = SheetEditor::open(saved_workbook("Open.xlsx"), *ctx);
    ASSERT_TRUE(settle(again, [&] { return again.book.has_value(); }));
    EXPECT_FALSE(again.failure);
}

}  // namespace
}  // namespace ovisto::desktop::sheet_editor
