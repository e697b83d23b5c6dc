// One input of the deck fuzzer, shared by the libFuzzer target and the corpus replay test: the
// bytes as a package loaded as a deck, then the view, the copy and the text edits run over what
// loaded. A load either fails with a conversion error or gives a deck whose views match its
// slides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/document/package/package.hpp"
#include "core/presentation/dump.hpp"
#include "core/presentation/presentation.hpp"
#include "core/presentation/runs.hpp"

namespace ovisto::fuzz {

inline void pptx_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::presentation;
    auto pkg = document::package::Package::open(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!pkg) return;
    auto deck = Presentation::load(std::move(*pkg));
    if (!deck) {
        if (deck.error().kind != ErrorKind::Convert) __builtin_trap();
        return;
    }
    if (deck->views.size() != deck->slides.size()) __builtin_trap();
    (void)dump(*deck);
    (void)deck->layouts();
    (void)deck->unsupported();
    Presentation copy = *deck;
    for (std::size_t i = 0; i < copy.slides.size(); ++i) {
        (void)copy.prefixes(i);
        (void)copy.palette(i);
        auto root = copy.tree(i);
        if (xml::Element* tree = root ? shape_tree_mut(**root) : nullptr) {
            std::vector<xml::Element*> bodies;
            std::vector<const xml::Element*> found;
            tree->collect("txBody", found);
            for (const xml::Element* b : found) bodies.push_back(const_cast<xml::Element*>(b));
            for (xml::Element* body : bodies) {
                runs::RunFormat bold;
                bold.bold = true;
                runs::format_body(*body, runs::Range{1, 3}, bold);
                for (xml::Element& p : body->elements_mut()) {
                    if (!p.is("p")) continue;
                    std::string text = runs::paragraph_text(p);
                    runs::write_paragraph(p, "x" + text + "\u2028y");
                    if (runs::paragraph_text(p) != "x" + text + "\u2028y") __builtin_trap();
                }
            }
        }
        copy.touch(i);
    }
    if (copy.views.size() != deck->views.size()) __builtin_trap();

    // Slide, item, text and notes edits, then the verified bytes: every failure is a
    // conversion error, and the views stay parallel to the slides.
    Presentation edited = *deck;
    auto check = [](const auto& result) {
        if (!result && result.error().kind != ErrorKind::Convert) __builtin_trap();
    };
    if (!edited.layout_entries.empty()) check(edited.add_slide(std::nullopt, 0));
    for (std::size_t i = 0; i < edited.slides.size() && i < 4; ++i) {
        if (!edited.views[i].shapes.empty()) check(edited.set_text(i, edit::TextTarget::shape(0), "a\nb\u2028c"));
        check(edited.insert_text_box(i));
        check(edited.set_notes(i, "n1\nn2"));
        if (!edited.views[i].items.empty()) check(edited.set_frame(i, 0, Frame{1, 2, 3, 4}));
    }
    if (!edited.slides.empty()) {
        check(edited.duplicate_slide(0));
        check(edited.move_slide(0, edited.slides.size() - 1));
        check(edited.delete_slide(0));
    }
    if (edited.views.size() != edited.slides.size()) __builtin_trap();
    check(edited.to_bytes());
    check(deck->to_bytes());
}

}  // namespace ovisto::fuzz
