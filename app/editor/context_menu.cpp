// The context menu of the story text areas: spelling suggestions, adding or ignoring a word,
// the link at the caret, cutting, copying and pasting and the table operations; and which
// links are opened.
#include <algorithm>
#include <cctype>
#include <functional>

#include <imgui.h>

#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/widgets/toast.hpp"
#include "core/spell/speller.hpp"

namespace ovisto::desktop::editor::rich {

namespace {

constexpr std::size_t kMenuSuggestions = 8;

// Only s is folded, so the prefix must be given in lower case; one with capitals would match
// nothing. The cast is needed because tolower is undefined for negative values.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Nothing a shell or a browser's command line could read as more than one address.
bool plain_address(std::string_view s) {
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
        // Read as unsigned, since a signed byte above 0x7F would be negative and fall under the
        // first test. Bytes from 0x80 up therefore pass, and UTF-8 letters are accepted.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\' || c == '<' || c == '>';
    });
}

bool mail_address(std::string_view rest) {
    // mailto:user@host[?query]: one "@", a local part and a domain, no option-looking start.
    const std::string_view who = rest.substr(0, rest.find('?'));
    const auto at = who.find('@');
    // The last test leaves at least one character after the "@", which front() and back() on the
    // domain rely on. A host without a dot, or with one at either end, is refused below.
    if (at == std::string_view::npos || at == 0 || at + 1 >= who.size()) return false;
    if (who.find('@', at + 1) != std::string_view::npos || who.front() == '-') return false;
    const std::string_view domain = who.substr(at + 1);
    return domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
}

}  // namespace

// The character test comes first, so it holds for each scheme. What matches none of the listed
// schemes falls through to Refuse.
LinkAction link_action(std::string_view address) {
    if (!plain_address(address)) return LinkAction::Refuse;
    if (starts_with_ci(address, "https://") || starts_with_ci(address, "http://")) {
        const std::size_t skip = starts_with_ci(address, "https://") ? 8 : 7;
        return address.size() > skip ? LinkAction::OpenWeb : LinkAction::Refuse;
    }
    if (starts_with_ci(address, "mailto:") && mail_address(address.substr(7))) return LinkAction::OpenMail;
    return LinkAction::Refuse;
}

// A missing open_link handler is treated like a refused address. The address is kept in
// refused_link even when there are no toasts or texts to show it with.
void RichEditor::open_document_link(std::string_view address, const i18n::I18n* i18n) {
    if (link_action(address) == LinkAction::Refuse || !open_link) {
        refused_link = std::string(address);
        if (toasts && i18n)
            toasts->push(widgets::toast::ToastKind::Error,
                         i18n->tf("editor.link_refused", {{"address", std::string(address)}}));
        return;
    }
    open_link(address);
}

// Builds the menu as data, and context_menu_ui draws it. The actions capture copies of the story,
// range and word, so they do not depend on the target staying in place. The open action holds i18n
// by reference, so the entries must not outlive it.
std::vector<MenuEntry> RichEditor::context_menu_entries(const i18n::I18n& i18n) {
    std::vector<MenuEntry> out;
    if (!context_target) return out;
    ContextTarget& target = *context_target;
    auto label = [&](std::string_view key) { return std::string(i18n.t(key)); };
    auto button = [&](std::string text, std::function<void()> run, bool strong = false) {
        out.push_back({MenuEntry::Kind::Button, std::move(text), strong, std::move(run)});
    };
    auto separator = [&] { out.push_back({MenuEntry::Kind::Separator, {}, false, {}}); };

    if (target.misspelled) {
        // The speller is asked once per target and the answer stored in it, because the menu is
        // rebuilt for each frame it is open. Without a speller an empty list is stored, which
        // shows the "no suggestions" label.
        if (!target.suggestions) {
            std::vector<std::string> list;
            if (speller) {
                list = speller->suggest(target.word);
                if (list.size() > kMenuSuggestions) list.resize(kMenuSuggestions);
            }
            target.suggestions = std::move(list);
        }
        const StoryId story = target.story;
        const document::edit::Range range = target.range;
        for (const std::string& s : *target.suggestions)
            button(s, [this, story, range, s] { replace_word(story, range, s); }, true);
        if (target.suggestions->empty())
            out.push_back({MenuEntry::Kind::Label, label("editor.no_suggestions"), false, {}});
        const std::string word = target.word;
        button(label("editor.add_to_dictionary"), [this, word] {
            // A word file that cannot be written keeps the word for this session only.
            if (speller) (void)speller->add_to_user(word);
            // Results cached before the word was added could still mark it as wrong.
            spelling_cache.clear();
        });
        button(label("editor.ignore_word"), [this, word] {
            if (speller) speller->ignore(word);
            spelling_cache.clear();
        });
        separator();
    }
    const CaretInfo info = caret();
    // The link that was clicked, else the one at the caret; removing works on the caret's.
    if (const std::optional<document::Symbol> link = target.link ? target.link : info.link) {
        const std::string address(link->name());
        button(label("editor.open_link"), [this, address, &i18n] { open_document_link(address, &i18n); });
        if (info.link == link)
            button(label("editor.remove_link"), [this] { apply(Command::of(Command::Tag::RemoveLink)); });
        separator();
    }
    // Cut, Copy and Paste wherever they apply: a selection to take, a clipboard to put in.
    const char* held = ImGui::GetCurrentContext() ? ImGui::GetClipboardText() : nullptr;
    // Without an ImGui context held is null, so the entries can still be built, just without
    // Paste.
    const bool can_paste = editable && held && *held;
    if (!info.selected.empty()) {
        if (editable) button(label("editor.cut"), [this] { cut_selection(); });
        button(label("editor.copy"), [this] { copy_selection(); });
    }
    if (can_paste) button(label("editor.paste"), [this] {
        // The clipboard is read again on the click, as its content may have changed since the menu
        // was built and ImGui's pointer is not meant to be kept.
        const char* now = ImGui::GetClipboardText();
        paste(now ? now : "");
    });
    if (info.in_table && editable) {
        // The spelling and link groups end with a separator of their own, so one is added here
        // only when cut, copy or paste entries stand directly above.
        if (!info.selected.empty() || can_paste) separator();
        static constexpr std::pair<std::string_view, TableOp> kOps[] = {
            {"editor.row_above", TableOp::RowAbove},       {"editor.row_below", TableOp::RowBelow},
            {"editor.column_left", TableOp::ColumnLeft},   {"editor.column_right", TableOp::ColumnRight},
            {"editor.delete_row", TableOp::DeleteRow},     {"editor.delete_column", TableOp::DeleteColumn},
            {"editor.merge_cells", TableOp::MergeRight},   {"editor.split_cell", TableOp::SplitCell},
            {"editor.delete_table", TableOp::DeleteTable},
        };
        for (const auto& [key, op] : kOps) button(label(key), [this, op = op] { apply(Command::table(op)); });
    }
    return out;
}

// An empty list, as when there is no target, closes the popup instead of showing an empty frame.
void RichEditor::context_menu_ui(const i18n::I18n& i18n) {
    std::vector<MenuEntry> entries = context_menu_entries(i18n);
    if (entries.empty()) ImGui::CloseCurrentPopup();
    int n = 0;
    for (MenuEntry& entry : entries) {
        // The position serves as id, so two entries with the same text stay separate items.
        ImGui::PushID(n++);
        switch (entry.kind) {
            case MenuEntry::Kind::Separator: ImGui::Separator(); break;
            // Passed as an argument, so a "%" in the text is not read as a format.
            case MenuEntry::Kind::Label: ImGui::TextDisabled("%s", entry.text.c_str()); break;
            case MenuEntry::Kind::Button:
                if (ImGui::Selectable(entry.text.c_str())) {
                    // The entries are local to this call, so an action that changes the target
                    // does not disturb the loop.
                    entry.run();
                    ImGui::CloseCurrentPopup();
                }
                break;
        }
        ImGui::PopID();
    }
}

}  // namespace ovisto::desktop::editor::rich
