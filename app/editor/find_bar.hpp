// The find-and-replace strip above an editor body. It knows nothing of rich or plain text:
// it drives any `EditorBody` through its search operations.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "app/ui/text/body.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::editor::find {

class FindBar {
public:
    std::string query;
    std::string replacement;
    bool open = false;
    bool focus_query = false;  // one shot: focus the query field next frame
    bool match_case = false;
    bool whole_word = false;
    bool regex = false;
    bool show_replace = false;

    FindOptions options() const { return {match_case, whole_word, regex}; }
    // The find action: open with the query focused; the replace action also shows the
    // replace row.
    void show_find();
    void show_replace_row();
    // Closes and clears the body's hits; query, replacement and options stay for the next
    // opening. Escape does the same while no modal dialog is open.
    void close(EditorBody& body);

    // Draws the bar for one frame; the number of replacements when Replace all was pressed.
    std::optional<std::size_t> ui(const i18n::I18n& i18n, EditorBody& body);

    // What the counter showed in the last frame (empty for an empty query) and whether the
    // pattern was shown as invalid.
    std::string counter;
    bool pattern_invalid = false;
    // Where the replace row's field and buttons were drawn in the last frame (screen
    // rectangles: left, top, right, bottom), by name.
    std::map<std::string, std::array<float, 4>, std::less<>> places;
};

}  // namespace ovisto::desktop::editor::find
