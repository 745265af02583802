#include "Kernels.hpp"
#include "PackedProduct.hpp"

#include "Half.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace K = tesmo::Kernels;

constexpr std::int64_t inner = 256, xzWidth = 1024, outWidth = 512, projected = 36, columns = 64;

std::vector<float> randomValues(std::size_t count, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(count);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

float toHalf(double v) { return tesmo::floatFromHalf(tesmo::halfFromFloat(static_cast<float>(v))); }

// Spacing of half-precision values around |v|.
double halfUlp(double v) {
    const double a = std::fabs(v);
    if (a < std::ldexp(1.0, -14))
        return std::ldexp(1.0, -24);
    return std::ldexp(1.0, static_cast<int>(std::floor(std::log2(a))) - 10);
}

bool isHalfValue(float v) { return std::isnan(v) || toHalf(v) == v; }

// Checks got against a reference computed in double. `scale` is the size of
// the terms that made each reference value (cancellation leaves the absolute
// error at the level of the terms, not of the result). Single precision: the
// error stays within 1e-5 of the scale. Half precision: the value is a half and
// lies within two half ulps of the rounded reference (plus the single error).
void expectClose(const std::vector<float>& got, const std::vector<double>& ref, const std::vector<double>& scale,
                 bool half, const std::string& what) {
    ASSERT_EQ(got.size(), ref.size());
    int failures = 0;
    for (std::size_t i = 0; i < got.size() && failures < 5; ++i) {
        const double tolerance = 1e-5 * scale[i] + 1e-30;
        bool ok;
        if (half)
            ok = isHalfValue(got[i]) && std::fabs(got[i] - toHalf(ref[i])) <= 2 * halfUlp(ref[i]) + tolerance;
        else
            ok = std::fabs(got[i] - ref[i]) <= tolerance;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << what << (half ? " (half)" : " (single)") << ": element " << i << " is " << got[i]
                          << ", expected " << ref[i] << " (scale " << scale[i] << ")";
        }
    }
}

// Runs f (f(half) for both precisions) on every SIMD path of the kernels that
// this machine runs (AVX-512, AVX2, baseline).
template <class F> void forEachSimdPath(F&& f) {
    const K::SimdPath widest = K::simdPath();
    for (const K::SimdPath path : K::supportedSimdPaths()) {
        K::setSimdPath(path);
        SCOPED_TRACE(K::simdPathName(path));
        f();
    }
    K::setSimdPath(widest);
}

template <class F> void forEachPathAndPrecision(F&& f) {
    forEachSimdPath([&] {
        for (const bool half : {false, true})
            f(half);
    });
}

double silu(double v) { return v / (1.0 + std::exp(-v)); }
double softplus(double v) { return v <= 20.0 ? std::log1p(std::exp(v)) : v; }

// ---------------------------------------------------------------------------
// Products with a packed matrix

// Every panel width (16 to 64 columns, and a panel's last columns unused),
// every block height and its remainders, rows further apart than their width
// (as the chunks of xz are read), and what lies beyond each row's columns,
// which must stay as it was; in single precision, rounded to halves, and
// stored as halves.
TEST(PackedProduct, MatchesADoublePrecisionLoop) {
    struct Case {
        std::int64_t m, k, n, lda, ldb, ldc;
        bool accumulate;
    };
    const Case cases[] = {
        {64, 64, 512, 64, 512, 512, false}, {37, 256, 36, 512, 36, 40, false}, {33, 256, 64, 256, 64, 64, true},
        {7, 13, 5, 13, 5, 5, false},       {1, 64, 64, 64, 64, 64, true},     {19, 3, 100, 3, 100, 101, true},
        {25, 5, 23, 8, 30, 23, false},     {64, 64, 64, 64, 64, 64, false},   {0, 4, 4, 4, 4, 4, false},
    };
    forEachSimdPath([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE("m " + std::to_string(c.m) + " k " + std::to_string(c.k) + " n " + std::to_string(c.n) +
                         (c.accumulate ? " accumulating" : ""));
            const auto a = randomValues(std::size_t(std::max<std::int64_t>(1, c.m * c.lda)), -1, 1, 300);
            const auto b = randomValues(std::size_t(c.k * c.ldb), -1, 1, 301);
            const auto before = randomValues(std::size_t(std::max<std::int64_t>(1, c.m * c.ldc)), -1, 1, 302);
            const K::PackedMatrix packed(b.data(), c.ldb, c.k, c.n);
            auto out = before;
            K::product(a.data(), c.lda, packed, out.data(), c.ldc, c.m, c.accumulate);
            // Half outputs are the single ones rounded, and only they change.
            auto halves = before;
            K::product(a.data(), c.lda, packed, halves.data(), c.ldc, c.m, c.accumulate, true);
            // Stored as halves, they are the same values, in 16 bits.
            const tesmo::Half untouched{0x7e01};
            std::vector<tesmo::Half> stored(out.size(), untouched);
            if (!c.accumulate)
                K::productToHalves(a.data(), c.lda, packed, stored.data(), c.ldc, c.m);
            for (std::size_t at = 0; at < out.size(); ++at)
                if (std::int64_t(at) % c.ldc < c.n && std::int64_t(at) / c.ldc < c.m) {
                    ASSERT_EQ(halves[at], toHalf(out[at])) << "half output " << at;
                    if (!c.accumulate)
                        ASSERT_EQ(stored[at], tesmo::halfFromFloat(out[at])) << "stored half " << at;
                } else {
                    ASSERT_EQ(halves[at], before[at]) << "outside the half product at " << at;
                    ASSERT_EQ(stored[at], untouched) << "outside the stored halves at " << at;
                }
            for (std::int64_t i = 0; i < c.m; ++i)
                for (std::int64_t j = 0; j < c.ldc; ++j) {
                    const auto at = std::size_t(i * c.ldc + j);
                    if (j >= c.n) {
                        ASSERT_EQ(out[at], before[at]) << "outside the product at (" << i << ", " << j << ")";
                        continue;
                    }
                    double sum = c.accumulate ? before[at] : 0.0, mag = std::abs(sum);
                    for (std::int64_t l = 0; l < c.k; ++l) {
                        const double term = double(a[std::size_t(i * c.lda + l)]) * b[std::size_t(l * c.ldb + j)];
                        sum += term;
                        mag += std::abs(term);
                    }
                    ASSERT_NEAR(out[at], sum, 1e-5 * mag + 1e-6) << "at (" << i << ", " << j << ")";
                }
        }
    });
}

TEST(PackedProduct, RejectsAnEmptyMatrix) {
    const std::vector<float> b(12, 1.0f);
    EXPECT_THROW(K::PackedMatrix(b.data(), 4, 0, 4), std::invalid_argument);
    EXPECT_THROW(K::PackedMatrix(b.data(), 4, 3, 0), std::invalid_argument);
    EXPECT_THROW(K::PackedMatrix(b.data(), 3, 3, 4), std::invalid_argument);
    EXPECT_THROW(K::PackedMatrix(nullptr, 4, 3, 4), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Mamba kernels

// Sequence layouts as the network's passes see them: element l of sequence n
// is row n * nStride + l * seqStride. A pass along time walks rows one frame
// (count rows) apart, a pass along frequency walks adjacent rows.
enum class Pass { time, frequency };

struct Layout {
    std::int64_t length, count, seqStride, nStride, rows;
};

Layout mambaLayout(std::int64_t length, std::int64_t count, Pass pass) {
    const std::int64_t rows = length * count;
    return pass == Pass::time ? Layout{length, count, count, 1, rows} : Layout{length, count, 1, length, rows};
}

std::int64_t rowOf(const Layout& m, std::int64_t n, std::int64_t l) { return n * m.nStride + l * m.seqStride; }

// Calls `step(rows, positions)` for each chunk of `chunk` positions of
// sequence n in direction dir, positions[j] being the row of the chunk's
// j-th position in the direction's order (backward: last to first).
template <class F> void forEachChunk(const Layout& m, std::int64_t n, int dir, std::int64_t chunk, F&& step) {
    std::vector<std::int64_t> positions;
    for (std::int64_t i0 = 0; i0 < m.length; i0 += chunk) {
        positions.clear();
        for (std::int64_t i = i0; i < std::min(m.length, i0 + chunk); ++i)
            positions.push_back(rowOf(m, n, dir == 0 ? i : m.length - 1 - i));
        step(i0 == 0, positions);
    }
}

struct MambaCase {
    const char* name;
    std::int64_t length;
    std::int64_t count;
    Pass pass;
};

// L not a multiple of 16, L below 16, shorter than the convolution window,
// a single element, and both layouts.
const MambaCase mambaCases[] = {
    {"time, L 37", 37, 5, Pass::time},
    {"frequency, L 37", 37, 5, Pass::frequency},
    {"time, L 16", 16, 3, Pass::time},
    {"frequency, L 33", 33, 4, Pass::frequency},
    {"time, L 7", 7, 6, Pass::time},
    {"frequency, L 7", 7, 6, Pass::frequency},
    {"frequency, L 3", 3, 2, Pass::frequency},
    {"time, L 2", 2, 3, Pass::time},
    {"time, L 1", 1, 4, Pass::time},
    {"time, L 150", 150, 2, Pass::time},
};

struct ConvInputs {
    std::vector<float> xz, w, b;
};

// xz as the network holds it in half precision: half values, which both
// variants read as they are.
std::vector<float> halfValues(std::vector<float> values) {
    for (float& v : values)
        v = toHalf(v);
    return values;
}

ConvInputs convInputs(std::int64_t rows, unsigned seed) {
    return {halfValues(randomValues(static_cast<std::size_t>(rows * xzWidth), -2.0f, 2.0f, seed)),
            randomValues(2 * 4 * inner, -0.8f, 0.8f, seed + 1), randomValues(2 * inner, -0.3f, 0.3f, seed + 2)};
}

// u and the size of its terms, from the plain definition: output l of the
// forward direction uses inputs l-3 ... l, of the backward one l+3 ... l,
// with zeros outside the sequence.
void referenceConvSiLU(const ConvInputs& in, const Layout& m, std::vector<double>& u,
                       std::vector<double>& scale) {
    u.assign(static_cast<std::size_t>(2 * m.rows * inner), 0.0);
    scale = u;
    for (int dir = 0; dir < 2; ++dir)
        for (std::int64_t n = 0; n < m.count; ++n)
            for (std::int64_t l = 0; l < m.length; ++l)
                for (std::int64_t d = 0; d < inner; ++d) {
                    const std::int64_t col = dir * inner + d;
                    double acc = in.b[col], size = std::fabs(in.b[col]);
                    for (int k = 0; k < 4; ++k) {
                        const std::int64_t pos = dir == 0 ? l - (3 - k) : l + (3 - k);
                        if (pos < 0 || pos >= m.length)
                            continue;
                        const double term = double(in.w[(dir * 4 + k) * inner + d]) *
                                            in.xz[rowOf(m, n, pos) * xzWidth + col];
                        acc += term;
                        size += std::fabs(term);
                    }
                    const std::size_t i = static_cast<std::size_t>((dir * m.rows + rowOf(m, n, l)) * inner + d);
                    u[i] = silu(acc);
                    scale[i] = std::fabs(u[i]) + size;
                }
}

// The kernel over every sequence, both directions, `chunk` positions at a
// time, as the network runs it: each chunk's inputs are gathered in the
// direction's order, rows 512 floats apart as in the network's chunk of xz,
// and the history carries from chunk to chunk.
std::vector<float> runConvSiLU(const ConvInputs& in, const Layout& m, bool half, std::int64_t chunk = 5) {
    std::vector<float> u(static_cast<std::size_t>(2 * m.rows * inner), std::numeric_limits<float>::quiet_NaN());
    std::vector<float> x(static_cast<std::size_t>(chunk * 2 * inner)), out(static_cast<std::size_t>(chunk * inner));
    std::vector<float> history(3 * inner);
    for (int dir = 0; dir < 2; ++dir)
        for (std::int64_t n = 0; n < m.count; ++n)
            forEachChunk(m, n, dir, chunk, [&](bool first, const std::vector<std::int64_t>& rows) {
                if (first)
                    std::fill(history.begin(), history.end(), 0.0f);
                for (std::size_t j = 0; j < rows.size(); ++j)
                    std::copy_n(&in.xz[static_cast<std::size_t>(rows[j] * xzWidth + dir * inner)], inner,
                                &x[j * 2 * inner]);
                K::convSiLU().variant(half)(x.data(), 2 * inner, std::int64_t(rows.size()), &in.w[dir * 4 * inner],
                                            &in.b[dir * inner], history.data(), out.data());
                for (std::size_t j = 0; j < rows.size(); ++j)
                    std::copy_n(&out[j * inner], inner, &u[static_cast<std::size_t>((dir * m.rows + rows[j]) * inner)]);
            });
    return u;
}

TEST(KernelsTest, SimdPaths) {
    const auto paths = K::supportedSimdPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), K::simdPath());  // the widest by default
    EXPECT_EQ(paths.back(), K::SimdPath::baseline);
    if (paths.front() != K::SimdPath::avx512) {
        EXPECT_THROW(K::setSimdPath(K::SimdPath::avx512), std::invalid_argument);
    }
    EXPECT_EQ(K::simdPathName(K::SimdPath::avx2), "AVX2");
}

// What this test binary, started afresh with `environment` in front of it,
// finds in its own environment once running.
std::string waitSettingsOfAFreshStart(const std::string& environment) {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return "no /proc/self/exe";
    const std::string command = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT TESMO_REPORT_WAITING=1 " + environment +
                                " '" + std::string(self.data(), static_cast<std::size_t>(n)) +
                                "' --gtest_filter=KernelsTest.OpenMPSpinsBrieflyInEveryProgramOfTheEngine 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    pclose(pipe);
    const auto at = output.find("waiting:");
    return at == std::string::npos ? output : output.substr(at, output.find('\n', at) - at);
}

TEST(KernelsTest, OpenMPSpinsBrieflyInEveryProgramOfTheEngine) {
    if (std::getenv("TESMO_REPORT_WAITING")) {  // the fresh start
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        const char* spin = std::getenv("GOMP_SPINCOUNT");
        std::printf("waiting: policy %s spin %s\n", policy ? policy : "-", spin ? spin : "-");
        return;
    }
    // Set before OpenMP starts; a setting the user made stays as it is.
    EXPECT_EQ(waitSettingsOfAFreshStart(""), "waiting: policy - spin 30000");
    EXPECT_EQ(waitSettingsOfAFreshStart("OMP_WAIT_POLICY=passive"), "waiting: policy passive spin -");
    EXPECT_EQ(waitSettingsOfAFreshStart("GOMP_SPINCOUNT=7"), "waiting: policy - spin 7");
}

TEST(KernelsTest, NamesAndVariants) {
    EXPECT_EQ(K::convSiLU().name, "tesmo_mamba_conv_silu");
    EXPECT_EQ(K::selectiveScan().name, "tesmo_mamba_scan");
    EXPECT_EQ(K::affinePReLU().name, "tesmo_affine_prelu");
    EXPECT_EQ(K::layerNormResidual().name, "tesmo_ln_residual");
    EXPECT_EQ(K::columnMomentsName, "tesmo_col_moments");
    EXPECT_EQ(K::selectiveScan().variant(true), K::selectiveScan().half);
    EXPECT_EQ(K::selectiveScan().variant(false), K::selectiveScan().single);
    EXPECT_NE(K::selectiveScan().half, K::selectiveScan().single);
    EXPECT_EQ(&K::convSiLU(), &K::convSiLU());  // made once
}

// Chunks of one position, of a few, of the network's 64, and of more than the
// kernels take in one piece.
constexpr std::int64_t chunkSizes[] = {1, 5, 64, 100};

TEST(KernelsTest, ConvSiLUMatchesPlainLoop) {
    for (const auto& c : mambaCases) {
        const auto m = mambaLayout(c.length, c.count, c.pass);
        const auto in = convInputs(m.rows, 10);
        std::vector<double> ref, scale;
        referenceConvSiLU(in, m, ref, scale);
        for (const std::int64_t chunk : chunkSizes)
            forEachPathAndPrecision([&](bool half) {
                expectClose(runConvSiLU(in, m, half, chunk), ref, scale, half,
                            std::string("conv-SiLU ") + c.name + ", chunks of " + std::to_string(chunk));
            });
    }
}

// The ends of a sequence see zeros as history: the forward output at the first
// position and the backward one at the last use only their own input.
TEST(KernelsTest, ConvSiLUHistoryIsZeroAtSequenceEnds) {
    const auto m = mambaLayout(20, 3, Pass::time);
    const auto in = convInputs(m.rows, 20);
    const auto u = runConvSiLU(in, m, false);
    for (std::int64_t n = 0; n < m.count; ++n)
        for (std::int64_t d = 0; d < inner; ++d) {
            const std::int64_t p0 = rowOf(m, n, 0), pLast = rowOf(m, n, m.length - 1);
            const double forward = silu(in.b[d] + double(in.w[3 * inner + d]) * in.xz[p0 * xzWidth + d]);
            const double backward =
                silu(in.b[inner + d] + double(in.w[7 * inner + d]) * in.xz[pLast * xzWidth + inner + d]);
            EXPECT_NEAR(u[p0 * inner + d], forward, 1e-5 * (std::fabs(forward) + 1));
            EXPECT_NEAR(u[(m.rows + pLast) * inner + d], backward, 1e-5 * (std::fabs(backward) + 1));
        }
}

struct ScanInputs {
    std::vector<float> xz, u, xdbl, dtW, dtB, A, D;
    float yScale = 0.75f;
};

ScanInputs scanInputs(std::int64_t rows, unsigned seed) {
    ScanInputs s;
    s.xz = halfValues(randomValues(static_cast<std::size_t>(rows * xzWidth), -3.0f, 3.0f, seed));
    s.u = randomValues(static_cast<std::size_t>(2 * rows * inner), -1.0f, 1.0f, seed + 1);
    // Halves, as a half network's xdbl holds (the half kernel rounds what it
    // reads; that it does so is tested on its own).
    s.xdbl = halfValues(randomValues(static_cast<std::size_t>(2 * rows * projected), -1.0f, 1.0f, seed + 2));
    s.dtW = randomValues(2 * inner * 4, -1.0f, 1.0f, seed + 3);
    // Step sizes from about e^-5 to 3: both sides of the softplus's bend.
    s.dtB = randomValues(2 * inner, -4.0f, 1.5f, seed + 4);
    s.A = randomValues(2 * inner * 16, -8.0f, -0.05f, seed + 5);
    s.D = randomValues(2 * inner, 0.5f, 1.5f, seed + 6);
    return s;
}

// The scan's output and the size of its terms, from the definition, in double.
void referenceScan(const ScanInputs& in, const Layout& m, std::vector<double>& out,
                   std::vector<double>& scale) {
    out.assign(static_cast<std::size_t>(m.rows * outWidth), 0.0);
    scale = out;
    for (int dir = 0; dir < 2; ++dir)
        for (std::int64_t n = 0; n < m.count; ++n)
            for (std::int64_t d = 0; d < inner; ++d) {
                const std::int64_t cd = dir * inner + d;
                double h[16] = {}, size[16] = {};
                for (std::int64_t i = 0; i < m.length; ++i) {
                    const std::int64_t l = dir == 0 ? i : m.length - 1 - i;
                    const std::int64_t p = rowOf(m, n, l);
                    const float* row = &in.xdbl[static_cast<std::size_t>((dir * m.rows + p) * projected)];
                    double dt = in.dtB[cd];
                    for (int k = 0; k < 4; ++k)
                        dt += double(in.dtW[cd * 4 + k]) * row[k];
                    dt = softplus(dt);
                    const double uv = in.u[(dir * m.rows + p) * inner + d];
                    const double du = dt * uv;
                    double y = 0, ySize = 0;
                    for (int s = 0; s < 16; ++s) {
                        const double e = std::exp(dt * in.A[cd * 16 + s]);
                        h[s] = e * h[s] + du * row[4 + s];
                        size[s] = e * size[s] + std::fabs(du * row[4 + s]);
                        y += h[s] * row[20 + s];
                        ySize += size[s] * std::fabs(row[20 + s]);
                    }
                    y += double(in.D[cd]) * uv;
                    ySize += std::fabs(double(in.D[cd]) * uv);
                    const double gate = silu(in.xz[p * xzWidth + 2 * inner + cd]) * in.yScale;
                    out[p * outWidth + cd] = y * gate;
                    scale[p * outWidth + cd] = ySize * std::fabs(gate);
                }
            }
}

// The kernel over every sequence, both directions, `chunk` positions at a
// time, as the network runs it: gates in a chunk of xz rows 512 floats apart,
// the states carried from chunk to chunk.
std::vector<float> runScan(const ScanInputs& in, const Layout& m, bool half, std::int64_t chunk = 5) {
    std::vector<float> out(static_cast<std::size_t>(m.rows * outWidth), std::numeric_limits<float>::quiet_NaN());
    const auto size = [](std::int64_t n) { return static_cast<std::size_t>(n); };
    std::vector<float> gate(size(chunk * 2 * inner)), u(size(chunk * inner)), xdbl(size(chunk * projected)),
        y(size(chunk * inner)), state(size(K::scanStateFloats));
    for (int dir = 0; dir < 2; ++dir) {
        const K::ScanWeights weights{&in.dtW[size(dir * inner * 4)], &in.dtB[size(dir * inner)],
                                     &in.A[size(dir * inner * 16)], &in.D[size(dir * inner)], in.yScale};
        for (std::int64_t n = 0; n < m.count; ++n)
            forEachChunk(m, n, dir, chunk, [&](bool first, const std::vector<std::int64_t>& rows) {
                for (std::size_t j = 0; j < rows.size(); ++j) {
                    const std::int64_t p = rows[j];
                    std::copy_n(&in.xz[size(p * xzWidth + 2 * inner + dir * inner)], inner, &gate[j * 2 * inner]);
                    std::copy_n(&in.u[size((dir * m.rows + p) * inner)], inner, &u[j * inner]);
                    std::copy_n(&in.xdbl[size((dir * m.rows + p) * projected)], projected, &xdbl[j * projected]);
                }
                K::selectiveScan().variant(half)(gate.data(), 2 * inner, u.data(), xdbl.data(),
                                                 std::int64_t(rows.size()), weights, first, state.data(), y.data());
                for (std::size_t j = 0; j < rows.size(); ++j)
                    std::copy_n(&y[j * inner], inner, &out[size(rows[j] * outWidth + dir * inner)]);
            });
    }
    return out;
}

TEST(KernelsTest, ScanMatchesPlainLoop) {
    for (const auto& c : mambaCases) {
        const auto m = mambaLayout(c.length, c.count, c.pass);
        const auto in = scanInputs(m.rows, 30);
        std::vector<double> ref, scale;
        referenceScan(in, m, ref, scale);
        for (const std::int64_t chunk : chunkSizes)
            forEachPathAndPrecision([&](bool half) {
                expectClose(runScan(in, m, half, chunk), ref, scale, half,
                            std::string("scan ") + c.name + ", chunks of " + std::to_string(chunk));
            });
    }
}

// A step size of exactly 20 goes through the softplus, one just above stays as
// it is; zero step weights make dt equal to the bias exactly. In float both
// branches agree to rounding there (log(1 + e^20) - 20 is 2e-9): this checks
// that the boundary neither overflows nor loses the step.
TEST(KernelsTest, ScanStepSizeThreshold) {
    for (const float bias : {20.0f, 20.0001f, 19.5f, 25.0f}) {
        const auto m = mambaLayout(9, 2, Pass::frequency);
        auto in = scanInputs(m.rows, 40);
        std::fill(in.dtW.begin(), in.dtW.end(), 0.0f);
        std::fill(in.dtB.begin(), in.dtB.end(), bias);
        // Long steps decay the states fully; keep A small so they still matter.
        in.A = randomValues(in.A.size(), -0.2f, -0.001f, 41);
        std::vector<double> ref, scale;
        referenceScan(in, m, ref, scale);
        forEachPathAndPrecision([&](bool half) {
            expectClose(runScan(in, m, half), ref, scale, half, "scan with dt " + std::to_string(bias));
        });
    }
}

// The half network keeps xz as stored halves: the conv-SiLU and the scan that
// read them give what the half kernels give for the same values as floats, bit
// for bit, with the history and the states carried over two chunks.
TEST(KernelsTest, HalvesInMatchTheHalfKernels) {
    constexpr std::int64_t rows = 37, first = 20;
    const auto values = randomValues(std::size_t(rows * xzWidth), -3.0f, 3.0f, 60);
    std::vector<tesmo::Half> stored(values.size());
    std::vector<float> xz(values.size());
    tesmo::toHalf(values, stored);
    tesmo::toFloat(stored, xz);
    const auto w = randomValues(4 * inner, -0.5f, 0.5f, 61), b = randomValues(inner, -0.1f, 0.1f, 62);
    const auto in = scanInputs(rows, 63);
    const K::ScanWeights weights{in.dtW.data(), in.dtB.data(), in.A.data(), in.D.data(), in.yScale};
    forEachSimdPath([&] {
        std::vector<float> history(3 * inner, 0.0f), historyH = history, u(std::size_t(rows * inner)), uH = u;
        std::vector<float> state(K::scanStateFloats), stateH = state, y(u.size()), yH = u;
        for (const std::int64_t r0 : {std::int64_t{0}, first}) {
            const std::int64_t n = r0 == 0 ? first : rows - first;
            const auto at = std::size_t(r0 * xzWidth);
            const auto row = std::size_t(r0 * inner);
            K::convSiLU().half(&xz[at], xzWidth, n, w.data(), b.data(), history.data(), &u[row]);
            K::convSiLUFromHalves(&stored[at], xzWidth, n, w.data(), b.data(), historyH.data(), &uH[row]);
            const float* xdbl = &in.xdbl[std::size_t(r0 * projected)];
            K::selectiveScan().half(&xz[at + inner], xzWidth, &u[row], xdbl, n, weights, r0 == 0, state.data(),
                                    &y[row]);
            K::selectiveScanFromHalves(&stored[at + inner], xzWidth, &u[row], xdbl, n, weights, r0 == 0,
                                       stateH.data(), &yH[row]);
        }
        EXPECT_EQ(uH, u);
        EXPECT_EQ(historyH, history);
        EXPECT_EQ(yH, y);
    });
}

// Small steps and decays close to 1 over 2000 positions: the states sum
// nearly every term they were given. An error in the decays would add up
// along such a memory; one in the step sizes does not.
TEST(KernelsTest, ScanHoldsOverLongMemories) {
    const auto m = mambaLayout(2000, 1, Pass::time);
    auto in = scanInputs(m.rows, 50);
    in.dtB = randomValues(in.dtB.size(), -6.0f, -4.0f, 51);
    in.A = randomValues(in.A.size(), -0.05f, -0.001f, 52);
    std::vector<double> ref, scale;
    referenceScan(in, m, ref, scale);
    forEachPathAndPrecision([&](bool half) {
        expectClose(runScan(in, m, half, 64), ref, scale, half, "scan over 2000 positions");
    });
}

// NaN or infinity in an input reaches the outputs that depend on it, from its
// position on through the states, exactly where the plain loop's do; the rest
// stays finite and correct.
TEST(KernelsTest, ScanPropagatesNonFiniteValues) {
    const auto m = mambaLayout(12, 3, Pass::time);
    const std::int64_t p = rowOf(m, 1, 4), d = 17;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Poison {
        const char* what;
        std::vector<float> ScanInputs::*array;
        std::int64_t index;
        float value;
    };
    const Poison poisons[] = {
        {"u NaN", &ScanInputs::u, p * inner + d, nan},
        {"u infinite", &ScanInputs::u, p * inner + d, inf},
        {"backward u NaN", &ScanInputs::u, (m.rows + p) * inner + d, nan},
        {"B NaN", &ScanInputs::xdbl, p * projected + 4 + 3, nan},
        {"step input infinite", &ScanInputs::xdbl, p * projected + 1, -inf},  // dt +inf or 0 by channel
        {"gate infinite", &ScanInputs::xz, p * xzWidth + 2 * inner + d, inf},
    };
    for (const auto& poison : poisons) {
        auto in = scanInputs(m.rows, 50);
        (in.*poison.array)[static_cast<std::size_t>(poison.index)] = poison.value;
        std::vector<double> ref, scale;
        referenceScan(in, m, ref, scale);
        const auto nonFinite = std::count_if(ref.begin(), ref.end(), [](double v) { return !std::isfinite(v); });
        EXPECT_GT(nonFinite, 0) << poison.what;
        forEachPathAndPrecision([&](bool half) {
            const auto out = runScan(in, m, half);
            std::vector<float> got;
            std::vector<double> finiteRef, finiteScale;
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(std::isfinite(out[i]), std::isfinite(ref[i]))
                    << poison.what << (half ? " (half)" : " (single)") << ": element " << i << " is " << out[i]
                    << ", expected " << ref[i];
                if (std::isfinite(ref[i])) {
                    got.push_back(out[i]);
                    finiteRef.push_back(ref[i]);
                    finiteScale.push_back(scale[i]);
                }
            }
            expectClose(got, finiteRef, finiteScale, half, std::string("scan with ") + poison.what);
        });
    }
}

// The half variants read the products' outputs (xz, xdbl, the layer norm's
// pre) as the nearest halves: unrounded values give exactly what their
// rounded values give.
// pre is a sum made after the products, so the half layer norm rounds it.
TEST(KernelsTest, HalfLayerNormRoundsItsInput) {
    const std::int64_t rows = 37;
    const auto pre = randomValues(static_cast<std::size_t>(rows * columns), -2.0f, 3.0f, 63);
    const auto res = halfValues(randomValues(static_cast<std::size_t>(rows * columns), -1.0f, 1.0f, 64));
    const auto w = randomValues(columns, 0.5f, 1.5f, 65), b = randomValues(columns, -0.2f, 0.2f, 66);
    forEachSimdPath([&] {
        std::vector<float> fromRaw(pre.size()), fromRounded(pre.size());
        K::layerNormResidual().half(pre.data(), res.data(), w.data(), b.data(), 1e-5f, rows, fromRaw.data());
        const auto rounded = halfValues(pre);
        K::layerNormResidual().half(rounded.data(), res.data(), w.data(), b.data(), 1e-5f, rows, fromRounded.data());
        EXPECT_EQ(fromRaw, fromRounded) << "layer norm";
    });
}

// ---------------------------------------------------------------------------
// Row kernels

// Sums and squares per block, with and without rounding the values to half
// in place first or storing them as halves; the squares may be left out.
TEST(KernelsTest, ColumnMomentsSumEachBlock) {
    struct Case {
        std::int64_t rows, rowsPerBlock, stride;
    };
    // The last block sums the rows that remain.
    const Case cases[] = {{1, 1024, 64},    {1023, 1024, 64}, {1024, 1024, 64},
                          {1025, 1024, 64}, {3000, 1024, 80}, {250, 100, 72}};
    const auto center = randomValues(columns, -0.5f, 0.5f, 61);
    for (const auto& c : cases)
        for (const bool round : {false, true}) {
            const auto x = randomValues(static_cast<std::size_t>(c.rows * c.stride), -2.0f, 3.0f, 60);
            const std::int64_t blocks = (c.rows + c.rowsPerBlock - 1) / c.rowsPerBlock;
            const auto n = static_cast<std::size_t>(blocks * columns);
            std::vector<double> sums(n), squares(n), sumSize(n);
            for (std::int64_t r = 0; r < c.rows; ++r)
                for (std::int64_t col = 0; col < columns; ++col) {
                    const float value = x[r * c.stride + col];
                    const double v = double(round ? toHalf(value) : value) - center[col];
                    const std::size_t i = static_cast<std::size_t>(r / c.rowsPerBlock * columns + col);
                    sums[i] += v;
                    squares[i] += v * v;
                    sumSize[i] += std::fabs(v);
                }
            const std::string name = std::string(round ? "rounded " : "") + "moments of " +
                                     std::to_string(c.rows) + " rows in blocks of " + std::to_string(c.rowsPerBlock);
            forEachSimdPath([&] {
                for (const bool withSquares : {false, true}) {
                    auto values = x;
                    // One spare row after each result must stay untouched.
                    std::vector<float> gotSums(n + columns, -1234.5f), gotSquares(n + columns, -1234.5f);
                    K::columnMoments(values.data(), c.stride, center.data(), c.rows, c.rowsPerBlock, round,
                                     gotSums.data(), withSquares ? gotSquares.data() : nullptr);
                    expectClose({gotSums.begin(), gotSums.begin() + std::ptrdiff_t(n)}, sums, sumSize, false, name);
                    if (withSquares)
                        expectClose({gotSquares.begin(), gotSquares.begin() + std::ptrdiff_t(n)}, squares, squares,
                                    false, name + ", squares");
                    for (std::size_t i = 0; i < columns; ++i)
                        EXPECT_EQ(gotSums[n + i], -1234.5f);
                    // Without squares nothing is written there at all.
                    for (std::size_t i = withSquares ? n : 0; i < gotSquares.size(); ++i)
                        EXPECT_EQ(gotSquares[i], -1234.5f);
                    // Rounded in place: the row's values, and nothing beyond them.
                    for (std::int64_t r = 0; r < c.rows; ++r)
                        for (std::int64_t col = 0; col < c.stride; ++col) {
                            const float before = x[r * c.stride + col];
                            ASSERT_EQ(values[r * c.stride + col], round && col < columns ? toHalf(before) : before)
                                << name << ", row " << r << ", column " << col;
                        }
                }
                if (!round)
                    return;
                // Stored as halves instead: the same sums, x left as it was.
                auto values = x;
                std::vector<tesmo::Half> halves(static_cast<std::size_t>(c.rows * columns));
                std::vector<float> gotSums(n), gotSquares(n);
                K::columnMoments(values.data(), c.stride, center.data(), c.rows, c.rowsPerBlock, true, gotSums.data(),
                                 gotSquares.data(), halves.data());
                expectClose(gotSums, sums, sumSize, false, name + " stored as halves");
                expectClose(gotSquares, squares, squares, false, name + " stored as halves, squares");
                ASSERT_EQ(values, x);
                for (std::int64_t r = 0; r < c.rows; ++r)
                    for (std::int64_t col = 0; col < columns; ++col)
                        ASSERT_EQ(halves[std::size_t(r * columns + col)], tesmo::halfFromFloat(x[r * c.stride + col]))
                            << name << ", row " << r << ", column " << col;
            });
        }
}

TEST(KernelsTest, AffinePReLUMatchesPlainLoop) {
    struct Case {
        std::int64_t rows, inStride, outStride;
        bool inPlace;
    };
    const Case cases[] = {{1, 64, 64, false}, {5, 64, 64, false}, {300, 80, 72, false},
                          {1000, 64, 64, true}, {257, 96, 96, true}};
    const auto scale = randomValues(columns, -1.5f, 1.5f, 70);
    const auto shift = randomValues(columns, -0.5f, 0.5f, 71);
    const auto alpha = randomValues(columns, -0.3f, 0.6f, 72);
    for (const auto& c : cases) {
        const auto x = randomValues(static_cast<std::size_t>(c.rows * c.inStride), -3.0f, 3.0f, 73);
        std::vector<double> ref, size;
        for (std::int64_t r = 0; r < c.rows; ++r)
            for (std::int64_t col = 0; col < columns; ++col) {
                const double product = double(x[r * c.inStride + col]) * scale[col];
                const double v = product + shift[col];
                ref.push_back(v > 0 ? v : v * alpha[col]);
                size.push_back(std::fabs(product) + std::fabs(shift[col]));
            }
        forEachPathAndPrecision([&](bool half) {
            std::vector<float> buffer =
                c.inPlace ? x : std::vector<float>(static_cast<std::size_t>(c.rows * c.outStride));
            K::affinePReLU().variant(half)(c.inPlace ? buffer.data() : x.data(), c.inStride, scale.data(),
                                           shift.data(), alpha.data(), c.rows, buffer.data(), c.outStride);
            std::vector<float> got;
            for (std::int64_t r = 0; r < c.rows; ++r)
                for (std::int64_t col = 0; col < columns; ++col)
                    got.push_back(buffer[r * c.outStride + col]);
            expectClose(got, ref, size, half, "affine-PReLU of " + std::to_string(c.rows) + " rows");
        });
    }
}

// A half map's normalisation read straight from its halves, into floats or
// into halves, must give what the half kernel gives on the same values widened
// first, bit for bit: every kind of half (subnormals, signed zeros,
// infinities, the largest), rows further apart than their width, and enough
// rows to spread over the threads.
TEST(KernelsTest, AffinePReLUFromHalvesEqualsTheHalfKernelOnWidenedValues) {
    const std::int64_t rows = 300, stride = 80;
    const auto scale = randomValues(columns, -1.5f, 1.5f, 74);
    const auto shift = randomValues(columns, -0.5f, 0.5f, 75);
    const auto alpha = randomValues(columns, -0.3f, 0.6f, 76);
    std::vector<tesmo::Half> halves(static_cast<std::size_t>(rows * stride));
    std::uint32_t state = 77;
    for (auto& h : halves) {
        state = state * 1664525u + 1013904223u;
        h.bits = static_cast<std::uint16_t>(state >> 16);
        if ((h.bits & 0x7c00u) == 0x7c00u && (h.bits & 0x03ffu) != 0)
            h.bits &= 0xfc00u;  // no NaN: it need not keep its payload
    }
    const std::uint16_t special[] = {0x0000, 0x8000, 0x0001, 0x83ff, 0x7bff, 0xfbff, 0x7c00, 0xfc00};
    for (std::size_t i = 0; i < std::size(special); ++i)
        halves[i * 3].bits = special[i];
    std::vector<float> widened(halves.size());
    tesmo::toFloat(halves, widened);
    forEachSimdPath([&] {
        std::vector<float> expected(static_cast<std::size_t>(rows * columns)), got(expected.size(), -1.0f);
        K::affinePReLU().half(widened.data(), stride, scale.data(), shift.data(), alpha.data(), rows,
                              expected.data(), columns);
        K::affinePReLUFromHalves(halves.data(), stride, scale.data(), shift.data(), alpha.data(), rows, got.data(),
                                 columns);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i]))
                << "value " << i;
        // Stored as halves, with gaps between the rows that stay untouched.
        const std::int64_t outStride = 72;
        std::vector<tesmo::Half> stored(static_cast<std::size_t>(rows * outStride), tesmo::Half{0x5555});
        K::affinePReLUHalves(halves.data(), stride, scale.data(), shift.data(), alpha.data(), rows, stored.data(),
                             outStride);
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < outStride; ++c) {
                const tesmo::Half h = stored[std::size_t(r * outStride + c)];
                const std::uint16_t want =
                    c < columns ? tesmo::halfFromFloat(expected[std::size_t(r * columns + c)]).bits : 0x5555;
                ASSERT_EQ(h.bits, want) << "row " << r << ", column " << c;
            }
    });
}

TEST(KernelsTest, LayerNormResidualMatchesPlainLoop) {
    const auto w = randomValues(columns, 0.5f, 1.5f, 80);
    const auto b = randomValues(columns, -0.2f, 0.2f, 81);
    const float eps = 1e-5f;
    for (const std::int64_t rows : {1, 7, 300}) {
        const auto pre = halfValues(randomValues(static_cast<std::size_t>(rows * columns), -2.0f, 3.0f, 82));
        const auto res = randomValues(static_cast<std::size_t>(rows * columns), -1.0f, 1.0f, 83);
        std::vector<double> ref, size;
        for (std::int64_t r = 0; r < rows; ++r) {
            double mean = 0, var = 0;
            for (std::int64_t c = 0; c < columns; ++c)
                mean += pre[r * columns + c];
            mean /= columns;
            for (std::int64_t c = 0; c < columns; ++c)
                var += (pre[r * columns + c] - mean) * (pre[r * columns + c] - mean);
            const double inv = 1.0 / std::sqrt(var / columns + eps);
            for (std::int64_t c = 0; c < columns; ++c) {
                const double normed = (pre[r * columns + c] - mean) * inv * w[c];
                ref.push_back(normed + b[c] + res[r * columns + c]);
                size.push_back(std::fabs(normed) + std::fabs(b[c]) + std::fabs(res[r * columns + c]));
            }
        }
        forEachPathAndPrecision([&](bool half) {
            for (const int alias : {0, 1, 2}) {  // separate output, output over pre, output over res
                auto preCopy = pre, resCopy = res;
                std::vector<float> separate(pre.size());
                float* out = alias == 0 ? separate.data() : alias == 1 ? preCopy.data() : resCopy.data();
                K::layerNormResidual().variant(half)(preCopy.data(), resCopy.data(), w.data(), b.data(), eps, rows,
                                                     out);
                const std::vector<float> got(out, out + rows * columns);
                expectClose(got, ref, size, half,
                            "layer norm of " + std::to_string(rows) + " rows, aliasing " + std::to_string(alias));
            }
        });
    }
}

// Stored as halves, rows apart and backwards as a backward pass writes a
// map's rows, the half layer norm keeps exactly what its float output holds,
// nothing between the rows changes, and widening reads them back. Its pre
// comes rounded from the last product, as in the network.
TEST(KernelsTest, LayerNormToHalvesStoresTheHalfKernelsValues) {
    const std::int64_t rows = 300, stride = 80;
    const auto w = randomValues(columns, 0.5f, 1.5f, 84), b = randomValues(columns, -0.2f, 0.2f, 85);
    const auto pre = halfValues(randomValues(static_cast<std::size_t>(rows * columns), -2.0f, 3.0f, 86));
    const auto res = halfValues(randomValues(static_cast<std::size_t>(rows * columns), -1.0f, 1.0f, 87));
    forEachSimdPath([&] {
        std::vector<float> expected(pre.size());
        K::layerNormResidual().half(pre.data(), res.data(), w.data(), b.data(), 1e-5f, rows, expected.data());
        std::vector<tesmo::Half> halves(static_cast<std::size_t>(rows * stride), tesmo::Half{0x7e00});
        tesmo::Half* last = halves.data() + (rows - 1) * stride;
        K::layerNormResidualToHalves(pre.data(), res.data(), w.data(), b.data(), 1e-5f, rows, last, -stride);
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < stride; ++c) {
                const tesmo::Half h = last[-r * stride + c];
                if (c >= columns)
                    ASSERT_EQ(h.bits, 0x7e00) << "row " << r << ", gap " << c;
                else
                    ASSERT_EQ(tesmo::floatFromHalf(h), expected[r * columns + c]) << "row " << r << ", column " << c;
            }
        // Read back the same way, the rows widen to exactly those values.
        std::vector<float> widened(expected.size(), -1.0f);
        K::widenHalves(last, -stride, rows, widened.data());
        EXPECT_EQ(widened, expected);
    });
}

// A row of 64 equal values has no deviations: the output is exactly b + res.
TEST(KernelsTest, LayerNormOfConstantRowIsBiasPlusResidual) {
    const auto w = randomValues(columns, 0.5f, 1.5f, 90);
    const auto b = randomValues(columns, -0.2f, 0.2f, 91);
    const float values[] = {0.0f, 0.1f, -3.7f, 1e4f, 7e-6f};
    const auto rows = static_cast<std::int64_t>(std::size(values));
    std::vector<float> pre;
    const auto res = randomValues(static_cast<std::size_t>(rows * columns), -1.0f, 1.0f, 92);
    for (const float v : values)
        pre.insert(pre.end(), columns, v);
    forEachPathAndPrecision([&](bool half) {
        std::vector<float> out(pre.size());
        K::layerNormResidual().variant(half)(pre.data(), res.data(), w.data(), b.data(), 1e-5f, rows, out.data());
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < columns; ++c) {
                const float expected = b[c] + res[r * columns + c];
                EXPECT_EQ(out[r * columns + c], half ? toHalf(expected) : expected)
                    << "row of " << values[r] << ", column " << c;
            }
    });
}

// ---------------------------------------------------------------------------
// The vectorised exponential behind the kernels.

TEST(KernelsTest, ExponentialsAreAccurateAndKeepNonFiniteValues) {
    std::vector<float> x;
    for (int i = -4000; i <= 4000; ++i)
        x.push_back(i * 0.005f);  // [-20, 20]
    const std::size_t accurate = x.size();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const float v : {-87.0f, 88.0f, -100.0f, -1e4f, -inf, 89.0f, 1e4f, inf, nan})
        x.push_back(v);
    forEachSimdPath([&] {
    auto e = x;
    K::exponentials(e.data(), static_cast<std::int64_t>(e.size()));
    for (std::size_t i = 0; i < accurate; ++i) {
        const double ref = std::exp(double(x[i]));
        EXPECT_LE(std::fabs(e[i] - ref), 1.5e-6 * ref) << "e^" << x[i];
    }
    const std::size_t s = accurate;
    EXPECT_NEAR(e[s + 0], std::exp(-87.0), 1e-5 * std::exp(-87.0));
    EXPECT_NEAR(e[s + 1], std::exp(88.0), 1e-5 * std::exp(88.0));
    // e^-100 (3.7e-44) is subnormal: 0 where the exponent is added as an
    // integer, near its value where the hardware scales.
    EXPECT_GE(e[s + 2], 0.0f);
    EXPECT_LE(e[s + 2], 1e-43f);
    EXPECT_EQ(e[s + 3], 0.0f);
    EXPECT_EQ(e[s + 4], 0.0f);
    EXPECT_EQ(e[s + 5], inf);
    EXPECT_EQ(e[s + 6], inf);
    EXPECT_EQ(e[s + 7], inf);
    EXPECT_TRUE(std::isnan(e[s + 8]));
    });
}

} // namespace
