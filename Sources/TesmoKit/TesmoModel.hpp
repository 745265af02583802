#pragma once

#include "Array.hpp"
#include "ComputePrecision.hpp"
#include "StageTimes.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>

namespace tesmo {

namespace net {
class Network;
}

// Called with the fraction of a forward pass that is done.
using ProgressCallback = std::function<void(double)>;

// The RE-USE network: the checkpoint's weights in the engine's layout, prepared
// for one precision.
class TesmoModel {
public:
    static constexpr int numBlocks = 30;

    // Turns a checkpoint's tensors into the engine's layout: channels-last
    // kernels, each Mamba block's directions stacked and its projections fused.
    // Throws TesmoError::missingWeight naming the first tensor it lacks.
    static WeightMap convert(const WeightMap& upstream);

    // Prepares the converted weights for one precision.
    TesmoModel(const WeightMap& converted, ComputePrecision precision);
    ~TesmoModel();
    TesmoModel(const TesmoModel&) = delete;
    TesmoModel& operator=(const TesmoModel&) = delete;

    // Enhances one piece: compressed magnitude and phase [T, F], float32 →
    // (amplitude, phase) of the same shape. Reports 0.1 after the encoder,
    // then after every third block, then 1.0. Throws CancellationError when
    // `stop` is requested, tested before each block. With `times`, adds the
    // time of each stage to it.
    std::pair<Array, Array> operator()(const Array& mag, const Array& pha, const ProgressCallback& progress = {},
                                       const std::stop_token& stop = {}, StageTimes* times = nullptr) const;

    // Gives back the memory that passes keep for the next one; the enhancer
    // calls it once a signal's last piece is done.
    void releaseStorage() const;

    ComputePrecision precision() const { return precision_; }
    // The prepared weights, for inspection.
    const WeightMap& weights() const { return w_; }

private:
    ComputePrecision precision_;
    WeightMap w_;
    float yScale_;
    std::unique_ptr<net::Network> network_;

    // A prepared weight; a name that is not there is a broken invariant and
    // stops the program.
    const Array& p(std::string_view name) const;
};

} // namespace tesmo
