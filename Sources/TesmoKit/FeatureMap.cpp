#include "FeatureMap.hpp"

#include "Cancellation.hpp"
#include "Kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tesmo::net {

namespace {

void readPart(const FeatureMap& part, std::int64_t firstRow, std::int64_t rows, float* dst,
              std::int64_t pixelStride, bool half, Scratch& scratch) {
    const std::int64_t depth = part.depth();
    const std::int64_t pixels = rows * part.width();
    const std::int64_t offset = firstRow * part.width() * depth;
    if (part.recomputed) {
        const Recomputed& r = *part.recomputed;
        convolve(*r.layer, r.parts, r.padding, half, pixels, scratch.inner(), [&](const Tile& tile) {
            const std::int64_t first = (tile.first - firstRow) * tile.width, count = tile.rows * tile.width;
#pragma omp parallel for schedule(static)
            for (std::int64_t p = 0; p < count; ++p)
                std::memcpy(dst + (first + p) * pixelStride, tile.values + p * depth,
                            static_cast<std::size_t>(depth) * sizeof(float));
        }, firstRow, firstRow + rows);
    } else if (part.data.dtype() == DType::float16) {
        const Half* src = part.data.data<Half>() + offset;
#pragma omp parallel for schedule(static)
        for (std::int64_t p = 0; p < pixels; ++p)
            toFloat(std::span(src + p * depth, static_cast<std::size_t>(depth)),
                    std::span(dst + p * pixelStride, static_cast<std::size_t>(depth)));
    } else {
        const float* src = part.data.data<float>() + offset;
#pragma omp parallel for schedule(static)
        for (std::int64_t p = 0; p < pixels; ++p)
            std::memcpy(dst + p * pixelStride, src + p * depth, static_cast<std::size_t>(depth) * sizeof(float));
    }
    if (part.pending) {
        const Normalisation& n = *part.pending;
        Kernels::affinePReLU().variant(half)(dst, pixelStride, n.scale.data(), n.shift.data(), n.alpha, pixels, dst,
                                             pixelStride);
    }
}

} // namespace

Scratch& Scratch::inner() {
    if (!inner_)
        inner_ = std::make_unique<Scratch>(stop_);
    return *inner_;
}

float* Scratch::get(Slot slot, std::int64_t count) {
    if (count > size_[slot]) {
        data_[slot] = Array();  // release before taking more
        data_[slot] = Array::uninitialized({count});
        size_[slot] = count;
    }
    return data_[slot].data<float>();
}

void roundValues(float* values, std::int64_t count, bool half) {
    if (!half)
        return;
    constexpr std::int64_t chunk = 16 * 1024;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; i += chunk)
        roundToHalf(std::span(values + i, static_cast<std::size_t>(std::min(chunk, count - i))));
}

ConvLayer::ConvLayer(const Array& weights, const Array& bias, Dnnl::ConvGeometry g)
    : conv(weights, bias, g), kernelHeight(weights.dim(1)), kernelWidth(weights.dim(2)), geometry(g) {}

void convolve(const ConvLayer& layer, std::span<const FeatureMap* const> parts, const Dnnl::Padding& padding,
              bool half, std::int64_t bandPixels, Scratch& scratch, const std::function<void(const Tile&)>& sink,
              std::int64_t from, std::int64_t to) {
    const std::int64_t height = parts.front()->height(), width = parts.front()->width();
    std::int64_t depth = 0;
    for (const FeatureMap* part : parts) {
        if (part->height() != height || part->width() != width)
            throw std::logic_error("feature maps of a concatenation differ in size");
        depth += part->depth();
    }
    if (depth != layer.conv.inChannels())
        throw std::logic_error("convolution reads " + std::to_string(layer.conv.inChannels()) + " channels, given " +
                               std::to_string(depth));

    const auto& g = layer.geometry;
    const std::int64_t outHeight = layer.conv.outHeight(height, padding);
    const std::int64_t outWidth = layer.conv.outWidth(width, padding);
    const std::int64_t outDepth = layer.conv.outChannels();
    if (outHeight <= 0 || outWidth <= 0)
        throw std::logic_error("convolution input is smaller than its kernel");
    const std::int64_t bandRows = std::max<std::int64_t>(1, bandPixels / outWidth);
    const std::int64_t reach = (layer.kernelHeight - 1) * g.dilationH + 1;

    const std::int64_t maxInRows = std::min(height, (bandRows - 1) * g.strideH + reach);
    float* in = scratch.get(Scratch::bandInput, maxInRows * width * depth);
    float* out = scratch.get(Scratch::bandOutput, bandRows * outWidth * outDepth);

    if (to < 0)
        to = outHeight;
    if (from < 0 || to > outHeight)
        throw std::logic_error("convolution rows outside its output");
    for (std::int64_t t0 = from; t0 < to; t0 += bandRows) {
        throwIfCancelled(scratch.stop());
        const std::int64_t t1 = std::min(to, t0 + bandRows);
        // Input rows the band's windows cover, clipped to the map; what lies
        // outside the map is the zero padding.
        const std::int64_t lo = t0 * g.strideH - padding.top;
        const std::int64_t hi = (t1 - 1) * g.strideH - padding.top + reach;
        const std::int64_t a = std::max<std::int64_t>(0, lo), b = std::min(height, hi);

        std::int64_t offset = 0;
        for (const FeatureMap* part : parts) {
            readPart(*part, a, b - a, in + offset, depth, half, scratch);
            offset += part->depth();
        }
        const Dnnl::Padding bandPadding{a - lo, hi - b, padding.left, padding.right};
        layer.conv(in, b - a, width, depth, bandPadding, out, outDepth);

        const std::int64_t count = (t1 - t0) * outWidth * outDepth;
        if (half)
            roundValues(out, count, true);
        sink(Tile{t0, t1 - t0, outWidth, outDepth, out});
    }
}

void Moments::add(const float* rows, std::int64_t count) {
    if (count <= 0)
        return;
    constexpr std::int64_t block = 1024;
    std::vector<float> partial(static_cast<std::size_t>((count + block - 1) / block * channels));
    const auto total = [&] {
        std::array<double, channels> sums{};
        for (std::size_t i = 0; i < partial.size(); ++i)
            sums[i % channels] += partial[i];
        return sums;
    };
    if (!centre_) {
        // The first band's mean as the centre keeps the sums of squares small.
        const std::array<float, channels> zero{};
        Kernels::columnMoments(rows, channels, zero.data(), count, block, false, partial.data());
        const auto sums = total();
        centre_.emplace();
        for (std::int64_t c = 0; c < channels; ++c)
            (*centre_)[static_cast<std::size_t>(c)] = static_cast<float>(sums[static_cast<std::size_t>(c)] / count);
    }
    for (const bool square : {false, true}) {
        Kernels::columnMoments(rows, channels, centre_->data(), count, block, square, partial.data());
        const auto sums = total();
        auto& into = square ? squares_ : sum_;
        for (std::size_t c = 0; c < channels; ++c)
            into[c] += sums[c];
    }
    count_ += count;
}

Normalisation Moments::normalisation(const float* weight, const float* bias, const float* alpha) const {
    Normalisation n;
    n.alpha = alpha;
    for (std::size_t c = 0; c < channels; ++c) {
        const double shiftOfMean = count_ ? sum_[c] / count_ : 0.0;
        const double mean = (centre_ ? (*centre_)[c] : 0.0f) + shiftOfMean;
        const double variance = count_ ? std::max(0.0, squares_[c] / count_ - shiftOfMean * shiftOfMean) : 0.0;
        const float scale = static_cast<float>(1.0 / std::sqrt(variance + 1e-5)) * weight[c];
        n.scale[c] = scale;
        n.shift[c] = bias[c] - static_cast<float>(mean) * scale;
    }
    return n;
}

FeatureMap makeMap(std::int64_t height, std::int64_t width, std::int64_t depth, bool half) {
    return FeatureMap{Array::uninitialized({height, width, depth}, half ? DType::float16 : DType::float32), {}};
}

void store(FeatureMap& map, std::int64_t at, const float* rows, std::int64_t count) {
    const std::int64_t offset = at * channels;
    const std::int64_t n = count * channels;
    if (map.data.dtype() == DType::float16) {
        Half* dst = map.data.data<Half>() + offset;
        constexpr std::int64_t chunk = 4096;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < n; i += chunk) {
            const std::int64_t m = std::min(chunk, n - i);
            toHalf(std::span(rows + i, static_cast<std::size_t>(m)), std::span(dst + i, static_cast<std::size_t>(m)));
        }
    } else {
        std::memcpy(map.data.data<float>() + offset, rows, static_cast<std::size_t>(n) * sizeof(float));
    }
}

Array materialise(const FeatureMap& map, bool half) {
    Array rows = Array::uninitialized({map.height() * map.width(), map.depth()});
    Scratch scratch;
    readPart(map, 0, map.height(), rows.data<float>(), map.depth(), half, scratch);
    return rows;
}

} // namespace tesmo::net
