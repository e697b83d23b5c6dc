// The converter's formats by file name: every extension the document layer knows, and the
// converter's own, keep the format they had when the converter kept a table of its own.
#include "core/convert/format.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/document/package/kind.hpp"

namespace ovisto::convert {
namespace {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(ConvertFormat, EachKnownExtensionKeepsItsFormat) {
    const std::map<std::string, Format> taken = {
        {"pdf", Format::Pdf},  {"txt", Format::Txt},  {"docx", Format::Docx}, {"doc", Format::Doc},
        {"odt", Format::Odt},  {"rtf", Format::Rtf},  {"png", Format::Png},   {"jpg", Format::Jpeg},
        {"jpeg", Format::Jpeg}, {"tif", Format::Tiff}, {"tiff", Format::Tiff},
    };
    std::set<std::string> names;
    for (const auto& [ext, format] : taken) names.insert(ext);
    for (std::string_view ext : document::kind::open_extensions()) names.insert(std::string(ext));
    ASSERT_GT(names.size(), 60u);
    for (const std::string& ext : names) {
        const auto it = taken.find(ext);
        const std::optional<Format> want = it == taken.end() ? std::nullopt : std::optional(it->second);
        for (const std::string& name : {"file." + ext, "DIR.x/File." + upper(ext)}) {
            EXPECT_EQ(format_from_path(name), want) << name;
        }
    }
    for (const char* none : {"pdf", ".pdf", "file.", "file.pdf.bak", "file.p df"}) {
        EXPECT_EQ(format_from_path(none), std::nullopt) << none;
    }
}

}  // namespace
}  // namespace ovisto::convert
