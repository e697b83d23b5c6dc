/*
 * Pins down what CoreError and RpcCode show to their callers. Two tables drive most of it: one
 * pairs errors made by the factory functions with the exact sentence display() must return, the
 * other pairs texts with the code they parse to, or with none. The I/O error is tested apart,
 * because it carries a path and a system error as its source.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

namespace ovisto {
namespace {

TEST(CoreError, DisplayTexts) {
    struct Case {
        CoreError error;
        std::string text;
    };
    // Texts passed in are data, not formats: "server says {}" keeps its braces. Unauthenticated,
    // service and refused errors add no prefix, so an empty text gives an empty display.
    const Case cases[] = {
        {CoreError::pdf("bad xref"), "pdf error: bad xref"},
        {CoreError::ocr("no text"), "ocr error: no text"},
        {CoreError::model_missing("eng"), "model eng is not installed"},
        {CoreError::convert("x"), "conversion error: x"},
        {CoreError::tool_missing("soffice", "install LibreOffice"),
         "external tool soffice is not available: install LibreOffice"},
        {CoreError::network("timed out"), "network error: timed out"},
        {CoreError::needs_internet("Sign-in"), "Sign-in needs an internet connection"},
        {CoreError::checksum("model.gguf"), "model.gguf does not match the manifest"},
        {CoreError::ai("429"), "ai provider error: 429"},
        {CoreError::unauthenticated(""), ""},
        {CoreError::service("server says {}"), "server says {}"},
        {CoreError::refused(RpcCode::NotFound, "no such user"), "no such user"},
        {CoreError::config("bad key"), "configuration error: bad key"},
        {CoreError::model(ModelGap::not_installed()), "the offline model is not installed"},
        {CoreError::model(ModelGap::pack_missing("kaa")), "the offline language pack kaa is not installed"},
        {CoreError::model(ModelGap::server_status(404, "https://x/m.json")),
         "the model server answered 404 for https://x/m.json"},
        {CoreError::model(ModelGap::needs_newer_app("0.3.0")),
         "the offline model needs Ovisto Desktop 0.3.0 or newer"},
        {CoreError::fair_use(FairLimit::Minute), "too many offline translations in a minute"},
        {CoreError::fair_use(FairLimit::Day), "the daily fair-use volume for offline translation is used up"},
        {CoreError::cancelled(), "operation cancelled"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        // source() is null when no system error lies behind the error, so callers must test it
        // before dereferencing.
        EXPECT_EQ(c.error.source(), nullptr) << c.text;
    }
}

TEST(CoreError, IoKeepsExactPathAndShowsItLossily) {
    // 0xE9 opens a multi-byte UTF-8 sequence, but a slash follows, so the name is not valid UTF-8.
    // The path keeps the raw byte and still names the same file, while the display puts U+FFFD (EF
    // BF BD) in its place.
    const std::filesystem::path path(std::string("/tmp/caf\xE9/x.txt"));
    const CoreError e = CoreError::io(path, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.path, path);
    EXPECT_EQ(e.display(), "io error at /tmp/caf\xEF\xBF\xBD/x.txt: No such file or directory (os error 2)");
    ASSERT_NE(e.source(), nullptr);
    EXPECT_EQ(*e.source(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(e.is_disk_full());
    EXPECT_TRUE(CoreError::io("/x", std::make_error_code(std::errc::no_space_on_device)).is_disk_full());
}

TEST(RpcCode, ParseIsWholeTextAndCaseSensitive) {
    const std::pair<std::string, std::optional<RpcCode>> cases[] = {
        {"already_exists", RpcCode::AlreadyExists},
        {"invalid_argument", RpcCode::InvalidArgument},
        {"not_found", RpcCode::NotFound},
        {"failed_precondition", RpcCode::FailedPrecondition},
        {"resource_exhausted", RpcCode::ResourceExhausted},
        {"permission_denied", RpcCode::PermissionDenied},
        {"unavailable", RpcCode::Unavailable},
        {"NOT_FOUND", std::nullopt},
        {" not_found", std::nullopt},
        {"not_found ", std::nullopt},
        {"unauthenticated", std::nullopt},
        {"", std::nullopt},
        {"internal", std::nullopt},
    };
    for (const auto& [text, code] : cases) {
        // One stray space or a change of case gives nullopt, and so does an unlisted word such as
        // "internal".
        EXPECT_EQ(parse_rpc_code(text), code) << '"' << text << '"';
        if (code) {
            // The way back is checked for texts that parsed: "not_found" becomes NotFound, which
            // must give "not_found" again.
            EXPECT_EQ(rpc_code_text(*code), text);
        }
    }
}

}  // namespace
}  // namespace ovisto
