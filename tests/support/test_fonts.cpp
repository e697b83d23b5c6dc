// Every test program sees the faces of the tests' font set (tests/scripts/test_fonts.sh), and so
// does every program it starts: LibreOffice and our export then set text in the same faces,
// whatever else the machine has installed.
#include <cstdlib>
#include <string>

// Referenced by the link options of the test support library, so every test program keeps
// this file (and its constructor) even though nothing calls into it.
extern "C" {
int ovisto_test_fonts_anchor = 0;
}

namespace {

__attribute__((constructor)) void use_test_fonts() {
    const std::string conf = std::string(OVISTO_BINARY_DIR) + "/test-fonts/fonts.conf";
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

}  // namespace
