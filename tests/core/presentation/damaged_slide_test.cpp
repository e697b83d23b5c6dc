// Real decks with one slide damaged byte by byte, in its markup or in its compressed entry: the
// deck opens to be viewed, that slide empty and named among the unreadable parts, every other
// slide as the undamaged deck shows it; the deck is not saved over the damage, and the bytes
// export hands on are the package as it was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/zip.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries_of(const std::string& bytes) {
    Entries out;
    auto pkg = document::package::Package::open(bytes);
    EXPECT_TRUE(pkg);
    if (!pkg) return out;
    for (const std::string& n : pkg->names()) out.emplace_back(n, pkg->read(n)->value_or(""));
    return out;
}

std::string zipped(const Entries& entries) {
    auto z = zip::build(entries);
    EXPECT_TRUE(z);
    return z ? *z : std::string();
}

// The deck with the markup of one part changed.
std::string with_part(const std::string& deck, const std::string& part, const std::function<void(std::string&)>& change) {
    Entries entries = entries_of(deck);
    for (auto& [name, bytes] : entries)
        if (name == part) change(bytes);
    return zipped(entries);
}

// The deck zipped again with one byte in the middle of the part's compressed entry turned over:
// the entry no longer inflates to what its checksum says.
std::string with_entry_flipped(const std::string& deck, const std::string& part) {
    const auto bytes = std::make_shared<const std::string>(zipped(entries_of(deck)));
    auto archive = zip::Archive::open(bytes);
    EXPECT_TRUE(archive);
    if (!archive) return {};
    const auto index = archive->find(part);
    EXPECT_TRUE(index);
    if (!index) return {};
    const std::optional<std::string_view> data = archive->stored_data(*index);
    EXPECT_TRUE(data);
    if (!data) return {};
    const std::string_view stored = *data;
    EXPECT_GT(stored.size(), 8u);
    std::string out = *bytes;
    const std::size_t at = std::size_t(stored.data() - bytes->data()) + stored.size() / 2;
    out[at] = char(~static_cast<unsigned char>(out[at]));
    return out;
}

struct Damage {
    const char* name;
    std::function<std::string(const std::string& deck, const std::string& part)> apply;
};

const Damage kDamages[] = {
    {"an invalid UTF-8 byte", [](const std::string& d, const std::string& p) {
         return with_part(d, p, [](std::string& x) { x[x.size() / 2] = '\xFF'; });
     }},
    {"a stray '<'", [](const std::string& d, const std::string& p) {
         return with_part(d, p, [](std::string& x) { x.insert(x.size() / 2, "<"); });
     }},
    {"cut in half", [](const std::string& d, const std::string& p) {
         return with_part(d, p, [](std::string& x) { x.resize(x.size() / 2); });
     }},
    {"its compressed entry damaged", with_entry_flipped},
};

// Decks of the shared corpus that open cleanly with at least three slides: the middle one is
// damaged.
std::vector<fs::path> decks() {
    std::vector<fs::path> all;
    for (const auto& e : fs::directory_iterator(test::shared_corpus("pptx")))
        if (e.path().extension() == ".pptx") all.push_back(e.path());
    std::sort(all.begin(), all.end());
    std::vector<fs::path> out;
    for (const fs::path& p : all) {
        auto deck = Presentation::open(p);
        if (deck && deck->unreadable.empty() && deck->views.size() >= 3) out.push_back(p);
        if (out.size() == 4) break;
    }
    return out;
}

void expect_shown_without(const std::string& damaged, const Presentation& clean, std::size_t broken) {
    auto pkg = document::package::Package::open(damaged);
    ASSERT_TRUE(pkg);
    auto deck = Presentation::load(std::move(*pkg));
    ASSERT_TRUE(deck) << deck.error().display();
    EXPECT_TRUE(deck->view_only());
    const std::string part = clean.slides[broken].part;
    ASSERT_EQ(deck->unreadable.size(), 1u) << fmt::format("{}", fmt::join(deck->unreadable, "; "));
    EXPECT_TRUE(deck->unreadable[0].starts_with(part + ": ") || deck->unreadable[0].find(part) != std::string::npos)
        << deck->unreadable[0];
    ASSERT_EQ(deck->views.size(), clean.views.size());
    for (std::size_t i = 0; i < clean.views.size(); ++i) {
        if (i == broken) {
            const Slide& v = deck->views[i];
            EXPECT_TRUE(v.shapes.empty() && v.objects.empty() && v.tables.empty() && v.items.empty());
            EXPECT_EQ(v.part, part);
            EXPECT_EQ(v.id, clean.views[i].id);
            // Drawn on its layout, as the undamaged slide was.
            EXPECT_EQ(v.layout_part, clean.views[i].layout_part);
        } else {
            EXPECT_EQ(deck->views[i], clean.views[i]) << "slide " << i + 1;
        }
    }
    // Never saved over the damage; handed on for export as it was read.
    auto saved = deck->to_bytes();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().key, "slides_editor.save_view_only");
    auto exported = deck->bytes_to_convert();
    ASSERT_TRUE(exported) << exported.error().display();
    auto again = document::package::Package::open(*exported);
    ASSERT_TRUE(again);
    auto source = document::package::Package::open(damaged);
    ASSERT_TRUE(source);
    EXPECT_EQ(again->names(), source->names());
    for (const std::string& n : source->names()) {
        auto a = source->read(n), b = again->read(n);
        ASSERT_EQ(bool(a), bool(b)) << n;
        if (a) {
            EXPECT_EQ(**a, **b) << n;
        }
    }
}

TEST(DamagedSlide, DeckOpensToBeViewedWithThatSlideEmpty) {
    const std::vector<fs::path> found = decks();
    ASSERT_GE(found.size(), 3u) << "too few decks in " << test::shared_corpus("pptx");
    for (const fs::path& path : found) {
        const std::string bytes = test::read_bytes(path);
        auto clean = Presentation::open(path);
        ASSERT_TRUE(clean);
        const std::size_t broken = clean->views.size() / 2;
        for (const Damage& d : kDamages) {
            SCOPED_TRACE(fmt::format("{}, slide {}: {}", path.filename().string(), broken + 1, d.name));
            expect_shown_without(d.apply(bytes, clean->slides[broken].part), *clean, broken);
        }
    }
}

// The deck made with the fault: one invalid byte in its first slide.
TEST(DamagedSlide, InvalidByteInTheFirstSlide) {
    const fs::path path = test::shared_corpus("faults/pptx") / "made-malformed_slide_invalid_utf8.pptx";
    auto deck = Presentation::open(path);
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->views.size(), 2u);
    ASSERT_EQ(deck->unreadable.size(), 1u);
    EXPECT_TRUE(deck->unreadable[0].starts_with("ppt/slides/slide1.xml: ")) << deck->unreadable[0];
    EXPECT_TRUE(deck->views[0].items.empty());
    EXPECT_FALSE(deck->views[1].shapes.empty());
    EXPECT_FALSE(deck->views[1].layout_part.empty());
}

// A deck read back to check a save is never taken with a slide left out.
TEST(DamagedSlide, ReadWithoutViewsItIsRefused) {
    const fs::path path = test::shared_corpus("faults/pptx") / "made-malformed_slide_invalid_utf8.pptx";
    auto pkg = document::package::Package::open(test::read_bytes(path));
    ASSERT_TRUE(pkg);
    auto deck = Presentation::load(std::move(*pkg), false);
    ASSERT_FALSE(deck);
    EXPECT_TRUE(deck.error().display().starts_with("conversion error: presentation: ppt/slides/slide1.xml: "))
        << deck.error().display();
}

}  // namespace
