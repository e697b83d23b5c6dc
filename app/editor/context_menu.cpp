// The context menu of the story text areas: spelling suggestions, adding or ignoring a word,
// the link at the caret, copying and the table operations; and which links are opened.
#include <algorithm>
#include <cctype>

#include <imgui.h>

#include "app/editor/rich.hpp"
#include "app/shell/i18n.hpp"
#include "core/spell/speller.hpp"

namespace ovisto::desktop::editor::rich {

namespace {

constexpr std::size_t kMenuSuggestions = 8;

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Nothing a shell or a browser's command line could read as more than one address.
bool plain_address(std::string_view s) {
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\' || c == '<' || c == '>';
    });
}

bool mail_address(std::string_view rest) {
    // mailto:user@host[?query]: one "@", a local part and a domain, no option-looking start.
    const std::string_view who = rest.substr(0, rest.find('?'));
    const auto at = who.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= who.size()) return false;
    if (who.find('@', at + 1) != std::string_view::npos || who.front() == '-') return false;
    const std::string_view domain = who.substr(at + 1);
    return domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
}

}  // namespace

LinkAction link_action(std::string_view address) {
    if (!plain_address(address)) return LinkAction::Refuse;
    if (starts_with_ci(address, "https://") || starts_with_ci(address, "http://")) {
        const std::size_t skip = starts_with_ci(address, "https://") ? 8 : 7;
        return address.size() > skip ? LinkAction::OpenWeb : LinkAction::Refuse;
    }
    if (starts_with_ci(address, "mailto:") && mail_address(address.substr(7))) return LinkAction::OpenMail;
    return LinkAction::Refuse;
}

void RichEditor::open_document_link(std::string_view address) {
    if (link_action(address) == LinkAction::Refuse || !open_link) {
        refused_link = std::string(address);
        return;
    }
    open_link(address);
}

void RichEditor::context_menu_ui(const i18n::I18n& i18n) {
    if (!context_target) return;
    ContextTarget target = *context_target;
    auto label = [&](std::string_view key) { return std::string(i18n.t(key)); };
    bool done = false;

    if (target.misspelled) {
        if (!target.suggestions) {
            std::vector<std::string> list;
            if (speller) {
                list = speller->suggest(target.word);
                if (list.size() > kMenuSuggestions) list.resize(kMenuSuggestions);
            }
            target.suggestions = std::move(list);
        }
        int n = 0;
        for (const std::string& s : *target.suggestions) {
            ImGui::PushID(n++);
            if (ImGui::Selectable(s.c_str())) {
                replace_word(target.story, target.range, s);
                done = true;
            }
            ImGui::PopID();
        }
        if (target.suggestions->empty()) ImGui::TextDisabled("%s", label("editor.no_suggestions").c_str());
        if (ImGui::Selectable(label("editor.add_to_dictionary").c_str())) {
            if (speller) (void)speller->add_to_user(target.word);
            spelling_cache.clear();
            done = true;
        }
        if (ImGui::Selectable(label("editor.ignore_word").c_str())) {
            if (speller) speller->ignore(target.word);
            spelling_cache.clear();
            done = true;
        }
        ImGui::Separator();
    }

    const CaretInfo info = caret();
    if (info.link) {
        if (ImGui::Selectable(label("editor.open_link").c_str())) {
            open_document_link(info.link->name());
            done = true;
        }
        if (ImGui::Selectable(label("editor.remove_link").c_str())) {
            apply(Command::of(Command::Tag::RemoveLink));
            done = true;
        }
        ImGui::Separator();
    }
    if (!info.selected.empty() && ImGui::Selectable(label("editor.copy").c_str())) {
        ImGui::SetClipboardText(info.selected.c_str());
        done = true;
    }
    if (info.in_table && editable) {
        if (!info.selected.empty()) ImGui::Separator();
        static constexpr std::pair<std::string_view, TableOp> kOps[] = {
            {"editor.row_above", TableOp::RowAbove},       {"editor.row_below", TableOp::RowBelow},
            {"editor.column_left", TableOp::ColumnLeft},   {"editor.column_right", TableOp::ColumnRight},
            {"editor.delete_row", TableOp::DeleteRow},     {"editor.delete_column", TableOp::DeleteColumn},
            {"editor.merge_cells", TableOp::MergeRight},   {"editor.split_cell", TableOp::SplitCell},
            {"editor.delete_table", TableOp::DeleteTable},
        };
        for (const auto& [key, op] : kOps) {
            if (ImGui::Selectable(label(key).c_str())) {
                apply(Command::table(op));
                done = true;
            }
        }
    }
    // The menu may have been closed by a chosen entry; the suggestions stay for its next frame.
    if (context_target) {
        context_target->suggestions = std::move(target.suggestions);
    }
    if (done) ImGui::CloseCurrentPopup();
}

}  // namespace ovisto::desktop::editor::rich
