// Gives each letter of a text that the X server's keyboard map lacks a spare key of its own,
// for as long as the server runs, so that xdotool types it as a plain key press. xdotool's own
// binding of such a letter lasts only for the press: a program that reads the press after it
// is undone gets another letter or none, as happens on a loaded machine.
//   x_keys TEXT
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// The code points of UTF-8 text; a malformed byte is skipped.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + size_t(length) > text.size()) {
            ++i;
            continue;
        }
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
        out.push_back(cp);
        i += size_t(length);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x_keys: no display\n");
        return 1;
    }
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(min_code), max_code - min_code + 1, &per_code);
    if (map == nullptr || per_code < 1) return 1;
    auto row = [&](int code) { return map + size_t(code - min_code) * size_t(per_code); };
    auto free_code = [&](int code) {
        for (int k = 0; k < per_code; ++k)
            if (row(code)[k] != NoSymbol) return false;
        return true;
    };
    int status = 0;
    int next = max_code;
    for (char32_t cp : code_points(argv[1])) {
        if (cp < 0xA0) continue;  // ASCII is on the keyboard already; C1 controls have no key
        // Latin-1 letters are keysyms of their own value; the rest are Unicode keysyms.
        const KeySym sym = cp < 0x100 ? KeySym(cp) : KeySym(0x01000000 | cp);
        if (XKeysymToKeycode(display, sym) != 0) continue;
        while (next >= min_code && !free_code(next)) --next;
        if (next < min_code) {
            std::fprintf(stderr, "x_keys: no spare key left for U+%04X\n", unsigned(cp));
            status = 1;
            break;
        }
        std::vector<KeySym> syms(size_t(per_code), NoSymbol);
        syms[0] = sym;
        if (per_code > 1) syms[1] = sym;
        XChangeKeyboardMapping(display, next, per_code, syms.data(), 1);
        for (int k = 0; k < per_code; ++k) row(next)[k] = syms[size_t(k)];
        XSync(display, False);
        --next;
    }
    XFree(map);
    XCloseDisplay(display);
    return status;
}
