// Word's date and time fields: which instructions are ones, and the day and time they show.
#include "core/document/package/date_field.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

namespace ovisto::document::package {
namespace {

TEST(DateField, InstructionsAndTheirPictures) {
    struct Case {
        const char* instruction;
        std::optional<DateField> field;
    };
    const Case cases[] = {
        {R"( DATE \@ "yyyy" )", DateField{false, "yyyy"}},
        {R"(date \@ "d.MM.yyyy" \* MERGEFORMAT)", DateField{false, "d.MM.yyyy"}},
        {R"( TIME \@ HH:mm )", DateField{true, "HH:mm"}},
        {" DATE ", DateField{false, "M/d/yyyy"}},
        {R"( DATE \@ "'Year' yyyy" )", DateField{false, "'Year' yyyy"}},
        // Names of months and days, and AM/PM, are the source's language: the source's text stays.
        {R"( DATE \@ "MMMM d, yyyy" )", std::nullopt},
        {R"( DATE \@ "dddd" )", std::nullopt},
        {R"( TIME \@ "h:mm am/pm" )", std::nullopt},
        {R"( DATE \@ "yyyy )", std::nullopt},
        {" DATEX ", std::nullopt},
        {" CREATEDATE \\@ \"yyyy\" ", std::nullopt},
        {" PAGE ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(date_field(c.instruction), c.field) << c.instruction;
}

TEST(DateField, ShownAtAGivenTime) {
    // Shown in local time: the test's zone is set, not the machine's.
    const char* old = ::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2031-03-04 05:06:07 UTC
    const auto at = std::chrono::system_clock::from_time_t(1930367167);
    const struct {
        const char* picture;
        bool time;
        const char* shown;
    } cases[] = {
        {"yyyy", false, "2031"},        {"yy", false, "31"},          {"d.M.yyyy", false, "4.3.2031"},
        {"dd.MM.yyyy", false, "04.03.2031"}, {"M/d/yyyy", false, "3/4/2031"}, {"HH:mm:ss", true, "05:06:07"},
        {"H:mm", true, "5:06"},          {"hh", true, "05"},           {"'yil' yyyy", false, "yil 2031"},
    };
    for (const auto& c : cases) EXPECT_EQ(date_text(DateField{c.time, c.picture}, at), c.shown) << c.picture;
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(DateField, InstructionOfARunsWrapper) {
    EXPECT_EQ(field_instruction(Native{DocFormat::Docx, R"(<w:fldSimple w:instr=" DATE \@ &quot;yyyy&quot; "/>)", ""}),
              R"( DATE \@ "yyyy" )");
    // Inside another wrapper (a link around the field).
    EXPECT_EQ(field_instruction(Native{DocFormat::Docx, R"(<w:hyperlink><w:fldSimple w:instr="TIME"/></w:hyperlink>)", ""}),
              "TIME");
    EXPECT_EQ(field_instruction(Native{DocFormat::Docx, "<w:smartTag/>", ""}), std::nullopt);
    EXPECT_EQ(field_instruction(Native{DocFormat::Odt, R"(<w:fldSimple w:instr="DATE"/>)", ""}), std::nullopt);
    EXPECT_EQ(field_instruction(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ovisto::document::package
