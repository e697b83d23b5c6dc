// Binding the PDF library, in a process of its own: once bound, it stays bound.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::pdf {
namespace {

namespace fs = std::filesystem;

TEST(PdfBinding, FailsCleanlyUntilTheLibraryIsInPlace) {
    test::TempDir tmp;
    const fs::path dir = tmp / "pdfium";
    fs::create_directories(dir);

    // Nothing anywhere: the three-part message, every time, and nothing is remembered.
    for (int i = 0; i < 2; ++i) {
        Result<PdfEngine> e = PdfEngine::create(dir);
        ASSERT_FALSE(e);
        const std::string text = e.error().display();
        EXPECT_TRUE(text.starts_with("pdf error: cannot load pdfium from " + dir.string() + ": ")) << text;
        EXPECT_NE(text.find("; system library: "), std::string::npos) << text;
    }
    // Operations before binding.
    EXPECT_EQ(PdfEngine::create(dir).error().kind, ErrorKind::Pdf);

    // A file of that name that is no library, then a library that is not the PDF library.
    test::write_file(dir / "libpdfium.so", "not an ELF file");
    EXPECT_FALSE(PdfEngine::create(dir));
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", dir / "libpdfium.so", fs::copy_options::overwrite_existing);
    Result<PdfEngine> foreign = PdfEngine::create(dir);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().display().find("missing function FPDF_InitLibrary"), std::string::npos)
        << foreign.error().display();

    // The real one.
    fs::copy_file(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium" / "libpdfium.so", dir / "libpdfium.so",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(PdfEngine::create(dir));
    EXPECT_TRUE(PdfEngine::create("/nowhere"));
}

}  // namespace
}  // namespace ovisto::pdf
