/*
 * Checks how with_qpdf turns what its callable does into a Result or Status. A returned value or
 * error comes through as it is, and an exception is caught and becomes an error, of kind Pdf for
 * qpdf's own failure and for bad_alloc.
 */
#include "core/pdf/qpdf_error.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include <qpdf/QPDF.hh>

#include "support/temp_dir.hpp"

namespace ovisto::pdf {
namespace {

TEST(QpdfError, QpdfFailuresBecomePdfErrorsWithQpdfsMessage) {
    test::TempDir dir;
    const auto path = dir.path() / "broken.pdf";
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before processFile opens the path.
    std::ofstream(path) << "this is not a PDF at all";

    Result<int> pages = with_qpdf([&] {
        QPDF pdf;
        pdf.processFile(path.c_str());
        return static_cast<int>(pdf.getAllPages().size());
    });
    ASSERT_FALSE(pages.has_value());
    EXPECT_TRUE(pages.error().is(ErrorKind::Pdf));
    EXPECT_NE(pages.error().display().find("broken.pdf"), std::string::npos) << pages.error().display();
}

TEST(QpdfError, ResultBodiesPassThroughAndOtherFailuresAreCaught) {
    Result<int> ok = with_qpdf([]() -> Result<int> { return 7; });
    EXPECT_EQ(ok.value_or(0), 7);

    Result<int> own = with_qpdf([]() -> Result<int> { return std::unexpected(CoreError::cancelled()); });
    ASSERT_FALSE(own.has_value());
    EXPECT_TRUE(own.error().is(ErrorKind::Cancelled));

    Status memory = with_qpdf([] { throw std::bad_alloc(); });
    ASSERT_FALSE(memory.has_value());
    EXPECT_TRUE(memory.error().is(ErrorKind::Pdf));

    // An exception with an empty what() must still leave something to show.
    Status empty = with_qpdf([] { throw std::runtime_error(""); });
    ASSERT_FALSE(empty.has_value());
    EXPECT_NE(empty.error().display(), "");
}

}  // namespace
}  // namespace ovisto::pdf
