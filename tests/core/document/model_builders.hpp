// Small documents built in code for the writers' tests: a text run, a paragraph of runs with
// its role and list item, a document of blocks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/model.hpp"

namespace ovisto::test {

inline document::Run text_run(std::string text, document::RunStyle style = {}) {
    return document::Run::from_text(std::move(text), style);
}

inline document::Paragraph paragraph(std::vector<document::Run> runs, document::Role role = document::Role::body(),
                                     std::optional<document::ListItem> list = std::nullopt) {
    document::Paragraph p;
    p.runs = std::move(runs);
    p.style.role = role;
    p.style.list = list;
    return p;
}

inline document::Document of(std::vector<document::Block> blocks) {
    document::Document d;
    d.blocks = std::move(blocks);
    return d;
}

}  // namespace ovisto::test
