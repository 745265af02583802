// Times of the hand-written kernels at the network's shapes for 10 s of 48 kHz
// audio (501 frames x 481 bins after the encoder), both precisions.
//   tesmo-kernels-bench [FRAMES BINS]
// The scan is given in ns per state update (rows x 512 channels x 16 states),
// the Mamba projections in GFLOP/s on all threads, the other kernels in ms
// per call. The Mamba kernels run as the network's
// passes run them: every thread works whole sequences of its own, a chunk of
// positions at a time, on rows that stay in its cache.
// Timing drifts between runs on shared machines: compare figures of one run.
#include "Kernels.hpp"
#include "PackedProduct.hpp"

#include <omp.h>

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

constexpr std::int64_t chunk = 64;  // positions per chunk, as the network takes them

// The Mamba passes' products as they make them: every thread its own, on
// chunks of 64 rows that stay in its cache. GFLOP/s on all threads.
double chunkProductRate(std::int64_t k, std::int64_t n, bool accumulate, bool half) {
    constexpr int chunks = 2000;
    const std::vector<float> b = uniform(std::size_t(k * n), -1.0f, 1.0f, 21);
    const K::PackedMatrix packed(b.data(), n, k, n);
    const int threads = omp_get_max_threads();
    std::vector<std::vector<float>> a, c;
    for (int t = 0; t < threads; ++t) {
        a.push_back(uniform(std::size_t(chunk * k), -1.0f, 1.0f, 22 + std::uint32_t(t)));
        c.emplace_back(std::size_t(chunk * n));
    }
    const double seconds = bestSeconds([&] {
#pragma omp parallel
        {
            const auto me = std::size_t(omp_get_thread_num());
            for (int i = 0; i < chunks; ++i)
                K::product(a[me].data(), k, packed, c[me].data(), n, chunk, accumulate, half);
        }
    });
    return 2.0 * double(chunk * k * n) * chunks * threads / seconds * 1e-9;
}

// One thread's chunk of rows at every stage.
struct ChunkRows {
    std::vector<float> xz, u, xdbl, out, history, state;
    explicit ChunkRows(std::uint32_t seed)
        : xz(uniform(chunk * 512, -2.0f, 2.0f, seed)), u(uniform(chunk * 256, -1.0f, 1.0f, seed + 1)),
          xdbl(uniform(chunk * 36, -1.0f, 1.0f, seed + 2)), out(chunk * 256), history(3 * 256),
          state(K::scanStateFloats) {}
};

// Runs `step(rows, direction, first chunk?, thread's rows)` over every chunk of
// `count` sequences of `length` positions, both directions, on all threads.
template <class F> void eachChunk(std::vector<ChunkRows>& rows, std::int64_t length, std::int64_t count, F&& step) {
#pragma omp parallel
    {
        ChunkRows& mine = rows[std::size_t(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t item = 0; item < 2 * count; ++item)
            for (std::int64_t i0 = 0; i0 < length; i0 += chunk)
                step(std::min(chunk, length - i0), item % 2, i0 == 0, mine);
    }
}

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
    const auto convW = uniform(2 * 4 * 256, -0.5f, 0.5f, 3);
    const auto convB = uniform(2 * 256, -0.1f, 0.1f, 4);
    const auto dtW = uniform(2 * 256 * 4, -0.2f, 0.2f, 5);
    const auto dtB = uniform(2 * 256, -6.0f, -2.5f, 6);
    const auto D = uniform(2 * 256, 0.5f, 1.5f, 7);
    std::vector<float> A(2 * 256 * 16);
    for (std::size_t i = 0; i < A.size(); ++i)
        A[i] = -static_cast<float>(i % 16 + 1);
    const auto weights = [&](std::int64_t dir) {
        return K::ScanWeights{dtW.data() + dir * 1024, dtB.data() + dir * 256, A.data() + dir * 4096,
                              D.data() + dir * 256, 0.5f};
    };
    const auto rows = uniform(sz(P * 64), -1.0f, 1.0f, 8);
    const auto res = uniform(sz(P * 64), -1.0f, 1.0f, 9);
    const auto scale = uniform(64, 0.5f, 1.5f, 10), shift = uniform(64, -0.1f, 0.1f, 11);
    const auto alpha = uniform(64, 0.1f, 0.3f, 12);
    std::vector<float> rowsOut(sz(P * 64)), partial(sz((P + 1023) / 1024 * 64));

    std::vector<ChunkRows> threadRows;
    for (int t = 0; t < omp_get_max_threads(); ++t)
        threadRows.emplace_back(std::uint32_t(100 + 10 * t));
    struct Layout {
        const char* name;
        std::int64_t length, count;
    };
    const Layout layouts[] = {{"time pass", frames, bins}, {"frequency pass", bins, frames}};
    const double updates = double(P) * 512 * 16;  // both directions, 256 channels of 16 states
    const auto convOnce = [&](const Layout& layout, bool half) {
        return bestSeconds([&] {
            eachChunk(threadRows, layout.length, layout.count,
                      [&](std::int64_t n, std::int64_t dir, bool start, ChunkRows& r) {
                          if (start)
                              std::fill(r.history.begin(), r.history.end(), 0.0f);
                          K::convSiLU().variant(half)(r.xz.data(), 512, n, convW.data() + dir * 1024,
                                                      convB.data() + dir * 256, r.history.data(), r.u.data());
                      });
        });
    };
    const auto scanOnce = [&](const Layout& layout, bool half) {
        return bestSeconds([&] {
            eachChunk(threadRows, layout.length, layout.count,
                      [&](std::int64_t n, std::int64_t dir, bool start, ChunkRows& r) {
                          K::selectiveScan().variant(half)(r.xz.data() + 256, 512, r.u.data(), r.xdbl.data(), n,
                                                           weights(dir), start, r.state.data(), r.out.data());
                      });
        });
    };
    for (const auto& layout : layouts) {
        std::printf("\n%s: L %lld, K %lld, chunks of %lld positions\n", layout.name,
                    static_cast<long long>(layout.length), static_cast<long long>(layout.count),
                    static_cast<long long>(chunk));
        for (const bool half : {false, true}) {
            const double conv = convOnce(layout, half);
            const double scan = scanOnce(layout, half);
            std::printf("  %s  conv-SiLU %7.2f ms   scan %7.2f ms = %.4f ns/update\n", half ? "half  " : "single",
                        conv * 1e3, scan * 1e3, scan * 1e9 / updates);
        }
    }

    // Conv-SiLU and the scan on each SIMD path, in both precisions.
    {
        const K::SimdPath widest = K::simdPath();
        std::printf("\nconv-SiLU (ms) and scan (ns/update) per SIMD path (%s)", layouts[0].name);
        for (const bool half : {false, true}) {
            std::printf("\n  %s", half ? "half  " : "single");
            for (const K::SimdPath path : K::supportedSimdPaths()) {
                K::setSimdPath(path);
                const double conv = convOnce(layouts[0], half);
                const double scan = scanOnce(layouts[0], half);
                std::printf("  %s %6.2f %.4f", K::simdPathName(path).data(), conv * 1e3, scan * 1e9 / updates);
            }
        }
        std::printf("\n");
        K::setSimdPath(widest);
    }

    // The Mamba projections per chunk, on each SIMD path.
    {
        const K::SimdPath widest = K::simdPath();
        std::printf("\nMamba projections per chunk of %lld rows, GFLOP/s on all threads\n",
                    static_cast<long long>(chunk));
        const struct {
            const char* name;
            std::int64_t k, n;
            bool accumulate, half;
        } products[] = {{"in_proj", 64, 512, false, false}, {"in_proj h", 64, 512, false, true},
                        {"x_proj", 256, 36, false, false},  {"x_proj h", 256, 36, false, true},
                        {"out_w +c", 256, 64, true, false}, {"res_w", 64, 64, false, false}};
        for (const auto& p : products) {
            std::printf("  %-9s %3lld x %3lld", p.name, static_cast<long long>(p.k), static_cast<long long>(p.n));
            for (const K::SimdPath path : K::supportedSimdPaths()) {
                K::setSimdPath(path);
                const double rate = chunkProductRate(p.k, p.n, p.accumulate, p.half);
                std::printf("  %s %7.1f", K::simdPathName(path).data(), rate);
            }
            std::printf("\n");
        }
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
    std::vector<float> partialSquares(partial.size());
    for (const bool squares : {false, true}) {
        auto values = rows;
        const double moments = bestSeconds([&] {
            K::columnMoments(values.data(), 64, shift.data(), P, 1024, false, partial.data(),
                             squares ? partialSquares.data() : nullptr);
        });
        std::printf("  column moments (%s) %6.2f ms\n", squares ? "sums and squares" : "sums            ",
                    moments * 1e3);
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
