/*
 * Keeps one replaceable search function in a static shared by the setter and the lookup, and falls
 * back to convert::find_soffice while that function is empty.
 */
#include "app/editor/office_suite.hpp"

#include "core/convert/convert_office.hpp"

namespace ovisto::desktop::editor {

namespace {

OfficeFinder& office_finder() {
    static OfficeFinder finder;
    return finder;
}

}  // namespace

void set_office_finder(OfficeFinder finder) { office_finder() = std::move(finder); }

std::optional<std::filesystem::path> find_office(const std::optional<std::string>& configured) {
    const OfficeFinder& finder = office_finder();
    return finder ? finder(configured) : convert::find_soffice(configured);
}

}  // namespace ovisto::desktop::editor
