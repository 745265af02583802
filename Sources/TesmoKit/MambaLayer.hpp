#pragma once

#include "Array.hpp"
#include "FeatureMap.hpp"
#include "Kernels.hpp"
#include "PackedProduct.hpp"

#include <array>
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
    // n * nStride + j * seqStride; rows are replaced by the result. Each
    // sequence goes through every stage `chunkRows` positions at a time. The
    // half layer's rows are halves, the single one's floats.
    void operator()(float* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                    std::int64_t nStride, std::int64_t chunkRows, Scratch& scratch) const;
    void operator()(Half* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride,
                    std::int64_t nStride, std::int64_t chunkRows, Scratch& scratch) const;

private:
    struct Direction {
        Kernels::PackedMatrix inProj;   // [64, 512]: the direction's inputs, then its gates
        Kernels::PackedMatrix xProj;    // [256, 36]
        Kernels::PackedMatrix outProj;  // [256, 64]: its rows of the shared output projection
        const float *convW, *convB;
        Kernels::ScanWeights scan;
    };

    bool half_;
    std::vector<Direction> directions_;
    Kernels::PackedMatrix resW_;
    Array outB_;
    const float *normW_, *normB_;
    float lnEps_;

    class Work;
    template <class Row>
    void run(Row* rows, std::int64_t length, std::int64_t count, std::int64_t seqStride, std::int64_t nStride,
             std::int64_t chunkRows, Scratch& scratch) const;
    template <class Row> void runSequence(Row* x, std::int64_t length, std::int64_t stride, Work& work) const;
};

} // namespace tesmo::net
