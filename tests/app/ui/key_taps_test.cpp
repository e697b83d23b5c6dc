// Quick key taps between two frames: the toolkit sees only whether a key is down when a frame
// reads the keys, so every tap has to be down at one read and up at a later one, in the order
// the user pressed the keys.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/ui/key_taps.hpp"

namespace ovisto::desktop::ui {
namespace {

constexpr int kRelease = 0, kPress = 1, kRepeat = 2;

// Plays the toolkit: keys are down or up as the last delivered event left them; a frame sees a
// press where a key is down now and was not at the frame before.
struct Toolkit {
    std::map<int, bool> down;
    std::map<int, bool> seen_down;
    std::vector<std::string> presses;  // "key@frame" for every press a frame saw
    int delivered = 0;
    int frame = 0;

    void read() {
        ++frame;
        for (const auto& [key, is_down] : down) {
            if (is_down && !seen_down[key]) presses.push_back(std::to_string(key) + "@" + std::to_string(frame));
            seen_down[key] = is_down;
        }
    }
};

// A script: numbers are keys, '+' presses, '-' releases, 'r' repeats the key, '|' is a frame.
struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> presses;
};

std::vector<std::string> play(const char* script, Toolkit& toolkit, KeyTaps& taps) {
    for (const char* c = script; *c != '\0'; ++c) {
        if (*c == '|') {
            toolkit.read();
            taps.frame_read();
        } else if (*c == ' ') {
            continue;
        } else {
            const int key = *c - '0';
            ++c;
            const int action = *c == '+' ? kPress : *c == '-' ? kRelease : kRepeat;
            taps.event(KeyEvent{key, 0, action, 0});
        }
    }
    // Frames go on until nothing is held.
    for (int i = 0; i < 16 && taps.held() > 0; ++i) {
        toolkit.read();
        taps.frame_read();
    }
    toolkit.read();
    return toolkit.presses;
}

TEST(KeyTaps, EveryTapIsSeenOnceAndInOrder) {
    const Case cases[] = {
        {"a press and its release in different frames", "1+ | 1- |", {"1@1"}},
        {"a tap between two frames", "1+ 1- |", {"1@1"}},
        {"four taps of one key between two frames", "1+ 1- 1+ 1- 1+ 1- 1+ 1- |", {"1@1", "1@3", "1@5", "1@7"}},
        {"two keys tapped one after the other", "1+ 1- 2+ 2- |", {"1@1", "2@2"}},
        {"a shortcut pressed and let go between frames", "3+ 4+ 4- 3- |", {"3@1", "4@1"}},
        {"repeats of a held key pass at once", "1+ | 1r 1r | 1- |", {"1@1"}},
        {"a key let go and pressed again between frames", "1+ | 1- 1+ | 1- |", {"1@1", "1@3"}},
    };
    for (const Case& c : cases) {
        Toolkit toolkit;
        KeyTaps taps(kPress, kRelease, [&](const KeyEvent& e) {
            ++toolkit.delivered;
            if (e.action != kRepeat) toolkit.down[e.key] = e.action == kPress;
        });
        EXPECT_EQ(play(c.script, toolkit, taps), c.presses) << c.name;
        EXPECT_EQ(taps.held(), 0U) << c.name;
    }
}

// A press of key 1 or 2 as the frame reading it sees it, with the modifiers (8 and 9) held
// then: "8+1@2" is key 1 pressed with 8 held, read by frame 2.
std::vector<std::string> chords(const char* script) {
    Toolkit toolkit;
    std::vector<std::string> seen;
    KeyTaps taps(
        kPress, kRelease,
        [&](const KeyEvent& e) {
            if (e.action != kRepeat) toolkit.down[e.key] = e.action == kPress;
        },
        {8, 9});
    auto read = [&] {
        ++toolkit.frame;
        std::string held;
        for (int m : {8, 9})
            if (toolkit.down[m]) held += std::to_string(m) + "+";
        for (int k : {1, 2}) {
            if (toolkit.down[k] && !toolkit.seen_down[k]) seen.push_back(held + std::to_string(k) + "@" + std::to_string(toolkit.frame));
            toolkit.seen_down[k] = toolkit.down[k];
        }
        taps.frame_read();
    };
    for (const char* c = script; *c != '\0'; ++c) {
        if (*c == '|') {
            read();
        } else if (*c == 'c') {
            taps.button_released();
        } else if (*c != ' ') {
            const int key = *c - '0';
            ++c;
            taps.event(KeyEvent{key, 0, *c == '+' ? kPress : kRelease, 0});
        }
    }
    for (int i = 0; i < 16 && taps.held() > 0; ++i) read();
    read();
    return seen;
}

TEST(KeyTaps, AChordIsReadWithItsModifiers) {
    const Case cases[] = {
        // xdotool lets go of the keys in the order it pressed them.
        {"Ctrl+1 let go Ctrl first, all between two frames", "8+ 1+ 8- 1- |", {"8+1@1"}},
        {"Ctrl+1 let go last key first", "8+ 1+ 1- 8- |", {"8+1@1"}},
        {"Ctrl down in a frame of its own", "8+ | 1+ 8- 1- |", {"8+1@2"}},
        {"two modifiers let go before the key", "8+ 9+ 1+ 8- 9- 1- |", {"8+9+1@1"}},
        {"a modifier pressed after the key does not join it", "1+ 8+ 1- 8- |", {"1@1"}},
        {"a plain key after a chord", "8+ 1+ 8- 1- 2+ 2- |", {"8+1@1", "2@2"}},
        {"a chord right after a click waits for the click's frame", "c 8+ 1+ 8- 1- |", {"8+1@2"}},
        {"a chord after a click read in its own frame", "c | 8+ 1+ 8- 1- |", {"8+1@2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(chords(c.script), c.presses) << c.name;
}

TEST(KeyTaps, EventsBehindAHeldOneKeepTheirOrder) {
    std::vector<std::string> order;
    KeyTaps taps(kPress, kRelease, [&](const KeyEvent& e) {
        order.push_back(std::to_string(e.key) + (e.action == kPress ? "+" : e.action == kRelease ? "-" : "r"));
    });
    // The release of 1 waits; 2's press behind it waits too, though 2 itself changed nothing.
    for (const KeyEvent& e : {KeyEvent{1, 0, kPress, 0}, KeyEvent{1, 0, kRelease, 0}, KeyEvent{2, 0, kPress, 0}})
        taps.event(e);
    EXPECT_EQ(order, (std::vector<std::string>{"1+"}));
    EXPECT_FALSE(taps.frame_read());
    EXPECT_EQ(order, (std::vector<std::string>{"1+", "1-", "2+"}));
}

TEST(KeyTaps, AFloodWhileFramesStallIsBounded) {
    int delivered = 0;
    KeyTaps taps(kPress, kRelease, [&](const KeyEvent&) { ++delivered; });
    for (int i = 0; i < 10000; ++i) taps.event(KeyEvent{5, 0, i % 2 == 0 ? kPress : kRelease, 0});
    EXPECT_EQ(taps.held(), kMaxHeldKeyEvents);
    EXPECT_EQ(delivered, 10000 - static_cast<int>(kMaxHeldKeyEvents));
}

}  // namespace
}  // namespace ovisto::desktop::ui
