#include "Half.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

using namespace tesmo;

namespace {

struct Case {
    float value;
    std::uint16_t bits;
};

// Exact powers of two, written out so the ties are plain to see.
const float p11 = std::ldexp(1.0f, -11), p24 = std::ldexp(1.0f, -24), p25 = std::ldexp(1.0f, -25);

const Case cases[] = {
    {0.0f, 0x0000},
    {-0.0f, 0x8000},
    {1.0f, 0x3c00},
    {-2.0f, 0xc000},
    {65504.0f, 0x7bff},                       // largest half
    {65519.996f, 0x7bff},                     // just below the midpoint to 65536
    {65520.0f, 0x7c00},                       // midpoint: ties to even, which is infinity
    {1e9f, 0x7c00},
    {-1e9f, 0xfc00},
    {std::numeric_limits<float>::infinity(), 0x7c00},
    {-std::numeric_limits<float>::infinity(), 0xfc00},
    {1.0f + p11, 0x3c00},                     // tie, even neighbour below
    {1.0f + 3 * p11, 0x3c02},                 // tie, even neighbour above
    {1.0f + p11 + std::ldexp(1.0f, -23), 0x3c01},  // one float step above the tie
    {std::ldexp(1.0f, -14), 0x0400},          // smallest normal
    {p24, 0x0001},                            // smallest subnormal
    {p25, 0x0000},                            // half of it: ties to zero
    {p25 * 1.0001f, 0x0001},
    {3 * p25, 0x0002},                        // 1.5 subnormal steps: ties to 2
    {std::ldexp(1.0f, -14) - p25, 0x0400},    // 1023.5 steps: rounds up into the normals
    {1e-10f, 0x0000},
    {std::numeric_limits<float>::denorm_min(), 0x0000},
};

} // namespace

TEST(Half, RoundsToNearestEven) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(halfFromFloat(c.value).bits, c.bits);
        std::vector<float> in(9, c.value);  // one full vector and a tail
        std::vector<Half> out(9);
        toHalf(in, out);
        for (const Half h : out)
            EXPECT_EQ(h.bits, c.bits);
    }
}

TEST(Half, NaNStaysNaN) {
    for (const std::uint32_t bits : {0x7fc00000u, 0xffc00001u, 0x7f800001u, 0x7fa00000u}) {
        const Half h = halfFromFloat(std::bit_cast<float>(bits));
        EXPECT_EQ(h.bits & 0x7c00u, 0x7c00u);
        EXPECT_NE(h.bits & 0x03ffu, 0u);
        EXPECT_TRUE(std::isnan(floatFromHalf(h)));
    }
}

TEST(Half, EveryHalfSurvivesARoundTrip) {
    std::vector<Half> all(65536);
    for (std::uint32_t i = 0; i < all.size(); ++i)
        all[i] = Half{static_cast<std::uint16_t>(i)};
    std::vector<float> widened(all.size());
    toFloat(all, widened);
    for (std::uint32_t i = 0; i < all.size(); ++i) {
        const float scalar = floatFromHalf(all[i]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(scalar)) << i;
        if (std::isnan(scalar))
            continue;
        ASSERT_EQ(halfFromFloat(scalar).bits, i);
    }
}

TEST(Half, VectorAndScalarConversionsAgreeOnAnyBits) {
    std::mt19937 engine(7);
    std::vector<float> in(1 << 16);
    for (float& v : in)
        v = std::bit_cast<float>(static_cast<std::uint32_t>(engine()));
    std::vector<Half> out(in.size());
    toHalf(in, out);
    std::vector<float> rounded = in;
    roundToHalf(rounded);
    // Into another buffer, over an odd count so that the scalar tail runs too.
    const std::size_t count = in.size() - 1;
    std::vector<float> roundedInto(in.size(), -1.0f);
    roundToHalf(std::span<const float>(in).first(count), std::span(roundedInto).first(count));
    for (std::size_t i = 0; i < in.size(); ++i) {
        const Half scalar = halfFromFloat(in[i]);
        const auto expected = std::bit_cast<std::uint32_t>(floatFromHalf(scalar));
        ASSERT_EQ(out[i].bits, scalar.bits) << std::bit_cast<std::uint32_t>(in[i]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(rounded[i]), expected);
        if (i < count)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(roundedInto[i]), expected);
    }
    EXPECT_EQ(roundedInto[count], -1.0f);  // nothing past the end
}

TEST(Half, BFloat16IsTheUpperHalfOfAFloat) {
    EXPECT_EQ(floatFromBFloat16(0x3f80), 1.0f);
    EXPECT_EQ(floatFromBFloat16(0xc040), -3.0f);
    EXPECT_TRUE(std::isinf(floatFromBFloat16(0x7f80)));
}
