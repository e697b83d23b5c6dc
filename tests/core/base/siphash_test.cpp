/*
 * Pins siphash13 to fixed results, then checks that SipHash13, fed a prefix through update and the
 * rest through byte, ends at the one-call value under the same key.
 */
#include "core/base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovisto {
namespace {

std::vector<std::uint8_t> counting(int n) {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(std::uint8_t(i));
    return v;
}

// The values name preview files already on users' disks and editor cache keys: they are the
// ones the program has always produced, and must stay so.
TEST(SipHash13Test, KeepsTheValuesStoredNamesUse) {
    // SipHash takes its input in words of 8 bytes, so the lengths sit around a word's end: 7, 8
    // and 9, then 15 and 16; 63 leaves a tail of 7.
    const struct {
        int length;
        std::uint64_t hash;
    } cases[] = {{0, 0xd1fba762150c532cull},  {1, 0x68a914128e01e473ull},  {7, 0x2f098ab0c751325aull},
                 {8, 0xead411e67ebe2eeaull},  {9, 0x75927f9d95124362ull},  {15, 0xf30eb725bb91c9eaull},
                 {16, 0x8972188433a5c5b7ull}, {63, 0x385d3e39e5f37359ull}};
    for (const auto& c : cases) EXPECT_EQ(siphash13(counting(c.length)), c.hash) << c.length << " bytes";
    EXPECT_EQ(siphash13(counting(15), 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), 0xd320d86d2a519956ull);
}

TEST(SipHash13Test, PiecesHashAsTheWhole) {
    const std::vector<std::uint8_t> all = counting(64);
    for (std::size_t length : {0u, 5u, 8u, 13u, 64u}) {
        const std::span<const std::uint8_t> whole(all.data(), length);
        const std::uint64_t expected = siphash13(whole, 3, 4);
        // With 13 bytes cut at 5, update leaves a part-filled word that byte must complete at the
        // eighth byte; cuts 0 and 13 send all the data through one of the two.
        for (std::size_t cut = 0; cut <= length; ++cut) {
            SipHash13 h(3, 4);
            h.update(whole.subspan(0, cut));
            for (std::size_t i = cut; i < length; ++i) h.byte(whole[i]);
            EXPECT_EQ(h.finish(), expected) << length << " bytes cut at " << cut;
        }
    }
    SipHash13 text;
    text.update(std::string_view("uz"));
    text.byte(0xFF);
    text.update(std::string_view("Salom, dunyo"));
    text.byte(0xFF);
    EXPECT_EQ(text.finish(), 0xea2a327f32626e3cull);
    // Calling finish must not disturb the state, so asking twice gives one value.
    EXPECT_EQ(text.finish(), text.finish());
}

}  // namespace
}  // namespace ovisto
