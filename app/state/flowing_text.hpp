// Text taken out of a laid-out document (a PDF's text layer, a conversion to plain text)
// made into running text for the text screens: page breaks become blank lines, the lines of
// one paragraph are joined and words hyphenated across a line end are whole again.
#pragma once

#include <string>
#include <string_view>

namespace ovisto::desktop {

// A line joins the one before when that one ends without a sentence's end (. ! ? … : ;)
// and the new one starts with a small letter; a hyphen between two letters at the line
// end goes. Form feeds and blank lines are paragraph breaks, written as one blank line.
std::string flowing_text(std::string_view text);

}  // namespace ovisto::desktop
