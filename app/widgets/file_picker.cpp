/*
 * Turns file kinds into chooser filters, runs the choosers and draws the lists their results go
 * into. kFilters supplies the names and extensions; dialog() builds a request from them, choose()
 * passes it to the current Chooser, and apply_choice merges the answer into the caller's list.
 * list_rows collects the clicks on its row buttons in a RowEdits and changes the list after the
 * last row is drawn. The lists belong to the caller; the state kept here between frames is the
 * replaceable Chooser.
 */
#include "app/widgets/file_picker.hpp"

#include <algorithm>
#include <utility>

#include <imgui.h>

#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "core/document/package/kind.hpp"

namespace ovisto::desktop::widgets {

namespace {

// Extensions are written in lower case and without the dot; filter_of adds the "*." and the
// upper-case form. KindFilter holds a span over these arrays, so they need static storage.
constexpr std::string_view kPdf[] = {"pdf"};
constexpr std::string_view kImage[] = {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp"};
constexpr std::string_view kOffice[] = {"docx", "doc", "odt", "rtf", "pptx", "ppt", "odp", "xlsx", "xls", "ods"};
constexpr std::string_view kText[] = {"txt", "md"};
constexpr std::string_view kOcrModel[] = {"traineddata"};
constexpr std::string_view kDictionary[] = {"aff", "dic"};

// The first entry doubles as the fallback of kind_filter, so its place matters. A new FileKind
// needs a row here, or it gets the first entry's name and extensions.
const KindFilter kFilters[] = {
    {FileKind::Pdf, "files.pdf", kPdf},
    {FileKind::Image, "files.image", kImage},
    {FileKind::Office, "files.office", kOffice},
    {FileKind::Text, "files.text", kText},
    {FileKind::OcrModel, "files.ocr_model", kOcrModel},
    {FileKind::Dictionary, "files.dictionary", kDictionary},
};

// "*.pdf" and "*.PDF": the chooser matches patterns case-sensitively.
platform::FileFilter filter_of(std::string name, std::span<const std::string_view> extensions) {
    platform::FileFilter f{std::move(name), {}};
    for (std::string_view ext : extensions) {
        f.patterns.push_back("*." + std::string(ext));
        std::string upper(ext);
        for (char& ch : upper)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        // "jpg" yields "*.jpg" and "*.JPG". An extension without the letters a to z is equal in
        // both forms and is added once.
        if (upper != ext) f.patterns.push_back("*." + upper);
    }
    return f;
}

// Built on first use and handed out by reference, so that set_chooser can replace it in place.
Chooser& chooser() {
    static Chooser current = [](const platform::FileDialog& d) { return platform::choose_file(d); };
    return current;
}

constexpr char32_t kFileArrowUp = 0xE61E, kFileText = 0xE23A, kCross = 0xE4F6, kArrowDown = 0xE03E,
                   kArrowUp = 0xE08E, kPlus = 0xE3D4, kFolder = 0xE24A;

}  // namespace

const KindFilter& kind_filter(FileKind kind) {
    for (const KindFilter& f : kFilters)
        if (f.kind == kind) return f;
    return kFilters[0];
}

// The filters follow the order of the kinds, and a kind given twice yields two filters. Saving,
// multiple choice and the start folder are left for the caller to set.
platform::FileDialog dialog(const i18n::I18n& tr, std::span<const FileKind> kinds) {
    platform::FileDialog d;
    for (FileKind kind : kinds) {
        const KindFilter& f = kind_filter(kind);
        d.filters.push_back(filter_of(std::string(tr.t(f.key)), f.extensions));
    }
    return d;
}

// Appends to the filters already in the dialog, so it can follow dialog() or start from an empty
// FileDialog.
platform::FileDialog documents_dialog(platform::FileDialog d, const i18n::I18n& tr) {
    d.filters.push_back(filter_of(std::string(tr.t("files.documents")), document::kind::open_extensions()));
    return d;
}

// For "docs/report.pdf" the chooser starts in "docs". A bare "report.pdf" has no parent path, so a
// start_dir set by the caller stays in force. An unsuccessful result becomes nullopt.
std::optional<std::filesystem::path> save_dialog(platform::FileDialog d, const std::filesystem::path& suggested) {
    if (suggested.has_parent_path()) d.start_dir = suggested.parent_path();
    d.save = true;
    d.suggested = files::file_name(suggested);
    platform::ChooserResult r = choose(d);
    if (!r) return std::nullopt;
    return r.path;
}

// A path for which kind_of finds no kind is refused, and an empty list of kinds refuses
// everything.
bool accepted(const std::filesystem::path& path, std::span<const FileKind> kinds) {
    const auto kind = files::kind_of(path);
    return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

std::vector<std::filesystem::path> accepted(std::vector<std::filesystem::path> paths,
                                            std::span<const FileKind> kinds) {
    std::erase_if(paths, [&](const std::filesystem::path& p) { return !accepted(p, kinds); });
    return paths;
}

// The replacement stays until the next call. An empty function must not be set: choose() would
// then throw std::bad_function_call.
void set_chooser(Chooser c) { chooser() = std::move(c); }

platform::ChooserResult choose(const platform::FileDialog& d) { return chooser()(d); }

// The removal index refers to the list after the swap: with a, b, c, a swap at 0 and a removal at
// 1 first give b, a, c and then b, c. An index beyond the list is ignored and does not count as a
// change.
bool apply_row_edits(std::vector<std::filesystem::path>& list, const RowEdits& edits) {
    bool changed = false;
    if (edits.swap_with_next && *edits.swap_with_next + 1 < list.size()) {
        std::swap(list[*edits.swap_with_next], list[*edits.swap_with_next + 1]);
        changed = true;
    }
    if (edits.remove && *edits.remove < list.size()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*edits.remove));
        changed = true;
    }
    return changed;
}

// The result may carry its files in paths or a single one in path; path counts when paths is
// empty. Choosing b for a list holding a gives a, b with several and just b without. Files already
// in the list are not filtered out, and true is returned even if the same file was chosen again.
// Without a usable path the list is left alone.
bool apply_choice(std::vector<std::filesystem::path>& list, const platform::ChooserResult& chosen, bool several) {
    if (!chosen) return false;
    std::vector<std::filesystem::path> paths = chosen.paths;
    if (paths.empty() && !chosen.path.empty()) paths.push_back(chosen.path);
    if (paths.empty()) return false;
    if (several) {
        list.insert(list.end(), paths.begin(), paths.end());
    } else {
        list.assign(1, paths.front());
    }
    return true;
}

namespace {

// Blocks until the chooser has answered. The same flag governs both sides: whether the chooser
// allows multiple files and whether the result is appended.
bool choose_into(const i18n::I18n& tr, std::vector<std::filesystem::path>& list, std::span<const FileKind> kinds,
                 bool several) {
    platform::FileDialog d = dialog(tr, kinds);
    d.multiple = several;
    return apply_choice(list, choose(d), several);
}

std::string filter_names(const i18n::I18n& tr, std::span<const FileKind> kinds) {
    std::string out;
    for (FileKind kind : kinds) {
        if (!out.empty()) out += " \u00b7 ";
        out += tr.t(kind_filter(kind).key);
    }
    return out;
}

// On the same line at window position x. SameLine(x) would count x from the enclosing
// group's start, which puts the item off to the right inside an indented page column.
void same_line_at(float x) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(x);
}

// Measures in the current font, so the font scope must already be open. A text of 100 in a width
// of 300 moves right by 100; one wider than the width starts at the left edge.
void centred(std::string_view text, float width) {
    const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) * 0.5f));
    ui::text(text);
}

}  // namespace

bool file_list(const i18n::I18n& tr, std::vector<std::filesystem::path>& list, std::span<const FileKind> kinds,
               bool several) {
    const theme::Palette& p = theme::current();
    bool changed = false;
    {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        const float width = ImGui::GetContentRegionAvail().x;
        {
            ui::FontScope big(ui::Family::Proportional, 40.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(accent(p.dark)));
            centred(ui::utf8(kFileArrowUp), width);
            ImGui::PopStyleColor();
        }
        const std::string_view caption = tr.t(several ? "files.choose_many" : "files.choose_one");
        // A caption 70 wide gives 120 and one 100 wide gives 132. The value serves to centre the
        // button.
        const float button = std::max(120.0f, ImGui::CalcTextSize(caption.data(), caption.data() + caption.size()).x + 32);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - button) * 0.5f));
        // The choice is merged before the rows below are drawn, so new files show up in this same
        // frame.
        if (ui::primary_button(caption, "choose")) changed = choose_into(tr, list, kinds, several);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(p.weak_text));
        centred(tr.t("files.or_drop"), width);
        {
            theme::StyleScope small(theme::TextStyle::Small);
            centred(filter_names(tr, kinds), width);
        }
        ImGui::PopStyleColor();
    }
    if (!list.empty()) {
        ImGui::Dummy(ImVec2(0, 12.0f));
        // list_rows stands to the left of || because it also draws: the other way round, the rows
        // would be skipped in the frame in which a file was chosen.
        changed = list_rows(list, several) || changed;
    }
    return changed;
}

bool compact_list(const i18n::I18n& tr, std::vector<std::filesystem::path>& list, std::span<const FileKind> kinds,
                  bool several) {
    const theme::Palette& p = theme::current();
    ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
    bool changed = list_rows(list, several);
    ImGui::Dummy(ImVec2(0, 4.0f));
    const std::string caption = ui::icon_caption(kPlus, tr.t(several ? "files.add_more" : "files.replace"));
    // choose_into has to come first here as well; after a row edit, || would otherwise skip the
    // chooser.
    if (ImGui::Button(ui::label_id(caption, "add").c_str())) changed = choose_into(tr, list, kinds, several) || changed;
    return changed;
}

// Clicks are recorded during the loop and applied after it, so the indices and size used while
// drawing stay valid. The caller sees the new order when the list is drawn again.
bool list_rows(std::vector<std::filesystem::path>& list, bool several) {
    RowEdits edits;
    // Window coordinate of the right edge, taken before the first row. With right at 400 and
    // square buttons of 20, remove sits at 380, down at 356 and up at 332.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const float small = ImGui::GetFrameHeight();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The buttons carry the same labels in each row; the index keeps their ids apart, even for
        // equal file names.
        ImGui::PushID(static_cast<int>(i));
        {
            ui::FontScope icon(ui::Family::Proportional, 20.0f);
            ui::text(ui::utf8(kFileText));
        }
        ImGui::SameLine();
        ui::text(files::file_name(list[i]));
        // Right to left: remove, then down and up when the list can be reordered.
        const bool reorder = several && list.size() >= 2;
        float x = right - small;
        same_line_at(x);
        if (ImGui::Button((ui::utf8(kCross) + "##remove").c_str(), ImVec2(small, small))) edits.remove = i;
        if (reorder) {
            x -= small + 4;
            same_line_at(x);
            ImGui::BeginDisabled(i + 1 >= list.size());
            if (ImGui::Button((ui::utf8(kArrowDown) + "##down").c_str(), ImVec2(small, small))) edits.swap_with_next = i;
            ImGui::EndDisabled();
            x -= small + 4;
            same_line_at(x);
            ImGui::BeginDisabled(i == 0);
            // Moving row i up is the same as swapping i - 1 with i, so one field serves both
            // arrows. The first row's button is disabled, which keeps i - 1 from wrapping below
            // zero.
            if (ImGui::Button((ui::utf8(kArrowUp) + "##up").c_str(), ImVec2(small, small))) edits.swap_with_next = i - 1;
            ImGui::EndDisabled();
        }
        ImGui::PopID();
    }
    return apply_row_edits(list, edits);
}

// Does not change the current folder itself: the caller has to store the returned path. nullopt
// means that the button was not pressed or the chooser gave no result.
std::optional<std::filesystem::path> output_row(const i18n::I18n& tr, std::string_view label_key,
                                                const std::filesystem::path& current) {
    ui::text(tr.t(label_key));
    {
        ui::FontScope icon(ui::Family::Proportional, 18.0f);
        ui::text(ui::utf8(kFolder));
    }
    ImGui::SameLine();
    const std::string_view change = tr.t("files.change");
    const float button = ImGui::CalcTextSize(change.data(), change.data() + change.size()).x +
                         ImGui::GetStyle().FramePadding.x * 2;
    // Room for the path after the icon, less the button and a gap of 8.
    const float room = std::max(0.0f, ImGui::GetContentRegionAvail().x - button - 8);
    std::string shown = current.string();
    // Cut from the left so the folder's own name stays visible.
    while (shown.size() > 1 && ImGui::CalcTextSize(shown.c_str()).x > room) shown.erase(0, 1);
    if (shown.size() < current.string().size()) shown = "\u2026" + shown;
    ui::text(shown);
    // The argument is evaluated while the cursor is already on the line below, so position plus
    // available width gives the column's right edge; same_line_at then returns to the path's line.
    same_line_at(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - button);
    if (!ImGui::Button(ui::label_id(change, "change").c_str())) return std::nullopt;
    platform::FileDialog d;
    d.directory = true;
    d.start_dir = current;
    platform::ChooserResult r = choose(d);
    if (!r) return std::nullopt;
    return r.path;
}

}  // namespace ovisto::desktop::widgets
