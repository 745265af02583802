#pragma once

#include "Array.hpp"
#include "Dnnl.hpp"
#include "FeatureMap.hpp"
#include "Kernels.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tesmo::net {

// One bidirectional Mamba pass over rows [P, 64]: input projection, causal
// convolution with SiLU, step projection, selective scan, fused output
// projection and layer norm with the residual.
class MambaLayer {
public:
    using Lookup = std::function<const Array&(const std::string&)>;

    // Reads the prepared weights under `prefix` (for example "blocks.3.time").
    MambaLayer(const Lookup& weight, const std::string& prefix, bool half);

    // Runs the pass over K sequences of L rows each, sequence n being rows
    // n * nStride + j * seqStride; rows are replaced by the result. Sequences
    // are worked in groups of about `groupRows` rows.
    void operator()(float* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                    std::int64_t nStride, std::int64_t groupRows, Scratch& scratch) const;

private:
    bool half_;
    Dnnl::MatMul inProj_, xProjForward_, xProjBackward_, resW_, outW_;
    Array outB_;
    const float *convW_, *convB_, *dtW_, *dtB_, *A_, *D_, *normW_, *normB_;
    float yScale_, lnEps_;

    // Dense rows of one group of sequences, laid out as `params` says.
    void runGroup(float* rows, const Kernels::MambaParams& params, Scratch& scratch, StageClock& clock) const;
};

} // namespace tesmo::net
