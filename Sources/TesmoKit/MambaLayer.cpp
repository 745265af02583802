/*
 * Runs a bidirectional selective-scan pass in place over many strided sequences of 64-wide rows.
 * The constructor splits the prepared weights between the two directions; the call operators check
 * the row type and enter run, which gives each thread its own slice of one scratch buffer and
 * deals out sequences. For each one, runSequence finishes the forward direction over its whole
 * length, keeping only that direction's projected share. The backward direction then adds its own
 * share, the bias and the residual projection, and overwrites the rows. The directions cannot be
 * swapped or interleaved as they stand, because the forward one must read each row before it is
 * replaced.
 */
#include "MambaLayer.hpp"

#include "ArrayOps.hpp"
#include "Cancellation.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tesmo::net {

namespace {

constexpr std::int64_t width = 64, inner = 256, projected = 36;

Array widened(const Array& a) { return astype(a, DType::float32); }

// Counts in units of 16 floats, which are 64 bytes: 100 becomes 112, and 112 stays as it is.
std::int64_t roundedUp(std::int64_t floats) { return (floats + 15) / 16 * 16; }  // whole cache lines

} // namespace

// The norm, convolution and scan weights are kept as raw pointers into the arrays the lookup
// returns, so those arrays must outlive the layer.
MambaLayer::MambaLayer(const Lookup& weight, const std::string& prefix, bool half)
    : half_(half),
      resW_(widened(weight(prefix + ".res_w")).data<float>(), width, width, width),
      outB_(widened(weight(prefix + ".out_b"))),
      normW_(weight(prefix + ".norm.weight").data<float>()),
      normB_(weight(prefix + ".norm.bias").data<float>()),
      lnEps_(weight("ln_eps").at(0)) {
    // The prepared in_proj holds the forward inputs, the backward inputs, the
    // forward gates and the backward gates; each direction takes its own two.
    const Array inProj = widened(weight(prefix + ".in_proj"));
    const Array xProj = widened(weight(prefix + ".x_proj"));
    // Its rows cover both directions' channels: the backward direction's part begins 256 rows, or
    // 16384 floats, in.
    const Array outW = widened(weight(prefix + ".out_w"));
    const float yScale = weight("y_scale").at(0);
    for (std::int64_t d = 0; d < 2; ++d) {
        // For d = 1 these are columns 256 to 511 and 768 to 1023. Joined side by side, they let
        // one product yield a row of 512 whose gates start at offset 256.
        const Array parts[] = {slice(inProj, 1, d * inner, (d + 1) * inner),
                               slice(inProj, 1, (2 + d) * inner, (3 + d) * inner)};
        const Array joined = concatenate(parts, 1);
        const Array x = slice(xProj, 0, d, d + 1);
        directions_.push_back(
            {Kernels::PackedMatrix(joined.data<float>(), 2 * inner, width, 2 * inner),
             Kernels::PackedMatrix(x.data<float>(), projected, inner, projected),
             Kernels::PackedMatrix(outW.data<float>() + d * inner * width, width, inner, width),
             weight(prefix + ".conv_w").data<float>() + d * 4 * inner,
             weight(prefix + ".conv_b").data<float>() + d * inner,
             {weight(prefix + ".dt_w").data<float>() + d * inner * 4, weight(prefix + ".dt_b").data<float>() + d * inner,
              weight(prefix + ".A").data<float>() + d * inner * 16, weight(prefix + ".D").data<float>() + d * inner,
              yScale}});
    }
}

// One thread's buffers: a chunk's rows at every stage, small enough to stay
// in the core's cache, plus the forward direction's share of each position's
// output projection, kept until the backward direction reaches the position.
class MambaLayer::Work {
public:
    // Must add up the same buffers, each rounded the same way, as the constructor takes. A chunk
    // of 32 and a length of 100 need 54400 floats, 6400 of them for the forward shares, the only
    // part that grows with the sequence length.
    static std::int64_t floats(std::int64_t chunk, std::int64_t length) {
        return roundedUp(chunk * width) * 2 + roundedUp(chunk * 2 * inner) + roundedUp(chunk * inner) * 2 +
               roundedUp(chunk * projected) + roundedUp(3 * inner) + roundedUp(Kernels::scanStateFloats) +
               roundedUp(length * width);
    }

    // Carves the borrowed buffer into consecutive pieces and owns none of it; the buffer must hold
    // at least floats(chunk, length) floats. Without a spent array, the clock is not read.
    Work(float* buffer, std::int64_t chunk, std::int64_t length, std::array<double, StageTimes::count>* spent)
        : chunk(chunk), spent_(spent) {
        const auto take = [&](std::int64_t count) {
            float* p = buffer;
            buffer += roundedUp(count);
            return p;
        };
        x = take(chunk * width);
        pre = take(chunk * width);
        xz = take(chunk * 2 * inner);
        u = take(chunk * inner);
        y = take(chunk * inner);
        xdbl = take(chunk * projected);
        history = take(3 * inner);
        state = take(Kernels::scanStateFloats);
        forward = take(length * width);
        if (spent_)
            last_ = std::chrono::steady_clock::now();
    }

    // Adds the time since the last call to `stage`, when timing.
    void lap(StageTimes::Stage stage) {
        if (!spent_)
            return;
        const auto now = std::chrono::steady_clock::now();
        (*spent_)[stage] += std::chrono::duration<double>(now - last_).count();
        // Restarting from the same reading leaves no gap between laps, so each call charges its
        // stage with everything since the previous one.
        last_ = now;
    }

    const std::int64_t chunk;
    float *x, *pre, *xz, *u, *y, *xdbl, *history, *state, *forward;

private:
    std::array<double, StageTimes::count>* spent_;
    std::chrono::steady_clock::time_point last_;
};

void MambaLayer::operator()(float* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                            std::int64_t nStride, std::int64_t chunkRows, Scratch& scratch) const {
    // The row type picks the kernels while half_ picks the rounding of some products, so the two
    // must agree before any row is touched.
    if (half_)
        throw std::logic_error("the half Mamba layer takes rows of halves");
    run(rows, length, count, seqStride, nStride, chunkRows, scratch);
}

void MambaLayer::operator()(Half* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                            std::int64_t nStride, std::int64_t chunkRows, Scratch& scratch) const {
    if (!half_)
        throw std::logic_error("the single-precision Mamba layer takes rows of floats");
    run(rows, length, count, seqStride, nStride, chunkRows, scratch);
}

template <class Row>
void MambaLayer::run(Row* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                     std::int64_t nStride, std::int64_t chunkRows, Scratch& scratch) const {
    // Checked before any row changes, so a stop seen here leaves the input intact.
    throwIfCancelled(scratch.stop());
    // A request of 0 becomes 1, and 500 for a length of 100 becomes 100. The length must be at
    // least 1, or the clamp's bounds would cross.
    const std::int64_t chunk = std::clamp<std::int64_t>(chunkRows, 1, length);
    const int threads = omp_get_max_threads();
    const std::int64_t perThread = Work::floats(chunk, length);
    float* buffers = scratch.get(Scratch::mambaWork, perThread * threads);
    // The stages run inside one parallel loop; its time is shared out by what
    // the threads measured of each.
    std::vector<std::array<double, StageTimes::count>> spent(scratch.times ? std::size_t(threads) : 0);
    // Its scan slot merely holds the time of the whole loop until that is shared out among the
    // real stages.
    StageTimes loop;
    std::exception_ptr failure;
    {
        StageClock clock(scratch.times ? &loop : nullptr, StageTimes::scan);
#pragma omp parallel num_threads(threads)
        {
            const int t = omp_get_thread_num();
            Work work(buffers + t * perThread, chunk, length, spent.empty() ? nullptr : &spent[std::size_t(t)]);
            // Sequences take a few milliseconds each; dynamic scheduling evens
            // out threads that lose their core for a while on a shared machine.
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t n = 0; n < count; ++n) {
                // An exception must not leave an OpenMP loop body, so the first one caught is kept
                // and the remaining sequences still run. After a failure, some rows may already be
                // replaced.
                try {
                    // Strides arrive in rows and are turned into elements here, 64 to a row.
                    runSequence(rows + n * nStride * width, length, seqStride * width, work);
                } catch (...) {
#pragma omp critical(tesmo_mamba_failure)
                    if (!failure)
                        failure = std::current_exception();
                }
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (scratch.times) {
        std::array<double, StageTimes::count> total{};
        for (const auto& s : spent)
            for (std::size_t i = 0; i < total.size(); ++i)
                total[i] += s[i];
        scratch.times->share(loop.wall[StageTimes::scan], loop.cpu[StageTimes::scan], total);
    }
}

template <class Row>
void MambaLayer::runSequence(Row* x, std::int64_t length, std::int64_t stride, Work& work) const {
    const float* bias = outB_.data<float>();
    for (std::size_t d = 0; d < 2; ++d) {
        const Direction& dir = directions_[d];
        // Each direction starts with no past: the history is cleared here, and the scan resets its
        // state on the chunk where i0 is 0. Both then carry over from chunk to chunk, so chunks
        // must run in order.
        std::fill(work.history, work.history + 3 * inner, 0.0f);
        for (std::int64_t i0 = 0; i0 < length; i0 += work.chunk) {
            // With a length of 10 and chunks of 4, the backward chunks cover positions 9 to 6, 5
            // to 2, then 1 and 0, the last having just 2 rows.
            const std::int64_t rows = std::min(work.chunk, length - i0);
            // The chunk's positions in the direction's order.
            const auto position = [&](std::int64_t j) { return d == 0 ? i0 + j : length - 1 - i0 - j; };
            if constexpr (std::is_same_v<Row, Half>) {
                Kernels::widenHalves(x + position(0) * stride, d == 0 ? stride : -stride, rows, work.x);
            } else {
                for (std::int64_t j = 0; j < rows; ++j)
                    std::memcpy(work.x + j * width, x + position(j) * stride, width * sizeof(float));
            }
            work.lap(StageTimes::gather);

            // The half network keeps xz as halves: one conversion per value
            // instead of a round trip, and half the bytes.
            Half* xzHalves = reinterpret_cast<Half*>(work.xz);
            // The buffer is sized for floats, so the same number of halves fits in it.
            if constexpr (std::is_same_v<Row, Half>)
                Kernels::productToHalves(work.x, width, dir.inProj, xzHalves, 2 * inner, rows);
            else
                Kernels::product(work.x, width, dir.inProj, work.xz, 2 * inner, rows);
            work.lap(StageTimes::projections);
            if constexpr (std::is_same_v<Row, Half>)
                Kernels::convSiLUFromHalves(xzHalves, 2 * inner, rows, dir.convW, dir.convB, work.history, work.u);
            else
                Kernels::convSiLU().single(work.xz, 2 * inner, rows, dir.convW, dir.convB, work.history, work.u);
            work.lap(StageTimes::convSiLU);
            Kernels::product(work.u, inner, dir.xProj, work.xdbl, projected, rows, false, half_);
            work.lap(StageTimes::projections);
            // The gates are the second 256 values of each 512-wide row, hence the offset with the
            // full row stride.
            if constexpr (std::is_same_v<Row, Half>)
                Kernels::selectiveScanFromHalves(xzHalves + inner, 2 * inner, work.u, work.xdbl, rows, dir.scan,
                                                 i0 == 0, work.state, work.y);
            else
                Kernels::selectiveScan().single(work.xz + inner, 2 * inner, work.u, work.xdbl, rows, dir.scan, i0 == 0,
                                                work.state, work.y);
            work.lap(StageTimes::scan);

            if (d == 0) {
                // Forward positions are in order: its share goes straight in.
                Kernels::product(work.y, inner, dir.outProj, work.forward + i0 * width, width, rows);
                work.lap(StageTimes::projections);
                continue;
            }
            // pre starts as the forward share and the bias, and the products
            // add the rest; the last one rounds the sum in the half network.
            for (std::int64_t j = 0; j < rows; ++j) {
                float* pre = work.pre + j * width;
                // Forward shares are stored by true position while pre follows the backward order;
                // in a sequence of 10, row 0 of the first chunk takes share 9.
                const float* forward = work.forward + position(j) * width;
                for (std::int64_t c = 0; c < width; ++c)
                    pre[c] = forward[c] + bias[c];
            }
            // Adds the residual projection of the untouched inputs in work.x. It must come before
            // the output projection, whose rounding has to apply to the finished sum.
            Kernels::product(work.x, width, resW_, work.pre, width, rows, true);
            Kernels::product(work.y, inner, dir.outProj, work.pre, width, rows, true, half_);
            work.lap(StageTimes::projections);
            // Writing back now is possible because the forward direction is done and later
            // backward chunks read only lower positions.
            if constexpr (std::is_same_v<Row, Half>) {
                // Backward positions run down the sequence.
                Kernels::layerNormResidualToHalves(work.pre, work.x, normW_, normB_, lnEps_, rows,
                                                   x + position(0) * stride, -stride);
                work.lap(StageTimes::layerNorm);
            } else {
                // The result may overwrite work.x, its own residual input, since the kernel allows
                // that and the chunk needs the inputs no more.
                Kernels::layerNormResidual().single(work.pre, work.x, normW_, normB_, lnEps_, rows, work.x);
                work.lap(StageTimes::layerNorm);
                for (std::int64_t j = 0; j < rows; ++j)
                    std::memcpy(x + position(j) * stride, work.x + j * width, width * sizeof(float));
                work.lap(StageTimes::gather);
            }
        }
    }
}

} // namespace tesmo::net
