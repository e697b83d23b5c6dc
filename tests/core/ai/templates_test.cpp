// Prompt templates: seeding, listing, lookup and rendering, and the built-in files.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/ai/templates.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ai {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

constexpr std::string_view kMine = R"(id = "mine"
title = "Mine"
system = "Be brief."
user = "Hello {name}!"
author = "ignored"
[[fields]]
key = "name"
label = "Name"
multiline = false
)";

TEST(Templates, SeedingAnEmptyFolderWritesElevenFilesThatPythonReadsToo) {
    test::TempDir dir;
    const fs::path prompts = dir / "config" / "prompts";
    auto list = load_templates(prompts);
    ASSERT_TRUE(list) << list.error().display();
    std::vector<std::string> titles;
    EXPECT_TRUE(list->broken.empty());
    for (const auto& t : list->templates) titles.push_back(t.title);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Ariza / Application", "Bayonnoma / Meeting minutes", "Hisobot / Report",
                          "Ishonchnoma / Power of attorney", "Press-reliz / Press release", "Rasmiy xat / Official letter",
                          "Rezyume (CV) / Resume", "Shartnoma / Contract", "Tijoriy taklif / Business proposal",
                          "Tushuntirish xati / Explanatory note"}));
    auto files = template_files(prompts);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 11u);
    EXPECT_EQ(files->front().filename(), "_document_qa.toml");
    // Another TOML reader agrees with ours on every file.
    const std::string cmd = "/usr/bin/python3 -c \"import sys,tomllib,glob\nfor f in glob.glob(sys.argv[1]+'/*.toml'):\n"
                            " d=tomllib.load(open(f,'rb')); assert d['id'] and d['user'], f\" '" + prompts.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // A second listing writes nothing: a user's edit stays.
    write(prompts / "cv.toml", std::string(kMine));
    auto again = load_templates(prompts);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->templates.size(), 10u);
    EXPECT_EQ(again->templates.at(0).title, "Ariza / Application");
}

TEST(Templates, BuiltinsRenderWithDefaultsAloneAndUseOnlyTheirFields) {
    ASSERT_EQ(builtin_templates().size(), 11u);
    for (const auto& b : builtin_templates()) {
        auto t = PromptTemplate::from_toml(b.text);
        ASSERT_TRUE(t) << b.file_name << ": " << t.error().display();
        if (t->id == "document_qa") {
            EXPECT_EQ(t->max_document_chars, 60000u);
            EXPECT_TRUE(t->fields.empty());
            EXPECT_FALSE(t->render({{"document", "D"}}));
            auto m = t->render({{"document", "D"}, {"question", "Q?"}});
            ASSERT_TRUE(m);
            EXPECT_NE(m->back().content.find("<document>\nD\n</document>\n\nQuestion: Q?"), std::string::npos);
            continue;
        }
        EXPECT_FALSE(t->max_document_chars);
        ASSERT_GE(t->fields.size(), 3u);
        EXPECT_EQ(t->fields.front().key, "language");
        EXPECT_EQ(t->fields.front().options.size(), 5u);
        EXPECT_EQ(t->fields.back().key, "extra");
        // Only the fields without a default are needed.
        Values needed;
        for (const auto& f : t->fields)
            if (!f.default_value) needed.emplace_back(f.key, "<" + f.key + ">");
        auto m = t->render(needed);
        ASSERT_TRUE(m) << t->id << ": " << m.error().display();
        ASSERT_EQ(m->size(), 2u);
        EXPECT_NE(m->at(0).content.find("O'zbek (lotin)"), std::string::npos);
        EXPECT_EQ(m->at(0).content.find('{'), std::string::npos) << t->id << ": the system text uses only {language}";
        for (const auto& f : t->fields) {
            if (f.key == "language") continue;
            EXPECT_NE(t->user.find("{" + f.key + "}"), std::string::npos) << t->id << " does not use " << f.key;
        }
        EXPECT_EQ(m->at(1).content.find('{'), std::string::npos) << t->id;
    }
}

TEST(Templates, FolderRules) {
    test::TempDir dir;
    write(dir / "mine.toml", kMine);
    write(dir / "notes.TOML", "junk");
    write(dir / "notes.txt", "junk");
    fs::create_directory(dir / "x.toml");
    fs::create_symlink(dir / "mine.toml", dir / "link.toml");
    auto files = template_files(dir.path());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ(files->at(0).filename(), "link.toml");
    auto list = load_templates(dir.path());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->templates.size(), 2u) << "not seeded: the folder holds templates";
    EXPECT_FALSE(fs::exists(dir / "_document_qa.toml"));
    auto qa = load_template(dir.path(), "document_qa");
    ASSERT_TRUE(qa) << qa.error().display();
    EXPECT_EQ(qa->title, "Hujjat bo'yicha savol-javob / Document Q&A");
    EXPECT_TRUE(fs::exists(dir / "_document_qa.toml")) << "the built-in is written back";
    auto none = load_template(dir.path(), "nope");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "prompt template nope not found in " + dir.path().string());
}

TEST(Templates, BadFilesAreNamedAndTheGoodOnesStay) {
    test::TempDir dir;
    ASSERT_TRUE(ensure_seeded(dir.path()));
    struct Bad {
        const char* name;
        std::string text;
        ErrorKind kind;
    };
    const Bad bad[] = {
        {"0first.toml", "id = \"b\"\ntitle = \"B\"\nsystem = \"s\"\n", ErrorKind::Config},  // no user
        {"m-broken.toml", "id = \"m\"\ntitle = [\n", ErrorKind::Config},
        {"z-latin1.toml", "id = \"z\"\ntitle = \"caf\xe9\"\nsystem = \"\"\nuser = \"u\"\n", ErrorKind::Io},
    };
    for (const Bad& b : bad) write(dir / b.name, b.text);
    auto list = load_templates(dir.path());
    ASSERT_TRUE(list) << list.error().display();
    EXPECT_EQ(list->templates.size(), 10u) << "every good built-in stays";
    ASSERT_EQ(list->broken.size(), std::size(bad));
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(list->broken[i].path, dir / bad[i].name);
        EXPECT_TRUE(list->broken[i].error.is(bad[i].kind)) << bad[i].name << ": " << list->broken[i].error.display();
    }
    EXPECT_EQ(list->broken[0].error.text.rfind((dir / "0first.toml").string() + ": ", 0), 0u)
        << list->broken[0].error.text;
    // A bad file that sorts first does not hide the internal template either.
    auto qa = load_template(dir.path(), "document_qa");
    ASSERT_TRUE(qa) << qa.error().display();
    EXPECT_EQ(qa->id, "document_qa");
}

TEST(Templates, FileFormat) {
    test::TempDir dir;
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"id = \"a\"\ntitle = \"A\"\nsystem = \"\"\nuser = \"u\"\n", true},
        {"id = \"a\"\ntitle = \"A\"\nsystem = \"\"\n", false},  // no user
        {"id = \"a\"\ntitle = \"A\"\nsystem = \"\"\nuser = \"u\"\n[[fields]]\nkey = \"k\"\nlabel = \"K\"\n", false},
        {"id = \"a\"\ntitle = \"A\"\nsystem = \"\"\nuser = \"u\"\nuser = \"v\"\n", false},
        {"id = 1\ntitle = \"A\"\nsystem = \"\"\nuser = \"u\"\n", false},
        {"id = \"a\"\ntitle = \"A\"\nsystem = \"\"\nuser = \"u\"\nmax_document_chars = -1\n", false},
        {"id = \"a\"\ntitle = \"A\"\nsystem = \"\"\nuser = \"u\"\n[[fields]]\nkey = \"k\"\nlabel = \"K\"\nmultiline = true\n"
         "options = [\"x\", 2]\n", false},
        {std::string("a.") + std::string(400, 'b') + ".c = 1\nid = \"a\"\n", false},  // the dotted-part guard
    };
    for (const auto& c : cases) {
        write(dir / "t.toml", c.text);
        EXPECT_EQ(parse_template(dir / "t.toml").has_value(), c.ok) << c.text;
    }
    write(dir / "crlf.toml", "id = \"a\"\r\ntitle = \"A\"\r\nsystem = \"\"\r\nuser = '''\r\none\r\ntwo\r\n'''\r\n");
    auto crlf = parse_template(dir / "crlf.toml");
    ASSERT_TRUE(crlf) << crlf.error().display();
    EXPECT_EQ(crlf->user, "one\ntwo\n");
    write(dir / "latin1.toml", "id = \"\xE9\"\n");
    auto latin1 = parse_template(dir / "latin1.toml");
    ASSERT_FALSE(latin1);
    EXPECT_TRUE(latin1.error().is(ErrorKind::Io));
    EXPECT_TRUE(parse_template(dir / "missing.toml").error().is(ErrorKind::Io));
}

TEST(Templates, Rendering) {
    struct Case {
        std::string text;
        Values values;
        std::string want;  // "!" + error text for a failure
    };
    const Case cases[] = {
        {"Hello {name}!", {{"name", "Ann"}}, "Hello Ann!"},
        {"{{name}}", {{"name", "Ann"}}, "{Ann}"},
        {"{ name} {} {a-b} {имя} {name", {}, "{ name} {} {a-b} {имя} {name"},
        {"{missing}", {}, "!template t: no value for placeholder {missing}"},
        {"{a}{b}", {{"a", "{b}"}, {"b", "x"}}, "{b}x"},  // values are not scanned again
        {"{a}", {{"a", "1"}, {"a", "2"}}, "2"},
    };
    for (const auto& c : cases) {
        auto r = fill_placeholders("t", c.text, c.values);
        if (c.want.starts_with("!")) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text, c.want.substr(1));
        } else {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, c.want);
        }
    }
    PromptTemplate t{"t", "T", "  \n {blank} ", "  Dear {who}, {extra}  ", {}, std::nullopt};
    t.fields.push_back({"who", "Who", false, "sir", {}});
    t.fields.push_back({"extra", "Extra", true, "", {}});
    t.fields.push_back({"blank", "Blank", false, " ", {}});
    auto m = t.render({});
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (std::vector<Message>{{MessageRole::User, "Dear sir,"}})) << "a blank system text gives no message";
    auto m2 = t.render({{"who", "madam"}, {"blank", "Be formal."}});
    ASSERT_TRUE(m2);
    EXPECT_EQ(*m2, (std::vector<Message>{{MessageRole::System, "Be formal."}, {MessageRole::User, "Dear madam,"}}));
}

TEST(Templates, TruncateCountsCharacters) {
    EXPECT_EQ(truncate_chars("абвгд", 3u), "абв");
    EXPECT_EQ(truncate_chars("абвгд", 5u), "абвгд");
    EXPECT_EQ(truncate_chars("абвгд", std::nullopt), "абвгд");
    EXPECT_EQ(truncate_chars("abc", 0u), "");
}

}  // namespace
}  // namespace ovisto::ai
