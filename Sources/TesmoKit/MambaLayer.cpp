#include "MambaLayer.hpp"

#include "ArrayOps.hpp"
#include "Cancellation.hpp"
#include "Kernels.hpp"

#include <algorithm>
#include <cstring>

namespace tesmo::net {

namespace {

constexpr std::int64_t width = 64, inner = 256, projected = 36;

Array widened(const Array& a) { return astype(a, DType::float32); }

} // namespace

MambaLayer::MambaLayer(const Lookup& weight, const std::string& prefix, bool half)
    : half_(half),
      inProj_(widened(weight(prefix + ".in_proj"))),
      xProjForward_(widened(slice(weight(prefix + ".x_proj"), 0, 0, 1).reshaped({inner, projected}))),
      xProjBackward_(widened(slice(weight(prefix + ".x_proj"), 0, 1, 2).reshaped({inner, projected}))),
      resW_(widened(weight(prefix + ".res_w"))),
      outW_(widened(weight(prefix + ".out_w"))),
      outB_(widened(weight(prefix + ".out_b"))),
      convW_(weight(prefix + ".conv_w").data<float>()),
      convB_(weight(prefix + ".conv_b").data<float>()),
      dtW_(weight(prefix + ".dt_w").data<float>()),
      dtB_(weight(prefix + ".dt_b").data<float>()),
      A_(weight(prefix + ".A").data<float>()),
      D_(weight(prefix + ".D").data<float>()),
      normW_(weight(prefix + ".norm.weight").data<float>()),
      normB_(weight(prefix + ".norm.bias").data<float>()),
      yScale_(weight("y_scale").at(0)),
      lnEps_(weight("ln_eps").at(0)) {}

void MambaLayer::operator()(float* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                            std::int64_t nStride, std::int64_t groupRows, Scratch& scratch) const {
    const std::int64_t group = std::clamp<std::int64_t>(groupRows / length, 1, count);
    // Sequences that already lie one after another are worked in place;
    // others are gathered so that a group's rows are dense.
    const bool contiguous = seqStride == 1 && nStride == length;
    StageClock clock(scratch.times, StageTimes::gather);
    float* gathered = contiguous ? nullptr : scratch.get(Scratch::mambaRows, group * length * width);
    for (std::int64_t n0 = 0; n0 < count; n0 += group) {
        throwIfCancelled(scratch.stop());
        const std::int64_t nb = std::min(group, count - n0);
        const auto p = static_cast<std::int32_t>(length * nb);
        const auto l = static_cast<std::int32_t>(length), k = static_cast<std::int32_t>(nb);
        if (contiguous) {
            runGroup(rows + n0 * length * width, {l, k, 1, l, p}, scratch, clock);
            continue;
        }
        // Gathered row j * nb + k is element j of sequence n0 + k.
        const auto row = [&](std::int64_t j, std::int64_t k) { return rows + ((n0 + k) * nStride + j * seqStride) * width; };
#pragma omp parallel for schedule(static)
        for (std::int64_t j = 0; j < length; ++j)
            for (std::int64_t k = 0; k < nb; ++k)
                std::memcpy(gathered + (j * nb + k) * width, row(j, k), width * sizeof(float));
        runGroup(gathered, {l, k, k, 1, p}, scratch, clock);
#pragma omp parallel for schedule(static)
        for (std::int64_t j = 0; j < length; ++j)
            for (std::int64_t k = 0; k < nb; ++k)
                std::memcpy(row(j, k), gathered + (j * nb + k) * width, width * sizeof(float));
    }
}

void MambaLayer::runGroup(float* x, const Kernels::MambaParams& params, Scratch& scratch, StageClock& clock) const {
    const std::int64_t p = params.rows;
    float* xz = scratch.get(Scratch::mambaWork, p * (4 * inner + 2 * inner + 2 * projected + 2 * inner + width));
    float* u = xz + p * 4 * inner;
    float* xdbl = u + p * 2 * inner;
    float* y = xdbl + p * 2 * projected;
    float* pre = y + p * 2 * inner;

    // The products' outputs stay unrounded: the half kernels round them as
    // they read them.
    clock.next(StageTimes::projections);
    inProj_(x, p, xz);

    clock.next(StageTimes::convSiLU);
    Kernels::convSiLU().variant(half_)(xz, convW_, convB_, params, u);
    clock.next(StageTimes::projections);
    xProjForward_(u, p, xdbl);
    xProjBackward_(u + p * inner, p, xdbl + p * projected);
    clock.next(StageTimes::scan);
    Kernels::selectiveScan().variant(half_)(xz, u, xdbl, dtW_, dtB_, A_, D_, params, yScale_, y);

    clock.next(StageTimes::projections);
    resW_(x, p, pre, outB_.data<float>());
    outW_(y, p, pre, nullptr, true);
    clock.next(StageTimes::layerNorm);
    Kernels::layerNormResidual().variant(half_)(pre, x, normW_, normB_, lnEps_, p, x);
    clock.next(StageTimes::gather);
}

} // namespace tesmo::net
