/*
 * Loads a screen's language list in a background job and lets the user search it and pick one
 * language. A screen calls LanguageList::load with its engine key and then ready, which polls the
 * job and returns the list with display names, or draws a status line and returns null.
 * language_combo orders and filters such a list on each frame its popup is open, writes a pick
 * into the caller's selection and emits an action for the application. The ordered rows are
 * pointers into the caller's vector, which must stay unchanged while they are in use.
 */
#include "app/widgets/lang_picker.hpp"

#include <algorithm>
#include <map>

#include <imgui.h>
#include <utf8proc.h>

#include "app/centres/offline_models.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "core/base/utf8.hpp"
#include "core/translate/languages.hpp"

namespace ovisto::desktop::widgets {
namespace {

constexpr char32_t kLaptop = 0xE586;
constexpr char32_t kDownload = 0xE20C;
constexpr char32_t kGear = 0xE272;
// How many recent languages may lead the list, fewer than the number push_recent keeps.
constexpr std::size_t kRecentLead = 5;

bool covered(const OfflineMarks& marks, std::string_view code) { return marks.offline.covers(code); }

}  // namespace

void push_recent(std::vector<std::string>& recent, std::string_view code) {
    // Erasing first makes a repeated pick a move, not a duplicate: en, de, fr with fr picked
    // becomes fr, en, de. Once the list is full, a new code pushes out the oldest at the end.
    std::erase(recent, std::string(code));
    recent.insert(recent.begin(), std::string(code));
    if (recent.size() > kMaxRecentLanguages) recent.resize(kMaxRecentLanguages);
}

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        // Returns the number of bytes in the code point, or a negative error code for malformed
        // input. The branch below then steps over a single byte, so the loop ends on any input.
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // damaged byte: keep it as it is
            out.push_back(char(*p));
            ++p;
            --left;
            continue;
        }
        append_utf8(out, char32_t(utf8proc_tolower(cp)));
        p += n;
        left -= n;
    }
    return out;
}

bool matches(const Language& language, std::string_view search) {
    // A blank search matches every language, which is how the unfiltered list comes about.
    const std::string s = lower(trim(search));
    if (s.empty()) return true;
    auto has = [&](std::string_view text) { return lower(text).find(s) != std::string::npos; };
    if (has(language.name) || has(language.code)) return true;
    // The name in the interface language first, then the English name and the endonym.
    if (language.code == "auto") return false;
    if (const auto english = translate::base_language_name(language.code); english && has(*english))
        return true;
    if (const auto own = translate::native_name(language.code); own && has(*own)) return true;
    return false;
}

std::optional<std::string> endonym_beside(const Language& language) {
    if (language.code == "auto") return std::nullopt;
    const auto own = translate::native_name(language.code);
    // Compared without case, so a name that differs only in capitals is not shown twice.
    if (!own || lower(*own) == lower(language.name)) return std::nullopt;
    return std::string(*own);
}

std::vector<const Language*> ordered(const std::vector<Language>& languages,
                                     const std::vector<std::string>& recent, std::string_view search) {
    std::vector<const Language*> front;
    for (const std::string& code : recent) {
        // The limit counts accepted entries, not recent ones looked at: while searching, a later
        // recent code can move up into the lead when earlier ones do not match.
        if (front.size() >= kRecentLead) break;
        auto it = std::find_if(languages.begin(), languages.end(),
                               [&](const Language& l) { return l.code == code; });
        // A recent code may be absent from this list, for instance when another engine supplied
        // it, and is then passed over.
        if (it == languages.end() || !matches(*it, search)) continue;
        if (std::find(front.begin(), front.end(), &*it) != front.end()) continue;
        // Stores the address of the caller's element, not a copy, so the list must outlive the
        // result.
        front.push_back(&*it);
    }
    std::vector<const Language*> result = front;
    for (const Language& l : languages) {
        if (!matches(l, search)) continue;
        // Compares codes, not addresses, so a second entry with the code of a leading language is
        // left out as well.
        if (std::any_of(front.begin(), front.end(), [&](const Language* f) { return f->code == l.code; }))
            continue;
        result.push_back(&l);
    }
    return result;
}

std::string marked_name(const I18n& i18n, const OfflineMarks& marks, const Language& language) {
    // Without any offline languages the marks would say nothing useful, so names stay plain. The
    // automatic entry is not a language and gets no mark either.
    if (marks.offline.bases().empty() || language.code == "auto") return language.name;
    if (covered(marks, language.code)) return language.name + "  " + ui::utf8(kLaptop);
    // While online, an uncovered language works as it is, so the suffix appears only offline.
    if (marks.online) return language.name;
    return language.name + " \u00b7 " + std::string(i18n.t("hybrid.internet_needed"));
}

bool language_combo(const I18n& i18n, std::string_view id_salt, const std::vector<Language>& languages,
                    const OfflineMarks& marks, std::string& selection, std::string& search, float width) {
    // Taken before the correction below, so replacing an unknown code also counts as a change in
    // the return value.
    const std::string before = selection;
    // An empty selection over a filled list is left empty and shows an empty preview. Only a code
    // the list lacks falls back to the first language.
    if (languages.empty()) {
        selection.clear();
    } else if (!selection.empty() && std::none_of(languages.begin(), languages.end(),
                                                  [&](const Language& l) { return l.code == selection; })) {
        selection = languages.front().code;
    }
    std::string preview;
    for (const Language& l : languages)
        if (l.code == selection) {
            preview = l.name;
            break;
        }

    ImGui::PushID(id_salt.data(), id_salt.data() + id_salt.size());
    ImGui::SetNextItemWidth(width);
    if (ui::begin_combo("##combo", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
        // Shared by the Enter key and a row click, so both store the code, clear the search, emit
        // Select and close the popup.
        auto pick = [&](const Language& l) {
            selection = l.code;
            search.clear();
            emit({ComboAction::Kind::Select, l.code});
            ImGui::CloseCurrentPopup();
        };
        // Done only in the frame the popup opens, so the user can type at once. Repeating it would
        // keep pulling the focus back to the field.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        char buffer[256] = {};
        // string::copy writes no terminator. The zeroed buffer and the limit of 255 bytes leave a
        // zero at the end, and a longer search is cut to that length.
        search.copy(buffer, sizeof buffer - 1);
        ImGui::SetNextItemWidth(-1);
        const bool enter = ui::outlined([&] {
            return ImGui::InputTextWithHint("##search", std::string(i18n.t("languages.search")).c_str(),
                                            buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
        });
        search = buffer;
        // Built after the field has been read, so the rows already follow what was typed in this
        // frame.
        const auto list = ordered(languages, marks.recent, search);
        bool picked = false;
        // Escape leaves the picker even while its search field has the keyboard (the field
        // would only give up the focus).
        if (ui::key_pressed(ImGuiKey_Escape)) {
            // Nothing was chosen here, but picked also means that the popup is closing, and it
            // makes the rest of the popup skip drawing.
            search.clear();
            ImGui::CloseCurrentPopup();
            picked = true;
        }
        // Enter takes the top row, which is a matching recent language if there is one. With no
        // matches it does nothing.
        if (enter && !list.empty()) {
            pick(*list.front());
            picked = true;
        }
        // Remembered separately because a click in the list sets picked later. ImGui requires
        // EndChild after every BeginChild, even one that returned false, and forbids it when none
        // was begun.
        const bool child = !picked;
        if (child && ImGui::BeginChild("##list", ImVec2(0, 280), false)) {
            // The clipper submits only the rows in view, so a long list stays cheap. It relies on
            // rows of equal height.
            ImGuiListClipper clipper;
            clipper.Begin(int(list.size()));
            while (!picked && clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd && !picked; ++i) {
                    const Language& l = *list[std::size_t(i)];
                    ImGui::PushID(l.code.c_str());
                    const bool auto_code = l.code == "auto";
                    const auto size = marks.download_size(l.code);
                    // Needs a known download size. A covered language gets no button, except that
                    // the automatic entry is offered its download regardless of coverage.
                    const bool download =
                        size && (marks.offline.bases().empty() || auto_code || !covered(marks, l.code));
                    const std::string name = marked_name(i18n, marks, l);
                    const float row_x = ImGui::GetCursorPosX();
                    // Keeps 110 units free on the right for the download button, while a width of
                    // 0 fills the row. The overlap flag lets items drawn on top of the row receive
                    // the mouse.
                    if (ImGui::Selectable(name.c_str(), l.code == selection, ImGuiSelectableFlags_AllowItemOverlap,
                                          ImVec2(download ? ImGui::GetContentRegionAvail().x - 110 : 0, 0))) {
                        pick(l);
                        picked = true;
                    }
                    if (const auto own = endonym_beside(l)) {
                        // The language's own name, after the name in the interface language.
                        const bool hovered = ImGui::IsItemHovered();
                        // Measured from the start of the row: with row_x 8 and a name 60 wide, the
                        // own name begins at 82.
                        ImGui::SameLine(row_x + ImGui::CalcTextSize(name.c_str()).x + 14.0f);
                        ui::text_weak(*own);
                        if (hovered) ImGui::SetItemAllowOverlap();
                    }
                    if (!marks.offline.bases().empty() && !auto_code) {
                        if (covered(marks, l.code))
                            ui::hover_text(i18n.t("hybrid.offline_capable"));
                        else if (!marks.online)
                            ui::hover_text(i18n.t("hybrid.internet_needed"));
                    }
                    if (download && !picked) {
                        ImGui::SameLine();
                        const std::string caption =
                            ui::icon_caption(kDownload, files::human_size(i18n, *size));
                        // Only asks for the download: the selection stays as it is and the popup
                        // remains open.
                        if (ImGui::SmallButton(caption.c_str()))
                            emit({ComboAction::Kind::AddLanguage, l.code});
                        ui::hover_text(i18n.t("languages.download_offline"));
                    }
                    ImGui::PopID();
                }
            }
        }
        if (child) ImGui::EndChild();
        if (!picked) {
            ImGui::Separator();
            const std::string manage = ui::icon_caption(kGear, i18n.t("languages.manage"));
            if (ImGui::Selectable(manage.c_str())) {
                // The action carries no code because it concerns the whole list, and the selection
                // does not change.
                emit({ComboAction::Kind::ManageLanguages, {}});
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    return selection != before;
}

// --- language list

void LanguageList::load(const std::optional<std::string>& key, const LanguageLoader& loader) {
    // The flag tells the first call apart from a repeat, since a first key of nullopt would
    // already equal the default engine_key.
    if (loaded_key_ && key == engine_key) {
        // With the same key, a load starts again only if no job runs and neither a list nor a kept
        // error exists. After a failure that went to flash, the next call therefore tries again,
        // while a model error waits for another key.
        if (!job && languages.empty() && !error) job.emplace(loader());
        return;
    }
    loaded_key_ = true;
    engine_key = key;
    // Everything from the old key goes before the new job starts, so ready cannot return the
    // former engine's languages or show its error.
    languages.clear();
    shown.clear();
    error.reset();
    flash.reset();
    job.reset();  // the old job finishes unseen
    job.emplace(loader());
}

const std::vector<Language>* LanguageList::ready(
    const I18n& i18n, const std::function<std::string(const JobError&)>& error_text) {
    if (job) {
        job->poll();
        if (job->result) {
            // Moved out before the reset, which destroys the job and the result inside it.
            auto outcome = std::move(*job->result);
            job.reset();
            if (outcome)
                languages = std::move(*outcome);
            else if (outcome.error().is(JobError::Kind::Model))
                error = outcome.error();
            else
                flash = error_text(outcome.error());
        }
    }
    if (error) {
        ui::text_colored(error_text(*error), theme::error_text());
        return nullptr;
    }
    // Drawn once and then dropped. The list is still empty, so the next call goes on to the
    // loading line.
    if (flash) {
        ui::text_colored(*flash, theme::error_text());
        flash.reset();
        return nullptr;
    }
    if (languages.empty()) {
        ui::spinner();
        ImGui::SameLine();
        ui::text_weak(i18n.t("languages.loading"));
        return nullptr;
    }
    // Rebuilt on each call, so the names follow a change of interface language. The returned
    // pointer refers to this member, whose contents the next ready or load replaces.
    shown = picker_names(i18n, languages);
    return &shown;
}

// Works on its own copy, so the caller's list keeps its catalogue names and can be renamed afresh
// later.
std::vector<Language> picker_names(const I18n& i18n, std::vector<Language> languages) {
    std::map<std::string, int, std::less<>> per_base;
    // All codes are counted before any name changes, because the first code of a shared base must
    // already know about the later ones.
    for (const Language& l : languages) ++per_base[translate::base_key(l.code)];
    for (Language& l : languages) {
        // One code of its base: the name in the interface language (the catalogue's, else
        // the English name); the base's name would repeat over several scripts.
        if (per_base[translate::base_key(l.code)] == 1) l.name = offline_models::language_label(i18n, l.code);
    }
    return languages;
}

}  // namespace ovisto::desktop::widgets
