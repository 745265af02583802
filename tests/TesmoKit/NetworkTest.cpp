// The forward pass against a plain reference written straight from the
// network's definition: whole maps, explicit concatenations, double sums.
#include "ArrayOps.hpp"
#include "Cancellation.hpp"
#include "Half.hpp"
#include "Kernels.hpp"
#include "MambaLayer.hpp"
#include "Network.hpp"
#include "PackedProduct.hpp"
#include "TesmoModel.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

using namespace tesmo;

namespace {

// The conversion runs once, on the first call. The static map then lives to the end of the
// program, so the raw pointers that W hands out stay valid.
const WeightMap& converted() {
    static const WeightMap map = TesmoModel::convert(test::checkpointTensors());
    return map;
}

// The first call builds both models, whichever precision it asks for, and every test then shares
// them. A test that needs other weights must work on its own copy of the map.
const TesmoModel& model(ComputePrecision precision) {
    static const TesmoModel half(converted(), ComputePrecision::float16);
    static const TesmoModel single(converted(), ComputePrecision::float32);
    return precision == ComputePrecision::float16 ? half : single;
}

// ---- reference ---------------------------------------------------------

struct Map {
    // Rows, columns and channels, with the channels of one point side by side. With w = 9 and c =
    // 2, element (1, 3, 1) sits at (1 * 9 + 3) * 2 + 1 = 25.
    std::int64_t h, w, c;
    std::vector<double> v;
    // The vector starts as zeros, which reference() relies on for the two padding rows and columns
    // it never writes.
    Map(std::int64_t h_, std::int64_t w_, std::int64_t c_) : h(h_), w(w_), c(c_), v(std::size_t(h_ * w_ * c_)) {}
    double& at(std::int64_t y, std::int64_t x, std::int64_t k) { return v[std::size_t((y * w + x) * c + k)]; }
    double at(std::int64_t y, std::int64_t x, std::int64_t k) const { return v[std::size_t((y * w + x) * c + k)]; }
};

const float* W(const std::string& name) { return converted().at(name).data<float>(); }
const Array& shapeOf(const std::string& name) { return converted().at(name); }

// Cross-correlation with zero padding, summed in double. Strides and padding are given per axis,
// while dilation applies to the height alone. Padding is never stored: taps that fall outside the
// map are skipped.
Map conv(const Map& x, const std::string& prefix, std::int64_t sh, std::int64_t sw, std::int64_t pt, std::int64_t pb,
         std::int64_t pl, std::int64_t pr, std::int64_t dh = 1) {
    const float* k = W(prefix + ".weight");  // [O, kh, kw, I]
    const float* b = W(prefix + ".bias");
    const auto& shape = shapeOf(prefix + ".weight").shape();
    const std::int64_t O = shape[0], kh = shape[1], kw = shape[2], I = shape[3];
    // The helper returns a value, so it can only use the non-fatal check; a mismatch is reported
    // and the loops still run.
    EXPECT_EQ(I, x.c);
    // The dilated kernel spans (kh - 1) * dh + 1 rows. With kh = 3, dh = 8 and 8 rows of padding
    // on each side, 9 rows give 9 + 16 - 17 + 1 = 9, so the height is kept. With a stride, the
    // integer division drops a last step that would not fit.
    const std::int64_t oh = (x.h + pt + pb - ((kh - 1) * dh + 1)) / sh + 1, ow = (x.w + pl + pr - kw) / sw + 1;
    Map y(oh, ow, O);
    for (std::int64_t t = 0; t < oh; ++t)
        for (std::int64_t f = 0; f < ow; ++f)
            for (std::int64_t o = 0; o < O; ++o) {
                double acc = b[o];
                for (std::int64_t i = 0; i < kh; ++i)
                    for (std::int64_t j = 0; j < kw; ++j) {
                        // Input position under tap (i, j). For t = 0, pt = 8 and dh = 8 the taps
                        // read rows -8, 0, 8 and so on, and the first of them is padding.
                        const std::int64_t yy = t * sh - pt + i * dh, xx = f * sw - pl + j;
                        if (yy < 0 || yy >= x.h || xx < 0 || xx >= x.w)
                            continue;
                        for (std::int64_t c = 0; c < I; ++c)
                            acc += k[((o * kh + i) * kw + j) * I + c] * x.at(yy, xx, c);
                    }
                y.at(t, f, o) = acc;
            }
    return y;
}

// Works in place. Each channel is normalised over all points of the whole map, so no output value
// is known until every row has been read; a banded pass has to gather these statistics across its
// bands.
void normPReLU(Map& x, const std::string& norm, const std::string& prelu) {
    const std::int64_t n = x.h * x.w;
    const float *weight = W(norm + ".weight"), *bias = W(norm + ".bias"), *slope = W(prelu);
    for (std::int64_t c = 0; c < x.c; ++c) {
        double mean = 0, var = 0;
        for (std::int64_t i = 0; i < n; ++i)
            mean += x.v[std::size_t(i * x.c + c)];
        mean /= double(n);
        for (std::int64_t i = 0; i < n; ++i)
            var += std::pow(x.v[std::size_t(i * x.c + c)] - mean, 2);
        // The population variance: divided by n, not by n - 1.
        var /= double(n);
        for (std::int64_t i = 0; i < n; ++i) {
            double& v = x.v[std::size_t(i * x.c + c)];
            // The 1e-5 inside the root keeps a constant channel finite: v - mean is 0 there and
            // the result is just the bias.
            v = (v - mean) / std::sqrt(var + 1e-5) * weight[c] + bias[c];
            // The slope applies after the norm's own scale and bias, so it is the sign of the
            // shifted value that decides.
            if (v <= 0)
                v *= slope[c];
        }
    }
}

// The channels of a come first. The order matters because conv matches input channels to weights
// by index. Both maps must have the same height and width, as b is read at a's coordinates.
Map concat(const Map& a, const Map& b) {
    Map y(a.h, a.w, a.c + b.c);
    for (std::int64_t t = 0; t < a.h; ++t)
        for (std::int64_t f = 0; f < a.w; ++f) {
            for (std::int64_t c = 0; c < a.c; ++c)
                y.at(t, f, c) = a.at(t, f, c);
            for (std::int64_t c = 0; c < b.c; ++c)
                y.at(t, f, a.c + c) = b.at(t, f, c);
        }
    return y;
}

// Each layer reads the outputs of all earlier layers, newest first, with x last. Only the fourth
// layer's output is returned, not the concatenation.
Map dense(const std::string& prefix, const Map& x) {
    Map skip = x, y(0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        const std::string p = prefix + "." + std::to_string(i);
        // Dilations 1, 2, 4 and 8, with as many rows of padding above and below, so that a kernel
        // three rows high keeps the height and the concatenation lines up.
        const std::int64_t d = 1 << i;
        y = conv(skip, p + ".conv", 1, 1, d, d, 1, 1, d);
        normPReLU(y, p + ".norm", p + ".prelu");
        skip = concat(y, skip);
    }
    return y;
}

// Two upsampling steps that trade channels for points: the first doubles the width, the second
// makes the height four times larger, against the encoder's strides of 2 and 4. Each rearrangement
// comes before its norm, so the statistics cover the enlarged map with 64 channels.
Map decoder(const std::string& prefix, const Map& x) {
    const Map d = dense(prefix + ".dense", x);
    const Map a = conv(d, prefix + ".up1.conv", 1, 1, 0, 0, 1, 1);
    // The 128 channels split into two groups of 64 that become neighbouring columns: channel 70 at
    // f = 3 goes to column 2 * 3 + 1 = 7, channel 6.
    Map u1(a.h, a.w * 2, 64);
    for (std::int64_t t = 0; t < a.h; ++t)
        for (std::int64_t f = 0; f < a.w; ++f)
            for (std::int64_t c = 0; c < 128; ++c)
                u1.at(t, 2 * f + c / 64, c % 64) = a.at(t, f, c);
    normPReLU(u1, prefix + ".up1.norm", prefix + ".up1.prelu");
    const Map b = conv(u1, prefix + ".up2.conv", 1, 1, 1, 1, 0, 0);
    // Here four groups of 64 become four consecutive rows: channel 200 at t = 1 goes to row 4 + 3
    // = 7, channel 8.
    Map u2(b.h * 4, b.w, 64);
    for (std::int64_t t = 0; t < b.h; ++t)
        for (std::int64_t f = 0; f < b.w; ++f)
            for (std::int64_t c = 0; c < 256; ++c)
                u2.at(4 * t + c / 64, f, c % 64) = b.at(t, f, c);
    normPReLU(u2, prefix + ".up2.norm", prefix + ".up2.prelu");
    return u2;
}

// rows [P, 64]; sequence n is rows n * m + j * s.
void mamba(std::vector<double>& x, const std::string& pre, std::int64_t L, std::int64_t K, std::int64_t s,
           std::int64_t m) {
    // The K sequences of L positions must cover all P rows exactly once. For a map of 2 rows and 5
    // columns the time pass has s = 5 and m = 1, so position 1 of sequence 3 is row 3 + 5 = 8.
    const std::int64_t P = std::int64_t(x.size()) / 64;
    const float *inProj = W(pre + ".in_proj"), *convW = W(pre + ".conv_w"), *convB = W(pre + ".conv_b"),
                *xProj = W(pre + ".x_proj"), *dtW = W(pre + ".dt_w"), *dtB = W(pre + ".dt_b"), *A = W(pre + ".A"),
                *D = W(pre + ".D"), *resW = W(pre + ".res_w"), *outW = W(pre + ".out_w"), *outB = W(pre + ".out_b"),
                *normW = W(pre + ".norm.weight"), *normB = W(pre + ".norm.bias");
    // A row of xz holds 256 scan inputs for each direction, then 256 gates for each. A row of xdbl
    // holds 4 values for the step size, 16 for the state's input and 16 for its output. Both u and
    // xdbl store all rows of direction 0 before those of direction 1.
    std::vector<double> xz(std::size_t(P * 1024)), u(std::size_t(2 * P * 256)), xdbl(std::size_t(2 * P * 36)),
        y(std::size_t(P * 512));
    for (std::int64_t p = 0; p < P; ++p)
        for (std::int64_t j = 0; j < 1024; ++j) {
            double acc = 0;
            for (std::int64_t i = 0; i < 64; ++i)
                acc += x[std::size_t(p * 64 + i)] * inProj[i * 1024 + j];
            xz[std::size_t(p * 1024 + j)] = acc;
        }
    for (std::int64_t dir = 0; dir < 2; ++dir)
        for (std::int64_t n = 0; n < K; ++n)
            for (std::int64_t l = 0; l < L; ++l)
                for (std::int64_t d = 0; d < 256; ++d) {
                    double acc = convB[dir * 256 + d];
                    for (std::int64_t k = 0; k < 4; ++k) {  // tap k reads position l + (k - 3) * step
                        // Each direction sees only what its scan has already passed. At l = 5, tap
                        // 0 reads position 2 going forward and 8 going backward; tap 3 reads
                        // position 5 in both.
                        const std::int64_t q = dir == 0 ? l + (k - 3) : l - (k - 3);
                        // Positions beyond the ends of the sequence count as zeros and never reach
                        // into a neighbouring sequence.
                        if (q >= 0 && q < L)
                            acc += convW[(dir * 4 + k) * 256 + d] * xz[std::size_t((n * m + q * s) * 1024 + dir * 256 + d)];
                    }
                    // SiLU written as one quotient: acc times the sigmoid of acc.
                    u[std::size_t((dir * P + n * m + l * s) * 256 + d)] = acc / (1 + std::exp(-acc));
                }
    for (std::int64_t dir = 0; dir < 2; ++dir)
        for (std::int64_t p = 0; p < P; ++p)
            for (std::int64_t j = 0; j < 36; ++j) {
                double acc = 0;
                for (std::int64_t d = 0; d < 256; ++d)
                    acc += u[std::size_t((dir * P + p) * 256 + d)] * xProj[(dir * 256 + d) * 36 + j];
                xdbl[std::size_t((dir * P + p) * 36 + j)] = acc;
            }
    const double yScale = 1.0;
    for (std::int64_t dir = 0; dir < 2; ++dir)
        for (std::int64_t n = 0; n < K; ++n)
            for (std::int64_t d = 0; d < 256; ++d) {
                const std::int64_t cd = dir * 256 + d;
                // The state starts from zero for every sequence, direction and channel, so nothing
                // leaks from one sequence into the next.
                double h[16] = {};
                for (std::int64_t i = 0; i < L; ++i) {
                    // Direction 1 walks from the last position to the first, but writes its output
                    // at the position it stands on, so both directions line up in y without being
                    // reversed.
                    const std::int64_t l = dir == 0 ? i : L - 1 - i, p = n * m + l * s;
                    const double* row = &xdbl[std::size_t((dir * P + p) * 36)];
                    double dt = dtB[cd];
                    for (int k = 0; k < 4; ++k)
                        dt += dtW[cd * 4 + k] * row[k];
                    // Softplus keeps the step positive. Above 20 it differs from its argument by
                    // about 2e-9 or less, and taking the argument itself avoids an overflow of
                    // exp.
                    dt = dt <= 20 ? std::log1p(std::exp(dt)) : dt;
                    const double uv = u[std::size_t((dir * P + p) * 256 + d)];
                    double out = 0;
                    for (int st = 0; st < 16; ++st) {
                        // The old state decays by exp(dt * A) and the input enters scaled by dt.
                        // The output below reads the updated state, so the current position
                        // already counts in its own result.
                        h[st] = std::exp(dt * A[cd * 16 + st]) * h[st] + dt * uv * row[4 + st];
                        out += h[st] * row[20 + st];
                    }
                    out += D[cd] * uv;
                    // The gates lie in the upper half of xz: columns 512 to 767 for direction 0
                    // and 768 to 1023 for direction 1.
                    const double z = xz[std::size_t(p * 1024 + 512 + cd)];
                    y[std::size_t(p * 512 + cd)] = out * z / (1 + std::exp(-z)) * yScale;
                }
            }
    // Rows can be updated in place now, since everything that looks across rows has been computed
    // from the old x. Within a row, pre is complete before x changes.
    for (std::int64_t p = 0; p < P; ++p) {
        double pre[64];
        for (std::int64_t o = 0; o < 64; ++o) {
            double acc = outB[o];
            for (std::int64_t i = 0; i < 64; ++i)
                acc += x[std::size_t(p * 64 + i)] * resW[i * 64 + o];
            for (std::int64_t i = 0; i < 512; ++i)
                acc += y[std::size_t(p * 512 + i)] * outW[i * 64 + o];
            pre[o] = acc;
        }
        // Unlike normPReLU, this norm takes its statistics over the 64 channels of a single row,
        // so rows do not affect each other.
        double mean = 0, var = 0;
        for (const double v : pre)
            mean += v / 64;
        for (const double v : pre)
            var += (v - mean) * (v - mean) / 64;
        // The normalised value is added to the row's input, on top of the res_w product that
        // already went into pre.
        for (std::int64_t o = 0; o < 64; ++o)
            x[std::size_t(p * 64 + o)] +=
                (pre[o] - mean) / std::sqrt(var + 1e-5) * normW[o] + normB[o];
    }
}

// One entry per point, frame by frame. The phase is kept as a vector rather than an angle so that
// worstDeviation can see when it is too short to have a meaningful angle.
struct Reference {
    std::vector<double> amp, real, imaginary;
};

Reference reference(const Array& mag, const Array& pha) {
    const std::int64_t T = mag.dim(0), F = mag.dim(1);
    // Two more rows and columns than the input, at the bottom and the right only; they stay zero
    // and the later convolutions read them.
    Map x(T + 2, F + 2, 2);
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t f = 0; f < F; ++f) {
            x.at(t, f, 0) = mag.at(t * F + f);
            x.at(t, f, 1) = pha.at(t * F + f);
        }
    Map e = conv(x, "enc.conv1.conv", 1, 1, 0, 0, 0, 0);
    normPReLU(e, "enc.conv1.norm", "enc.conv1.prelu");
    Map r = conv(dense("enc.dense", e), "enc.conv2.conv", 4, 2, 0, 0, 0, 0);
    normPReLU(r, "enc.conv2.norm", "enc.conv2.prelu");
    // The blocks run in order on the same map. In each, the time pass treats every column as a
    // sequence, and the frequency pass then treats every row of its result as one.
    for (int b = 0; b < 30; ++b) {
        mamba(r.v, "blocks." + std::to_string(b) + ".time", r.h, r.w, r.w, 1);
        mamba(r.v, "blocks." + std::to_string(b) + ".freq", r.w, r.h, 1, r.w);
    }
    const Map m = conv(decoder("mag", r), "mag.final", 1, 1, 0, 0, 0, 0);
    const Map p = decoder("pha", r);
    const Map re = conv(p, "pha.conv_r", 1, 1, 0, 0, 0, 0), im = conv(p, "pha.conv_i", 1, 1, 0, 0, 0, 0);
    Reference out;
    // Only the first T by F points are taken; anything the decoders produce beyond the input's
    // size is dropped.
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t f = 0; f < F; ++f) {
            out.amp.push_back(m.at(t, f, 0));
            out.real.push_back(re.at(t, f, 0));
            out.imaginary.push_back(im.at(t, f, 0));
        }
    return out;
}

// A spectrogram-like input: log-compressed magnitudes and phases in (-π, π].
std::pair<Array, Array> input(std::int64_t frames, std::int64_t bins, std::uint64_t seed) {
    // The phases use seed + 1, so callers that want independent inputs step the seed by two.
    return {test::randomArray({frames, bins}, seed, 0.0f, 3.0f),
            test::randomArray({frames, bins}, seed + 1, -std::numbers::pi_v<float>, std::numbers::pi_v<float>)};
}

// The largest deviation from the reference: of the magnitude relative to
// 1 + its size, of the phase in radians.
double worstDeviation(const std::pair<Array, Array>& out, const Reference& ref) {
    EXPECT_EQ(out.first.size(), std::int64_t(ref.amp.size()));
    // Infinity fails any tolerance, and returning here keeps the loop from indexing past the end
    // of the output.
    if (out.first.size() != std::int64_t(ref.amp.size()))
        return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (std::size_t i = 0; i < ref.amp.size(); ++i) {
        // Checked explicitly because std::max(worst, NaN) returns worst, so a NaN would otherwise
        // pass unnoticed.
        if (!std::isfinite(out.first.at(std::int64_t(i))) || !std::isfinite(out.second.at(std::int64_t(i))))
            return std::numeric_limits<double>::infinity();
        worst = std::max(worst, std::abs(out.first.at(std::int64_t(i)) - ref.amp[i]) / (1 + std::abs(ref.amp[i])));
        if (std::hypot(ref.real[i], ref.imaginary[i]) < 1e-2)
            continue;  // the angle of a near-zero vector says nothing
        const double angle = std::atan2(ref.imaginary[i], ref.real[i]);
        // Angles are compared around the circle: 3.1 against -3.1 differs by 6.2, which remainder
        // turns into about -0.083.
        const double diff = std::remainder(out.second.at(std::int64_t(i)) - angle, 2 * std::numbers::pi);
        worst = std::max(worst, std::abs(diff));
    }
    return worst;
}

void expectMatchesReference(const std::pair<Array, Array>& out, const Reference& ref, double tolerance) {
    EXPECT_LT(worstDeviation(out, ref), tolerance);
}

} // namespace

TEST(Network, SinglePrecisionMatchesThePlainReference) {
    const auto [mag, pha] = input(7, 9, 1);
    const Reference ref = reference(mag, pha);
    expectMatchesReference(model(ComputePrecision::float32)(mag, pha), ref, 1e-4);

    // Bands of one or two rows and Mamba chunks of two positions take every
    // tiling path: edge bands with padding, interior bands with halos, and
    // sequences whose convolution history and scan states carry from chunk
    // to chunk.
    const net::Network tiled([](const std::string& n) -> const Array& {
        // The spelled-out return type makes the lambda pass on a reference into the shared model's
        // map instead of a copy of the array.
        return model(ComputePrecision::float32).weights().at(n);
    }, false, {.bandPixels = 20, .chunkRows = 2});
    expectMatchesReference(tiled(mag, pha, {}, {}), ref, 1e-4);

    // No room for stored maps: every dense block recomputes its first
    // layer's output wherever it reads it.
    const net::Network recomputing([](const std::string& n) -> const Array& {
        return model(ComputePrecision::float32).weights().at(n);
    }, false, {.bandPixels = 20, .chunkRows = 2, .mapBytes = 0});
    expectMatchesReference(recomputing(mag, pha, {}, {}), ref, 1e-4);
}

// A half network of random weights magnifies single roundings: one input's
// worst deviation swings with the order of the float32 sums in its products
// (from 0.01 to 0.15 over inputs, whatever the order), not with how the
// network rounds. The median over several inputs measures the latter.
TEST(Network, HalfPrecisionStaysCloseToTheReference) {
    // Also tiled, and with the dense blocks' first outputs recomputed.
    const net::Network recomputing([](const std::string& n) -> const Array& {
        return model(ComputePrecision::float16).weights().at(n);
    }, true, {.bandPixels = 20, .chunkRows = 2, .mapBytes = 0});
    std::vector<double> plain, tiled;
    // Fifteen inputs, with even seeds for the magnitudes and the odd ones between for the phases,
    // so no random array is used twice.
    for (std::uint64_t seed = 2; seed < 32; seed += 2) {
        const auto [mag, pha] = input(7, 9, seed);
        const Reference ref = reference(mag, pha);
        plain.push_back(worstDeviation(model(ComputePrecision::float16)(mag, pha), ref));
        tiled.push_back(worstDeviation(recomputing(mag, pha, {}, {}), ref));
    }
    for (auto* worst : {&plain, &tiled}) {
        std::sort(worst->begin(), worst->end());
        // After sorting, index 15 / 2 = 7 is the true middle, with seven inputs on either side.
        EXPECT_LT((*worst)[worst->size() / 2], 0.05) << "median";
        EXPECT_LT(worst->back(), 0.25) << "worst input";
    }
}

// Maps and buffers of this size (over 16 MB) take storage an earlier pass
// left behind, uninitialised: a pass must not read any of it before writing.
TEST(Network, APassGivesTheSameResultOnStorageAnEarlierPassLeft) {
    const net::Network network([](const std::string& n) -> const Array& {
        return model(ComputePrecision::float32).weights().at(n);
    }, false);
    // A map of 64 float32 channels over 210 by 321 points takes 17,256,960 bytes, which puts it
    // above the size named above.
    const auto [mag, pha] = input(210, 321, 5);
    const auto [otherMag, otherPha] = input(210, 321, 6);
    const auto first = network(mag, pha, {}, {});
    // A different input runs in between, so leftover storage holds other values. Repeating the
    // same input could leave the right values in place and hide a read before a write.
    network(otherMag, otherPha, {}, {});
    const auto again = network(mag, pha, {}, {});
    for (const auto& [x, y] : {std::pair{&first.first, &again.first}, std::pair{&first.second, &again.second}}) {
        ASSERT_EQ(x->shape(), y->shape());
        // Compared exactly, since the same input through the same network leaves no rounding to
        // allow for. This form of std::equal needs the second range to be at least as long, hence
        // the fatal shape check first.
        EXPECT_TRUE(std::equal(x->values<float>().begin(), x->values<float>().end(), y->values<float>().begin()));
    }
    network.releaseStorage();
}

// The frame counts lie below, at and between multiples of the encoder's time stride of 4. Of the
// bin counts 442 is even and the others odd, which covers both cases of the frequency stride of 2.
TEST(Network, OutputShapeEqualsInputShapeAtEveryRate) {
    // Bin counts of the seven rates' transforms, and a few frame counts.
    for (const std::int64_t bins : {161, 321, 442, 481, 641, 883, 961})
        for (const std::int64_t frames : {1, 4, 6}) {
            const auto [mag, pha] = input(frames, bins, 3);
            const auto [amp, phase] = model(ComputePrecision::float16)(mag, pha);
            EXPECT_EQ(amp.shape(), (Shape{frames, bins}));
            EXPECT_EQ(phase.shape(), (Shape{frames, bins}));
            // The output is float32 even from the half network, so callers read both precisions
            // the same way.
            EXPECT_EQ(amp.dtype(), DType::float32);
        }
}

TEST(Network, ReportsProgressAtTheEncoderAndEveryThirdBlock) {
    const auto [mag, pha] = input(5, 11, 4);
    std::vector<double> seen;
    model(ComputePrecision::float16)(mag, pha, [&](double f) { seen.push_back(f); });
    // The encoder ends at 0.1 and each third block adds 0.08: 0.18 after block 3, 0.5 after block
    // 15, 0.9 after block 30. The last report, 1.0, marks the end of the pass.
    const std::vector<double> expected = {0.1, 0.18, 0.26, 0.34, 0.42, 0.5, 0.58, 0.66, 0.74, 0.82, 0.9, 1.0};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 1e-12);
}

TEST(Network, CancellationReachesTheEncoderAndTheDecoders) {
    // Tested band by band, so neither the encoder nor the decoders run to
    // their end once a stop is requested: before the call nothing reports,
    // and a stop after the last block ends the pass before its end.
    const auto [mag, pha] = input(5, 11, 5);
    const struct {
        double stopAt;  // the progress at which the stop is requested; 0 before the call
        // The reports expected before the pass throws. In the second case the missing 1.0 shows
        // that the pass did not run to its end.
        std::vector<double> seen;
    } cases[] = {
        {0, {}},
        {0.9, {0.1, 0.18, 0.26, 0.34, 0.42, 0.5, 0.58, 0.66, 0.74, 0.82, 0.9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        std::stop_source source;
        if (c.stopAt == 0)
            source.request_stop();
        std::vector<double> seen;
        const auto progress = [&](double f) {
            // Recorded before the stop is requested, so the report that triggers the stop is
            // itself part of the expected list.
            seen.push_back(f);
            if (std::abs(f - c.stopAt) < 1e-9)
                source.request_stop();
        };
        EXPECT_THROW(model(ComputePrecision::float16)(mag, pha, progress, source.get_token()), CancellationError);
        ASSERT_EQ(seen.size(), c.seen.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_NEAR(seen[i], c.seen[i], 1e-12);
    }
}

TEST(Network, HalfPrecisionOverflowGivesNonFiniteOutput) {
    // Magnitudes beyond the half range overflow in the half network only.
    auto [mag, pha] = input(5, 11, 6);
    // The largest finite half is 65504, so a magnitude of 0.5 still fits as 50000 while 0.7
    // becomes 70000 and overflows. In float32 both are ordinary values.
    for (float& v : mag.values<float>())
        v *= 1e5f;
    const auto finite = [](const std::pair<Array, Array>& out) {
        // One infinity or NaN makes the whole sum non-finite, opposite infinities included, while
        // finite floats cannot overflow a double here.
        double sum = 0;
        for (const float v : out.first.values<float>())
            sum += v;
        for (const float v : out.second.values<float>())
            sum += v;
        return std::isfinite(sum);
    };
    EXPECT_FALSE(finite(model(ComputePrecision::float16)(mag, pha)));
    EXPECT_TRUE(finite(model(ComputePrecision::float32)(mag, pha)));
}

// The half Mamba pass against the same kernels composed by hand, with every
// product's output rounded to half as the precision stores it: the kernels
// take those values as they are, so the pass must hand them rounded.
TEST(Network, HalfMambaPassRoundsWhatItsProductsStore) {
    namespace K = tesmo::Kernels;
    constexpr std::int64_t L = 7, width = 64, inner = 256, projected = 36;
    const std::string p = "blocks.0.time.";
    // The output projection 16 times larger (exact in halves), so that the
    // scan's share of the result outweighs the residual's and its roundings
    // show.
    WeightMap w = model(ComputePrecision::float16).weights();
    // Replaces the entry in the local map only, so the other tests' half model keeps its weights.
    // The layer below reads the same map, so both sides see the enlarged projection.
    w.insert_or_assign(p + "out_w", astype(multiply(astype(w.at(p + "out_w"), DType::float32), 16.0f), DType::float16));
    // Reads the entry as float32 as it stands. The projections and out_b go through astype instead
    // before they are used.
    const auto f = [&](const std::string& name) { return w.at(p + name).data<float>(); };
    std::vector<float> rows(std::size_t(L * width));
    // Rounded to half up front, so the later toHalf loses nothing and both computations start from
    // identical values.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = floatFromHalf(halfFromFloat(std::sin(0.37f * float(i)) * 1.5f));

    // A product as a single-precision array would hold it, then rounded.
    const auto rounded = [](const float* a, std::int64_t lda, const K::PackedMatrix& b, std::int64_t m) {
        std::vector<float> c(std::size_t(m * b.columns()));
        K::product(a, lda, b, c.data(), b.columns(), m);
        for (float& v : c)
            v = floatFromHalf(halfFromFloat(v));
        return c;
    };
    const Array inProj = astype(w.at(p + "in_proj"), DType::float32);
    const Array outW = astype(w.at(p + "out_w"), DType::float32);
    const Array resW = astype(w.at(p + "res_w"), DType::float32);
    const Array outB = astype(w.at(p + "out_b"), DType::float32);
    // The forward direction's projected output waits here until the backward one is done, since
    // residual and norm apply once to the sum of both.
    std::vector<float> forward(std::size_t(L * width)), expected = rows;
    for (std::int64_t d = 0; d < 2; ++d) {
        std::vector<float> x(std::size_t(L * width)), xzWeights(std::size_t(width * 2 * inner));
        // Maps a step of the scan to its row, and is its own inverse: for d = 1 and L = 7, step 2
        // is row 4 and step 4 is row 2. Reversing the rows lets the same kernels serve both
        // directions.
        const auto position = [&](std::int64_t j) { return d == 0 ? j : L - 1 - j; };
        for (std::int64_t j = 0; j < L; ++j)
            std::copy_n(&rows[std::size_t(position(j) * width)], width, &x[std::size_t(j * width)]);
        for (std::int64_t k = 0; k < width; ++k)
            for (std::int64_t c = 0; c < inner; ++c) {
                // Packs the two blocks this direction needs out of the 1024 columns: scan inputs
                // from d * 256 and, below, gates from (2 + d) * 256. For d = 1 these are columns
                // 256 to 511 and 768 to 1023.
                xzWeights[std::size_t(k * 2 * inner + c)] = inProj.data<float>()[k * 4 * inner + d * inner + c];
                xzWeights[std::size_t(k * 2 * inner + inner + c)] =
                    inProj.data<float>()[k * 4 * inner + (2 + d) * inner + c];
            }
        const auto xz = rounded(x.data(), width, K::PackedMatrix(xzWeights.data(), 2 * inner, width, 2 * inner), L);
        // The three zero rows of history stand for the positions before the start that the
        // reference skips.
        std::vector<float> history(3 * inner), u(std::size_t(L * inner)), y(std::size_t(L * inner));
        K::convSiLU().half(xz.data(), 2 * inner, L, f("conv_w") + d * 4 * inner, f("conv_b") + d * inner,
                           history.data(), u.data());
        const auto xdbl = rounded(u.data(), inner,
                                  K::PackedMatrix(astype(w.at(p + "x_proj"), DType::float32).data<float>() +
                                                      d * inner * projected,
                                                  projected, inner, projected),
                                  L);
        std::vector<float> state(K::scanStateFloats);
        const K::ScanWeights scan{f("dt_w") + d * inner * 4, f("dt_b") + d * inner, f("A") + d * inner * 16,
                                  f("D") + d * inner, w.at("y_scale").at(0)};
        K::selectiveScan().half(xz.data() + inner, 2 * inner, u.data(), xdbl.data(), L, scan, true, state.data(),
                                y.data());
        const K::PackedMatrix out(outW.data<float>() + d * inner * width, width, inner, width);
        if (d == 0) {
            // Kept in single precision: this is a partial sum, and rounding it here would add a
            // step that the expected result does not have.
            K::product(y.data(), inner, out, forward.data(), width, L);
            continue;
        }
        // The forward share and the bias, then both products added; the half
        // layer norm rounds the sum as it reads it.
        std::vector<float> pre(std::size_t(L * width));
        // forward is stored in row order, while pre follows the backward scan, so each row has to
        // be fetched through position(j).
        for (std::int64_t j = 0; j < L; ++j)
            for (std::int64_t c = 0; c < width; ++c)
                pre[std::size_t(j * width + c)] =
                    forward[std::size_t(position(j) * width + c)] + outB.data<float>()[c];
        K::product(x.data(), width, K::PackedMatrix(resW.data<float>(), width, width, width), pre.data(), width, L,
                   true);
        K::product(y.data(), inner, out, pre.data(), width, L, true);
        std::vector<float> normed(std::size_t(L * width));
        K::layerNormResidual().half(pre.data(), x.data(), f("norm.weight"), f("norm.bias"), w.at("ln_eps").at(0), L,
                                    normed.data());
        // Puts the rows back from scan order into their own order, overwriting all of expected.
        for (std::int64_t j = 0; j < L; ++j)
            std::copy_n(&normed[std::size_t(j * width)], width, &expected[std::size_t(position(j) * width)]);
    }

    // In chunks of three positions, so that the convolution and the scan
    // carry from chunk to chunk.
    const net::MambaLayer layer([&](const std::string& n) -> const Array& { return w.at(n); }, "blocks.0.time",
                                true);
    net::Scratch scratch;
    std::vector<Half> halves(rows.size());
    toHalf(rows, halves);
    // Works in place on the halves: one sequence of 7 positions, which a chunk length of 3 splits
    // into three chunks.
    layer(halves.data(), L, 1, 1, L, 3, scratch);
    std::vector<float> got(rows.size());
    toFloat(halves, got);
    // No tolerance: a product left unrounded, or sums added in another order, could change a last
    // bit and must show up here.
    EXPECT_EQ(got, expected);
    // Its rows are halves; float rows are refused, not misread.
    EXPECT_THROW(layer(rows.data(), L, 1, 1, L, 3, scratch), std::logic_error);
}
