#pragma once

#include "Array.hpp"
#include "ComputePrecision.hpp"

#include <string_view>

namespace tesmo {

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
    TesmoModel(const TesmoModel&) = delete;
    TesmoModel& operator=(const TesmoModel&) = delete;

    ComputePrecision precision() const { return precision_; }
    // The prepared weights, for inspection.
    const WeightMap& weights() const { return w_; }

private:
    ComputePrecision precision_;
    WeightMap w_;
    float yScale_;

    // A prepared weight; a name that is not there is a broken invariant and
    // stops the program.
    const Array& p(std::string_view name) const;
};

} // namespace tesmo
