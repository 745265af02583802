// Times of the hand-written kernels at the network's shapes for 10 s of 48 kHz
// audio (501 frames x 481 bins after the encoder), both precisions.
//   tesmo-kernels-bench [FRAMES BINS]
// The scan is given in ns per state update (rows x 512 channels x 16 states),
// the other kernels in ms per call. Each pass is timed on the whole map and on
// one group of about 16K rows, the size the network's Mamba layers work in.
// Timing drifts between runs on shared machines: compare figures of one run.
#include "Kernels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace K = tesmo::Kernels;

namespace {

std::vector<float> uniform(std::size_t count, float lo, float hi, std::uint32_t seed) {
    std::vector<float> v(count);
    const float step = (hi - lo) / 16777216.0f;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u ^ seed * 40503u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        v[i] = lo + step * static_cast<float>(x >> 8);
    }
    return v;
}

// Best of several runs after a warm-up one (which also faults the output in).
template <class F> double bestSeconds(F&& f) {
    f();
    double best = 1e30, total = 0;
    for (int reps = 0; reps < 5 || (total < 1.0 && reps < 20); ++reps) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, t);
        total += t;
    }
    return best;
}

constexpr std::int64_t groupRows = 16 * 1024;

} // namespace

int main(int argc, char** argv) {
    const std::int32_t frames = argc == 3 ? std::atoi(argv[1]) : 501;
    const std::int32_t bins = argc == 3 ? std::atoi(argv[2]) : 481;
    if (argc == 2 || argc > 3 || frames <= 0 || bins <= 0) {
        std::fprintf(stderr, "usage: %s [FRAMES BINS]\n", argv[0]);
        return 2;
    }
    const std::int64_t P = std::int64_t{frames} * bins;
    const auto sz = [](std::int64_t n) { return static_cast<std::size_t>(n); };
    std::printf("rows %lld (%d frames x %d bins), %s kernels\n", static_cast<long long>(P), frames, bins,
                K::simdPathName(K::simdPath()).data());

    // Values in the ranges a trained network sees: step sizes of about
    // 0.002-0.1 after the softplus, A = -(1 ... 16).
    const auto xz = uniform(sz(P * 1024), -2.0f, 2.0f, 1);
    const auto xdbl = uniform(sz(2 * P * 36), -1.0f, 1.0f, 2);
    const auto convW = uniform(2 * 4 * 256, -0.5f, 0.5f, 3);
    const auto convB = uniform(2 * 256, -0.1f, 0.1f, 4);
    const auto dtW = uniform(2 * 256 * 4, -0.2f, 0.2f, 5);
    const auto dtB = uniform(2 * 256, -6.0f, -2.5f, 6);
    const auto D = uniform(2 * 256, 0.5f, 1.5f, 7);
    std::vector<float> A(2 * 256 * 16);
    for (std::size_t i = 0; i < A.size(); ++i)
        A[i] = -static_cast<float>(i % 16 + 1);
    std::vector<float> u(sz(2 * P * 256)), out(sz(P * 512));
    const auto rows = uniform(sz(P * 64), -1.0f, 1.0f, 8);
    const auto res = uniform(sz(P * 64), -1.0f, 1.0f, 9);
    const auto scale = uniform(64, 0.5f, 1.5f, 10), shift = uniform(64, -0.1f, 0.1f, 11);
    const auto alpha = uniform(64, 0.1f, 0.3f, 12);
    std::vector<float> rowsOut(sz(P * 64)), partial(sz((P + 1023) / 1024 * 64));

    struct Layout {
        const char* name;
        K::MambaParams params;
    };
    const std::int32_t timeGroup = std::clamp<std::int32_t>(groupRows / frames, 1, bins);
    const std::int32_t freqGroup = std::clamp<std::int32_t>(groupRows / bins, 1, frames);
    const Layout layouts[] = {
        {"time pass", {frames, bins, bins, 1, static_cast<std::int32_t>(P)}},
        {"frequency pass", {bins, frames, 1, bins, static_cast<std::int32_t>(P)}},
        {"time pass, one group", {frames, timeGroup, timeGroup, 1, frames * timeGroup}},
        {"frequency pass, one group", {bins, freqGroup, 1, bins, bins * freqGroup}},
    };
    for (const auto& layout : layouts) {
        const auto& m = layout.params;
        std::printf("\n%s: L %d, K %d, seqStride %d, nStride %d, rows %d\n", layout.name, m.length, m.count,
                    m.seqStride, m.nStride, m.rows);
        const double updates = double(m.rows) * 512 * 16;
        for (const bool half : {false, true}) {
            const double conv = bestSeconds(
                [&] { K::convSiLU().variant(half)(xz.data(), convW.data(), convB.data(), m, u.data()); });
            const double scan = bestSeconds([&] {
                K::selectiveScan().variant(half)(xz.data(), u.data(), xdbl.data(), dtW.data(), dtB.data(), A.data(),
                                                 D.data(), m, 0.5f, out.data());
            });
            std::printf("  %s  conv-SiLU %7.2f ms   scan %7.2f ms = %.4f ns/update\n", half ? "half  " : "single",
                        conv * 1e3, scan * 1e3, scan * 1e9 / updates);
        }
    }

    // The scan on each SIMD path, on one group.
    {
        const auto& m = layouts[2].params;
        const K::SimdPath widest = K::simdPath();
        std::printf("\nscan per SIMD path (%s, single):", layouts[2].name);
        for (const K::SimdPath path : K::supportedSimdPaths()) {
            K::setSimdPath(path);
            const double scan = bestSeconds([&] {
                K::selectiveScan().single(xz.data(), u.data(), xdbl.data(), dtW.data(), dtB.data(), A.data(), D.data(),
                                          m, 0.5f, out.data());
            });
            std::printf("  %s %.4f ns/update", K::simdPathName(path).data(), scan * 1e9 / (double(m.rows) * 512 * 16));
        }
        std::printf("\n");
        K::setSimdPath(widest);
    }

    std::printf("\nrow kernels on [%lld, 64]\n", static_cast<long long>(P));
    for (const bool half : {false, true}) {
        const double affine = bestSeconds([&] {
            K::affinePReLU().variant(half)(rows.data(), 64, scale.data(), shift.data(), alpha.data(), P,
                                           rowsOut.data(), 64);
        });
        const double norm = bestSeconds([&] {
            K::layerNormResidual().variant(half)(rows.data(), res.data(), scale.data(), shift.data(), 1e-5f, P,
                                                 rowsOut.data());
        });
        std::printf("  %s  affine-PReLU %6.2f ms   layer norm %6.2f ms\n", half ? "half  " : "single", affine * 1e3,
                    norm * 1e3);
    }
    for (const bool square : {false, true}) {
        const double moments = bestSeconds(
            [&] { K::columnMoments(rows.data(), 64, shift.data(), P, 1024, square, partial.data()); });
        std::printf("  column moments (%s) %6.2f ms\n", square ? "squares   " : "deviations", moments * 1e3);
    }

    // The exponential's own rate, on values that stay in the cache.
    std::vector<float> e = uniform(std::size_t{1} << 20, -20.0f, 0.0f, 13);
    const int repeats = 16;
    const double expTime = bestSeconds([&] {
        for (int i = 0; i < repeats; ++i)
            K::exponentials(e.data(), std::int64_t(e.size()));
    });
    const double exps = double(e.size()) * repeats;
    std::printf("  exponentials %.4f ns each (%.1f G/s on all threads)\n", expTime * 1e9 / exps, exps / expTime * 1e-9);
    return 0;
}
