/*
 * Compares the oneDNN-backed convolution and matrix product with direct loops in double precision,
 * over shapes chosen to reach different layouts and edge cases. Inputs come from seeded
 * generators, so a failure can be repeated. Each reference loop also sums the magnitudes of its
 * terms, and the allowed error is scaled by that sum. Convolutions run channels last, with strides
 * that may exceed the channel counts, and also in the blocked layout where the layer offers one.
 * An environment variable, set for one scope, cuts strided images into small chunks. Further tests
 * cover tiling, in-place use of one buffer, and rejected arguments.
 */
#include "Dnnl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tesmo;
using namespace tesmo::Dnnl;

namespace {

std::vector<float> randomValues(std::int64_t count, unsigned seed) {
    // A fixed seed gives the same values on each run, in the range from -1 up to but not including
    // 1.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(count));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

Array randomArray(Shape shape, unsigned seed) {
    // The count has to be taken before the shape is moved into the array on the next line.
    const auto values = randomValues(elementCount(shape), seed);
    return Array(std::move(shape), values);
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    // Removes the variable and does not bring back an earlier value, so scopes for the same name
    // must not be nested.
    ~ScopedEnv() { unsetenv(name_); }
    // A copy would unset the variable a second time, possibly while the original scope still
    // relies on it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass a constant
    // literal.
    const char* name_;
};

// Bounds the floats a strided image passes through scratch at a time; "1"
// makes every chunk one output row, so small maps reach every boundary and
// edge case of the chunked path.
constexpr const char* chunkVariable = "TESMO_DNNL_CHUNK_FLOATS";

// Compares representations, not values: 0 and -0 differ, and a NaN matches a NaN of the same bits.
// That is the right question when checking that memory was not written.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One convolution to test. Weights are laid out [cout, kh, kw, cin], and images [height, width,
// stride], where inStride and outStride are the floats from one pixel to the next. A stride larger
// than the channel count means the channels are a run inside a wider map. Geometry lists the
// strides along height and width, then the dilations; padding goes top, bottom, left, right.
struct ConvCase {
    const char* name;
    std::int64_t cout, kh, kw, cin;
    ConvGeometry geometry;
    std::int64_t height, width;
    Padding padding;
    std::int64_t inStride, outStride;
};

std::string describe(const ConvCase& c) {
    return std::string(c.name) + " (" + std::to_string(c.kh) + "x" + std::to_string(c.kw) + " " +
           std::to_string(c.cin) + "->" + std::to_string(c.cout) + " on " + std::to_string(c.height) + "x" +
           std::to_string(c.width) + ")";
}

// The convolution by definition, in double precision, with the sum of the
// terms' magnitudes for a tolerance. Dilation 1 means none.
struct Reference {
    std::vector<double> value, magnitude;  // [oh, ow, cout]
};

Reference naiveConv(const ConvCase& c, const std::vector<float>& in, const Array& weights, const Array& bias,
                    std::int64_t oh, std::int64_t ow) {
    Reference r{std::vector<double>(static_cast<std::size_t>(oh * ow * c.cout)),
                std::vector<double>(static_cast<std::size_t>(oh * ow * c.cout))};
    const float* w = weights.data<float>();
    for (std::int64_t y = 0; y < oh; ++y)
        for (std::int64_t x = 0; x < ow; ++x)
            for (std::int64_t o = 0; o < c.cout; ++o) {
                // The bias counts towards the magnitude too, as it takes part in the rounding.
                double sum = bias.data<float>()[o], mag = std::abs(sum);
                for (std::int64_t i = 0; i < c.kh; ++i)
                    for (std::int64_t j = 0; j < c.kw; ++j) {
                        // Maps a kernel row to its input row. With top padding 2 and dilation 2,
                        // output row 0 reaches rows -2, 0 and 2; the first lies in the padding.
                        const std::int64_t sy = y * c.geometry.strideH - c.padding.top + i * c.geometry.dilationH;
                        const std::int64_t sx = x * c.geometry.strideW - c.padding.left + j * c.geometry.dilationW;
                        // Padding stands for zeros, so skipping these positions leaves the sum as
                        // it should be. A window wholly in the padding yields the bias alone.
                        if (sy < 0 || sy >= c.height || sx < 0 || sx >= c.width)
                            continue;
                        for (std::int64_t ch = 0; ch < c.cin; ++ch) {
                            // Pixels are inStride floats apart while the weights are dense, so the
                            // two indices advance by different steps.
                            const double term = double(in[static_cast<std::size_t>((sy * c.width + sx) * c.inStride + ch)]) *
                                                w[((o * c.kh + i) * c.kw + j) * c.cin + ch];
                            sum += term;
                            mag += std::abs(term);
                        }
                    }
                const auto at = static_cast<std::size_t>((y * ow + x) * c.cout + o);
                r.value[at] = sum;
                r.magnitude[at] = mag;
            }
    return r;
}

// Channels-last values to the layout of channel blocks of `block`, or back.
std::vector<float> reblocked(const std::vector<float>& from, std::int64_t pixels, std::int64_t channels,
                             std::int64_t block, bool toBlocked) {
    // The channel count must be a multiple of the block. Otherwise the last, partly filled block
    // would index past the end of this vector.
    std::vector<float> to(static_cast<std::size_t>(pixels * channels));
    for (std::int64_t p = 0; p < pixels; ++p)
        for (std::int64_t ch = 0; ch < channels; ++ch) {
            const auto last = static_cast<std::size_t>(p * channels + ch);
            // A block holds its channels for all pixels before the next block begins. With 4
            // pixels, 16 channels and blocks of 8, pixel 1 channel 10 sits at (1 * 4 + 1) * 8 + 2
            // = 42, against 1 * 16 + 10 = 26 in channels-last order.
            const auto blocked = static_cast<std::size_t>((ch / block * pixels + p) * block + ch % block);
            (toBlocked ? to[blocked] : to[last]) = toBlocked ? from[last] : from[blocked];
        }
    return to;
}

// Runs one case and checks every output value, and that the channels beyond
// cout of a wider output are left as they were.
void checkConv(const Conv2d& conv, const ConvCase& c, const Array& weights, const Array& bias, unsigned seed) {
    SCOPED_TRACE(describe(c));
    const std::int64_t oh = conv.outHeight(c.height, c.padding), ow = conv.outWidth(c.width, c.padding);
    // A failed ASSERT returns from this helper, so the buffers below are not sized from an empty
    // output.
    ASSERT_GE(oh, 1);
    ASSERT_GE(ow, 1);
    // Channels outside the input run are NaN, so reading them would show.
    std::vector<float> in = randomValues(c.height * c.width * c.inStride, seed);
    for (std::int64_t p = 0; p < c.height * c.width; ++p)
        for (std::int64_t ch = c.cin; ch < c.inStride; ++ch)
            in[static_cast<std::size_t>(p * c.inStride + ch)] = std::numeric_limits<float>::quiet_NaN();
    // Fills the whole output beforehand, so a stray write beyond cout shows up as a changed value.
    const float sentinel = -1234.5f;
    std::vector<float> out(static_cast<std::size_t>(oh * ow * c.outStride), sentinel);

    conv(in.data(), c.height, c.width, c.inStride, c.padding, out.data(), c.outStride);

    const Reference ref = naiveConv(c, in, weights, bias, oh, ow);
    // The blocked layout, where the layer has one, read back to channels last.
    std::vector<float> blockedOut;
    // The blocked call takes no strides, so it is tried on cases whose images are dense on both
    // sides. The result is converted back here so that one loop can check both outputs.
    if (const std::int64_t b = conv.block(); b > 0 && c.inStride == c.cin && c.outStride == c.cout) {
        const std::vector<float> blockedIn = reblocked(in, c.height * c.width, c.cin, b, true);
        std::vector<float> raw(out.size());
        conv.blocked(blockedIn.data(), c.height, c.width, c.padding, raw.data());
        blockedOut = reblocked(raw, oh * ow, c.cout, b, false);
    }
    // Stops after the pixel that brings the count to five or more, so a wholly wrong result does
    // not flood the log.
    int failures = 0;
    for (std::int64_t p = 0; p < oh * ow && failures < 5; ++p) {
        for (std::int64_t o = 0; o < c.outStride; ++o) {
            const float got = out[static_cast<std::size_t>(p * c.outStride + o)];
            if (o >= c.cout) {
                if (!sameBits(got, sentinel)) {
                    ADD_FAILURE() << "pixel " << p << " channel " << o << " beyond cout was written: " << got;
                    ++failures;
                }
                continue;
            }
            const auto at = static_cast<std::size_t>(p * c.cout + o);
            // Rounding error grows with the size of the terms, not of the sum, which may nearly
            // cancel. A magnitude of 100 allows about 0.001; the constant covers magnitudes near
            // 0.
            const double tolerance = 1e-5 * ref.magnitude[at] + 1e-6;
            // Written as a negated <= so that NaN counts as a failure: any comparison with NaN is
            // false. This is how a read from the NaN channels of the input is noticed.
            if (!(std::abs(got - ref.value[at]) <= tolerance)) {
                ADD_FAILURE() << "pixel (" << p / ow << ", " << p % ow << ") channel " << o << ": got " << got
                              << ", expected " << ref.value[at];
                ++failures;
            }
            if (!blockedOut.empty() && !(std::abs(blockedOut[at] - ref.value[at]) <= tolerance)) {
                ADD_FAILURE() << "blocked: pixel (" << p / ow << ", " << p % ow << ") channel " << o << ": got "
                              << blockedOut[at] << ", expected " << ref.value[at];
                ++failures;
            }
        }
    }
}

// Rows follow the member order of ConvCase. The case with strides (4, 2) on a 17x15 map gives (17
// - 1) / 4 + 1 = 5 rows and (15 - 3) / 2 + 1 = 7 columns. In the last case the padded height is 1
// + 8 + 3 = 12 and the fifth and last window covers padded rows 8 to 10, so row 11 is never read
// and must not upset the size or the result.
const ConvCase convCases[] = {
    {"pointwise", 8, 1, 1, 2, {}, 5, 7, {}, 2, 8},
    {"same size", 16, 3, 3, 16, {}, 9, 11, {1, 1, 1, 1}, 16, 16},
    {"dilated along height", 16, 3, 3, 32, {1, 1, 2, 1}, 12, 10, {2, 2, 1, 1}, 32, 16},
    {"dilated along both axes", 8, 3, 3, 16, {1, 1, 3, 2}, 13, 12, {3, 3, 2, 2}, 16, 8},
    {"strides (4, 2), no padding", 16, 1, 3, 16, {4, 2, 1, 1}, 17, 15, {}, 16, 16},
    {"strides, dilation, asymmetric padding", 8, 3, 2, 8, {2, 3, 2, 1}, 15, 14, {0, 3, 2, 0}, 8, 8},
    {"3x1 along height", 32, 3, 1, 16, {}, 9, 7, {1, 1, 0, 0}, 16, 32},
    {"1x3 along width", 32, 1, 3, 16, {}, 6, 9, {0, 0, 1, 1}, 16, 32},
    {"one output channel", 1, 1, 1, 16, {}, 6, 5, {}, 16, 1},
    {"odd channel counts", 5, 3, 3, 3, {}, 7, 6, {1, 1, 1, 1}, 3, 5},
    {"input run inside a wider map", 16, 3, 3, 16, {1, 1, 4, 1}, 14, 9, {4, 4, 1, 1}, 64, 16},
    {"output into a wider map", 16, 3, 3, 32, {1, 1, 2, 1}, 10, 9, {2, 2, 1, 1}, 32, 64},
    {"both strided, as in the dense block", 16, 3, 3, 48, {1, 1, 2, 1}, 11, 8, {2, 2, 1, 1}, 64, 64},
    {"strided images with strides and odd counts", 7, 2, 3, 12, {3, 2, 1, 1}, 13, 11, {1, 0, 1, 1}, 20, 13},
    {"strided images, dilation beyond the tile", 8, 3, 3, 8, {1, 1, 4, 1}, 6, 5, {4, 4, 1, 1}, 24, 16},
    {"windows wholly in the padding", 8, 1, 1, 4, {}, 3, 4, {3, 2, 1, 0}, 12, 9},
    {"long reduction", 8, 3, 3, 256, {1, 1, 8, 1}, 20, 6, {8, 8, 1, 1}, 256, 8},
    {"long reduction into a wider map", 8, 3, 3, 256, {1, 1, 1, 1}, 9, 40, {1, 1, 1, 1}, 256, 24},
    {"bottom padding left over by the stride", 4, 3, 3, 4, {2, 2, 1, 1}, 8, 8, {1, 3, 0, 3}, 6, 4},
};

} // namespace

TEST(DnnlConv2d, MatchesADoublePrecisionLoop) {
    unsigned seed = 1;
    for (const ConvCase& c : convCases) {
        const Array weights = randomArray({c.cout, c.kh, c.kw, c.cin}, ++seed);
        const Array bias = randomArray({c.cout}, ++seed);
        const Conv2d conv(weights, bias, c.geometry);
        EXPECT_EQ(conv.inChannels(), c.cin);
        EXPECT_EQ(conv.outChannels(), c.cout);
        // oneDNN picks the layout: blocked by 8 or 16 channels where they
        // divide (AVX2), or channels last (its AVX-512 kernels).
        const std::int64_t block = conv.block();
        EXPECT_TRUE(block == 0 || block == 8 || block == 16) << block;
        if (block > 0) {
            // Both channel counts have to fill whole blocks, which is also what the conversion in
            // checkConv relies on.
            EXPECT_EQ(c.cin % block, 0);
            EXPECT_EQ(c.cout % block, 0);
        }
        checkConv(conv, c, weights, bias, ++seed);
        // The same object again, from its cache, then cut into one-row chunks.
        checkConv(conv, c, weights, bias, ++seed);
        // Takes effect after the object has been built and used twice, and ends with this pass of
        // the loop, so the next case starts without it.
        const ScopedEnv oneRow(chunkVariable, "1");
        checkConv(conv, c, weights, bias, ++seed);
    }
}

TEST(DnnlConv2d, OutputSizeFollowsPaddingStrideAndDilation) {
    // Strides 4 and 2, dilations 2 and 3. A dilated kernel of 3 spans (3 - 1) * dilation + 1
    // pixels.
    const Conv2d conv(Array({2, 3, 3, 1}), Array({2}), {4, 2, 2, 3});
    // Extent 5 along height, 7 along width.
    EXPECT_EQ(conv.outHeight(20, {}), (20 - 5) / 4 + 1);
    // Padding adds to the input first: 1 + 20 + 2 = 23, and (23 - 5) / 4 + 1 = 5 rows.
    EXPECT_EQ(conv.outHeight(20, {1, 2, 0, 0}), (23 - 5) / 4 + 1);
    EXPECT_EQ(conv.outWidth(20, {0, 0, 3, 0}), (23 - 7) / 2 + 1);
    // An input shorter than the kernel's extent needs its own answer. Integer division truncates
    // (4 - 5) / 4 to 0, so the plain formula would give 1 row instead of none.
    EXPECT_EQ(conv.outHeight(4, {}), 0);
    EXPECT_EQ(conv.outWidth(6, {}), 0);
}

// Tiles along height with halos, padded only at the map's edges, reproduce
// the convolution of the whole map, into slices of a wider map, through one
// object and its cache.
TEST(DnnlConv2d, TilesOfAMapMatchTheWholeMap) {
    // With 3 kernel rows, the dilation d is also how many rows a window reaches above and below
    // its centre, and so the halo a tile needs.
    const std::int64_t height = 23, width = 7, cin = 16, cout = 8, stride = 40, d = 2;
    const Array weights = randomArray({cout, 3, 3, cin}, 50), bias = randomArray({cout}, 51);
    const Conv2d conv(weights, bias, {1, 1, d, 1});
    const ConvCase whole{"whole map", cout, 3, 3, cin, {1, 1, d, 1}, height, width, {d, d, 1, 1}, stride, stride};
    std::vector<float> in = randomValues(height * width * stride, 52);
    const Reference ref = naiveConv(whole, in, weights, bias, height, width);

    std::vector<float> out(static_cast<std::size_t>(height * width * stride), 0.0f);
    // 5 and 6 do not divide 23, so their last tiles are shorter, 3 and 5 rows; 23 is the whole map
    // in one tile.
    for (const std::int64_t tile : {5, 6, 23}) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (std::int64_t t0 = 0; t0 < height; t0 += tile) {
            const std::int64_t t1 = std::min(height, t0 + tile);
            // The input range is the tile grown by the halo and cut off at the map's edges.
            const std::int64_t r0 = std::max<std::int64_t>(0, t0 - d), r1 = std::min(height, t1 + d);
            // Whatever halo the map could not supply becomes padding. With tiles of 5, the first
            // reads rows 0 to 6 with 2 rows of padding on top, the second reads rows 3 to 11 with
            // none, and the last reads rows 18 to 22 with 2 below.
            const Padding padding{d - (t0 - r0), d - (r1 - t1), 1, 1};
            ASSERT_EQ(conv.outHeight(r1 - r0, padding), t1 - t0);
            // Results go to channels 16 to 23 of the 40 in each output pixel, at the tile's own
            // first row, not at the first row of its halo.
            conv(in.data() + r0 * width * stride, r1 - r0, width, stride, padding, out.data() + t0 * width * stride + 16,
                 stride);
        }
        for (std::int64_t p = 0; p < height * width; ++p)
            for (std::int64_t o = 0; o < cout; ++o) {
                const auto at = static_cast<std::size_t>(p * cout + o);
                ASSERT_NEAR(out[static_cast<std::size_t>(p * stride + 16 + o)], ref.value[at],
                            1e-5 * ref.magnitude[at] + 1e-6)
                    << "tile " << tile << " pixel " << p << " channel " << o;
            }
    }
}

// The dense block's use: one buffer holds the growing concatenation, newest
// first; each convolution reads the run of channels at its end and writes the
// run just before it, in place.
TEST(DnnlConv2d, ReadsAndWritesDisjointChannelsOfOneBuffer) {
    const std::int64_t height = 9, width = 6, channels = 48, cout = 16;
    // The first budget is larger than the image, so it is not cut up; the second forces one-row
    // chunks.
    for (const char* budget : {"1000000000", "1"}) {
        const ScopedEnv chunks(chunkVariable, budget);
        std::vector<float> buffer = randomValues(height * width * channels, 60);
        for (int i = 0; i < 2; ++i) {
            // Step 0 reads channels 32 to 47 and writes 16 to 31. Step 1 reads 16 to 47, which
            // includes what step 0 wrote, and writes 0 to 15 with dilation 2.
            const std::int64_t cin = 16 * (i + 1), first = channels - cin, d = std::int64_t{1} << i;
            const ConvCase c{"dense step", cout, 3, 3, cin, {1, 1, d, 1}, height, width, {d, d, 1, 1}, channels, channels};
            const Array weights = randomArray({cout, 3, 3, cin}, 61 + i), bias = randomArray({cout}, 63 + i);
            // A snapshot from just before the call, used to show that channels outside the written
            // run keep their exact bits.
            const std::vector<float> before = buffer;
            // Starts at the first channel read, so the reference loop can index the run from 0
            // while pixels stay 48 floats apart.
            std::vector<float> run(buffer.begin() + first, buffer.end());
            run.resize(buffer.size());
            const Reference ref = naiveConv(c, run, weights, bias, height, width);

            const Conv2d conv(weights, bias, c.geometry);
            // Input and output pointers lie in the same buffer with the same stride. The runs they
            // cover touch but do not overlap, which is what makes the call valid in place.
            conv(buffer.data() + first, height, width, channels, c.padding, buffer.data() + first - cout, channels);

            for (std::int64_t p = 0; p < height * width; ++p)
                for (std::int64_t ch = 0; ch < channels; ++ch) {
                    const auto index = static_cast<std::size_t>(p * channels + ch);
                    // Channels in the written run are compared with the reference; the rest, the
                    // input run among them, must not have changed at all.
                    if (ch >= first - cout && ch < first) {
                        const auto at = static_cast<std::size_t>(p * cout + ch - (first - cout));
                        ASSERT_NEAR(buffer[index], ref.value[at], 1e-5 * ref.magnitude[at] + 1e-6)
                            << "budget " << budget << " step " << i << " pixel " << p << " channel " << ch;
                    } else {
                        ASSERT_TRUE(sameBits(buffer[index], before[index]))
                            << "budget " << budget << " step " << i << " pixel " << p << " channel " << ch;
                    }
                }
        }
    }
}

TEST(DnnlConv2d, RejectsBadShapes) {
    // In turn: weights without four axes, half-precision weights, a bias whose length is not cout,
    // a zero stride and a zero dilation.
    EXPECT_THROW(Conv2d(Array({2, 3, 3}), Array({2}), {}), std::invalid_argument);
    EXPECT_THROW(Conv2d(Array({2, 3, 3, 4}, DType::float16), Array({2}), {}), std::invalid_argument);
    EXPECT_THROW(Conv2d(Array({2, 3, 3, 4}), Array({3}), {}), std::invalid_argument);
    EXPECT_THROW(Conv2d(Array({2, 3, 3, 4}), Array({2}), {0, 1, 1, 1}), std::invalid_argument);
    EXPECT_THROW(Conv2d(Array({2, 3, 3, 4}), Array({2}), {1, 1, 0, 1}), std::invalid_argument);

    const Conv2d conv(Array({2, 3, 3, 4}), Array({2}), {});
    // Sized for 8 channels, more than the strides below use.
    std::vector<float> in(5 * 5 * 8), out(5 * 5 * 8);
    EXPECT_THROW(conv(in.data(), 5, 5, 3, {}, out.data(), 2), std::invalid_argument);   // inStride < cin
    EXPECT_THROW(conv(in.data(), 5, 5, 4, {}, out.data(), 1), std::invalid_argument);   // outStride < cout
    EXPECT_THROW(conv(in.data(), 2, 5, 4, {}, out.data(), 2), std::invalid_argument);   // smaller than the kernel
    EXPECT_THROW(conv(in.data(), 0, 5, 4, {1, 1, 1, 1}, out.data(), 2), std::invalid_argument);
    EXPECT_THROW(conv(in.data(), 5, 5, 4, {-1, 0, 0, 0}, out.data(), 2), std::invalid_argument);
    EXPECT_THROW(conv(nullptr, 5, 5, 4, {}, out.data(), 2), std::invalid_argument);
    // One row of padding makes the 2 rows up to the kernel's 3, so the height rejected above
    // without padding is now accepted and gives one output row.
    EXPECT_NO_THROW(conv(in.data(), 2, 5, 4, {1, 0, 0, 0}, out.data(), 2));
    EXPECT_THROW(conv.blocked(in.data(), 5, 5, {}, out.data()), std::invalid_argument);  // no blocked layout

    // 16 channels on both sides divide by 8 and by 16, so a blocked layout is possible here,
    // though not certain.
    const Conv2d wide(Array({16, 3, 3, 16}), Array({16}), {});
    std::vector<float> image(5 * 5 * 16), result(5 * 5 * 16);
    // The size and pointer checks must hold whether or not the layer has a blocked layout.
    EXPECT_THROW(wide.blocked(image.data(), 2, 5, {}, result.data()), std::invalid_argument);
    EXPECT_THROW(wide.blocked(nullptr, 5, 5, {}, result.data()), std::invalid_argument);
    // The choice of layout is oneDNN's and depends on the processor. Either is accepted, as long
    // as block() and the blocked call agree.
    if (wide.block() > 0) {
        EXPECT_NO_THROW(wide.blocked(image.data(), 5, 5, {1, 1, 1, 1}, result.data()));
    } else {
        EXPECT_THROW(wide.blocked(image.data(), 5, 5, {1, 1, 1, 1}, result.data()), std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------

namespace {

// Describes out[m, n] = a[m, k] * b[k, n], optionally with a bias of n values added to each row,
// and optionally added to what out already holds.
struct MatMulCase {
    std::int64_t m, k, n;
    bool bias, accumulate;
};

void checkMatMul(const MatMul& product, const Array& b, const MatMulCase& c, unsigned seed) {
    SCOPED_TRACE("m " + std::to_string(c.m) + " k " + std::to_string(c.k) + " n " + std::to_string(c.n) +
                 (c.bias ? " with bias" : "") + (c.accumulate ? " accumulating" : ""));
    // Uses seed, seed + 1 and seed + 2 for its three inputs, which is why callers advance the seed
    // by 3.
    const std::vector<float> a = randomValues(c.m * c.k, seed), bias = randomValues(c.n, seed + 1);
    const std::vector<float> before = randomValues(c.m * c.n, seed + 2);
    // The output starts with random values, so a product that should overwrite but adds instead
    // gives a wrong sum.
    std::vector<float> out = before;
    product(a.data(), c.m, out.data(), c.bias ? bias.data() : nullptr, c.accumulate);
    const float* bv = b.data<float>();
    for (std::int64_t i = 0; i < c.m; ++i)
        for (std::int64_t j = 0; j < c.n; ++j) {
            const auto at = static_cast<std::size_t>(i * c.n + j);
            // The expected value starts from the bias and the earlier contents, each counted when
            // the case asks for it, and the products are added below.
            double sum = (c.bias ? bias[static_cast<std::size_t>(j)] : 0.0) + (c.accumulate ? before[at] : 0.0);
            double mag = std::abs(sum);
            for (std::int64_t l = 0; l < c.k; ++l) {
                const double term = double(a[static_cast<std::size_t>(i * c.k + l)]) * bv[l * c.n + j];
                sum += term;
                mag += std::abs(term);
            }
            ASSERT_NEAR(out[at], sum, 1e-5 * mag + 1e-6) << "at (" << i << ", " << j << ")";
        }
}

} // namespace

TEST(DnnlMatMul, MatchesADoublePrecisionLoop) {
    // Sizes range from a single output value, 1 x 8 x 1, to 300 rows by 1024 columns, with each
    // combination of bias and accumulation present.
    const MatMulCase cases[] = {
        {7, 13, 5, false, false},   {33, 64, 36, true, false},   {50, 17, 64, false, true},
        {19, 512, 64, true, true},  {1, 8, 1, false, false},     {300, 64, 1024, false, false},
        {129, 256, 36, false, false}, {64, 64, 64, true, false},
    };
    unsigned seed = 100;
    for (const MatMulCase& c : cases) {
        const Array b = randomArray({c.k, c.n}, ++seed);
        // The right-hand matrix is fixed at construction, so its k and n belong to the object,
        // while the row count comes with each call.
        const MatMul product(b);
        EXPECT_EQ(product.k(), c.k);
        EXPECT_EQ(product.n(), c.n);
        checkMatMul(product, b, c, seed += 3);
    }
}

TEST(DnnlMatMul, OneObjectServesManyRowCounts) {
    const Array b = randomArray({24, 40}, 200);
    const MatMul product(b);
    // The loop runs through 20 row counts, 1, 22, 43 and so on up to 400. They alternate between
    // odd and even, so calls with and without a bias take turns on the same object.
    unsigned seed = 201;
    // More shapes than the cache holds, then the first ones again.
    for (int round = 0; round < 2; ++round)
        for (std::int64_t m = 1; m <= 400; m += 21)
            checkMatMul(product, b, {m, 24, 40, m % 2 == 1, m % 3 == 0}, seed += 3);
    // A row count that neither round used, after the cache has been filled and gone through twice.
    checkMatMul(product, b, {5, 24, 40, false, false}, seed += 3);
}

TEST(DnnlMatMul, RejectsBadShapes) {
    EXPECT_THROW(MatMul(Array({4})), std::invalid_argument);
    EXPECT_THROW(MatMul(Array({4, 3}, DType::float16)), std::invalid_argument);
    // An inner dimension of 0 is refused at construction, unlike a row count of 0 in a call.
    EXPECT_THROW(MatMul(Array({0, 3})), std::invalid_argument);
    const MatMul product(Array({4, 3}));
    std::vector<float> a(8), c(6);
    EXPECT_THROW(product(a.data(), -1, c.data()), std::invalid_argument);
    EXPECT_THROW(product(nullptr, 2, c.data()), std::invalid_argument);
    // No rows means no work, so null pointers are accepted here, while the same null input with 2
    // rows is an error.
    EXPECT_NO_THROW(product(nullptr, 0, nullptr));
}
