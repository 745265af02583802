#include "Network.hpp"

#include "ArrayOps.hpp"
#include "Cancellation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace tesmo::net {

namespace {

constexpr int numBlocks = 30;

Array widened(const Array& a) { return astype(a, DType::float32); }

ConvLayer convLayer(const MambaLayer::Lookup& weight, const std::string& prefix, Dnnl::ConvGeometry geometry) {
    return ConvLayer(widened(weight(prefix + ".weight")), widened(weight(prefix + ".bias")), geometry);
}

std::deque<ConvNorm> denseLayers(const MambaLayer::Lookup& weight, const std::string& prefix) {
    std::deque<ConvNorm> layers;
    for (std::int64_t i = 0; i < 4; ++i)  // dilated along time only
        layers.emplace_back(weight, prefix + "." + std::to_string(i), Dnnl::ConvGeometry{.dilationH = 1 << i});
    return layers;
}

} // namespace

ConvNorm::ConvNorm(const MambaLayer::Lookup& weight, const std::string& prefix, Dnnl::ConvGeometry geometry)
    : layer(convLayer(weight, prefix + ".conv", geometry)),
      normWeight(weight(prefix + ".norm.weight").data<float>()),
      normBias(weight(prefix + ".norm.bias").data<float>()),
      slope(weight(prefix + ".prelu").data<float>()) {}

Network::Network(const MambaLayer::Lookup& weight, bool half, Tiling tiling)
    : half_(half),
      tiling_(tiling),
      encoderIn_(weight, "enc.conv1", {}),
      encoderDense_(denseLayers(weight, "enc.dense")),
      encoderOut_(weight, "enc.conv2", {.strideH = 4, .strideW = 2}),
      magnitude_{denseLayers(weight, "mag.dense"), ConvNorm(weight, "mag.up1", {}), ConvNorm(weight, "mag.up2", {})},
      phase_{denseLayers(weight, "pha.dense"), ConvNorm(weight, "pha.up1", {}), ConvNorm(weight, "pha.up2", {})},
      magnitudeOut_(convLayer(weight, "mag.final", {})),
      phaseReal_(convLayer(weight, "pha.conv_r", {})),
      phaseImaginary_(convLayer(weight, "pha.conv_i", {})) {
    for (int b = 0; b < numBlocks; ++b)
        for (const char* dir : {"time", "freq"})
            blocks_.emplace_back(weight, "blocks." + std::to_string(b) + "." + dir, half);
}

FeatureMap Network::convNorm(const ConvNorm& layer, std::span<const FeatureMap* const> parts,
                             const Dnnl::Padding& padding, Scratch& scratch, Upsample upsample,
                             FeatureMap* overwrite) const {
    const std::int64_t height = layer.layer.conv.outHeight(parts.front()->height(), padding);
    const std::int64_t width = layer.layer.conv.outWidth(parts.front()->width(), padding);
    const std::int64_t groups = layer.layer.conv.outChannels() / channels;
    // Sub-pixel upsampling: channel group s of bin w becomes bin groups * w + s,
    // or of frame h becomes frame groups * h + s.
    if (overwrite && (upsample != Upsample::none || overwrite->height() != height || overwrite->width() != width))
        throw std::logic_error("only a map of the output's size can take the output");
    FeatureMap map = overwrite                       ? FeatureMap{overwrite->data, {}}
                     : upsample == Upsample::time ? makeMap(height * groups, width, channels, half_, scratch.pool)
                                                  : makeMap(height, width * groups, channels, half_, scratch.pool);
    Moments moments;
    // Rows waiting to be written over an input that later bands still read:
    // the first heldValues values of `held`, from row heldFirst on. The buffer
    // keeps its size, so that it is not cleared again for every band.
    std::vector<float> held;
    std::int64_t heldFirst = 0, heldValues = 0;
    const std::int64_t pixelValues = width * channels;
    const auto release = [&](std::int64_t upTo) {
        const std::int64_t rows = std::min(upTo - heldFirst, heldValues / pixelValues);
        if (rows <= 0)
            return;
        store(map, heldFirst * width, held.data(), rows * width);
        heldValues -= rows * pixelValues;
        std::memmove(held.data(), held.data() + rows * pixelValues,
                     static_cast<std::size_t>(heldValues) * sizeof(float));
        heldFirst += rows;
    };
    convolve(layer.layer, parts, padding, half_, tiling_.bandPixels, scratch, [&](const Tile& tile) {
        const std::int64_t rows = tile.rows * tile.width * groups;
        const std::int64_t at = tile.first * tile.width * groups;
        if (!overwrite && upsample != Upsample::time && map.data.dtype() == DType::float16) {
            // Dense rows of a half map: stored in the pass that sums them.
            moments.add(tile.values, rows, true, map.data.data<Half>() + at * channels);
            return;
        }
        moments.add(tile.values, rows, half_);
        if (overwrite) {
            // The next band reads input rows from `free` on; rows above it may
            // be written. With nothing held before them, this band's rows
            // above it go straight to the map, and only the rest wait.
            const std::int64_t free = (tile.first + tile.rows) * layer.layer.geometry.strideH - padding.top;
            release(free);
            std::int64_t direct = 0;
            if (heldValues == 0) {
                direct = std::clamp<std::int64_t>(free - tile.first, 0, tile.rows);
                if (direct > 0)
                    store(map, tile.first * width, tile.values, direct * width);
                heldFirst = tile.first + direct;
            }
            const std::int64_t waiting = (tile.rows - direct) * pixelValues;
            if (std::int64_t(held.size()) < heldValues + waiting)
                held.resize(static_cast<std::size_t>(heldValues + waiting));
            copyValues(tile.values + direct * pixelValues, waiting, held.data() + heldValues);
            heldValues += waiting;
            return;
        }
        if (upsample != Upsample::time) {
            store(map, at, tile.values, rows);
            return;
        }
        // Each bin of output row h holds `groups` frames' channels: group s
        // goes to frame groups * (first + h) + s, straight into the map.
#pragma omp parallel for collapse(2) schedule(static)
        for (std::int64_t h = 0; h < tile.rows; ++h)
            for (std::int64_t s = 0; s < groups; ++s)
                storeStrided(map, ((tile.first + h) * groups + s) * tile.width,
                             tile.values + (h * tile.width * groups + s) * channels, groups * channels, tile.width);
    });
    release(height);
    map.pending = moments.normalisation(layer.normWeight, layer.normBias, layer.slope);
    return map;
}

FeatureMap Network::recomputedConvNorm(const ConvNorm& layer, std::vector<const FeatureMap*> parts,
                                       const Dnnl::Padding& padding, Scratch& scratch) const {
    Moments moments;
    convolve(layer.layer, parts, padding, half_, tiling_.bandPixels, scratch,
             [&](const Tile& tile) { moments.add(tile.values, tile.rows * tile.width, half_); });
    const auto& conv = layer.layer.conv;
    const std::int64_t height = conv.outHeight(parts.front()->height(), padding);
    const std::int64_t width = conv.outWidth(parts.front()->width(), padding);
    FeatureMap map;
    map.recomputed = std::make_shared<const Recomputed>(
        Recomputed{&layer.layer, std::move(parts), padding, height, width, conv.outChannels()});
    map.pending = moments.normalisation(layer.normWeight, layer.normBias, layer.slope);
    return map;
}

FeatureMap Network::denseBlock(const std::deque<ConvNorm>& layers, FeatureMap input, Scratch& scratch) const {
    // Each layer reads the outputs of all before it, newest first, then the
    // input. The last layer's output takes the place of a stored earlier
    // output as its bands leave that one's rows behind: one map less at the
    // peak. Where the maps are large, the first layer's output is not stored
    // either: it is the cheapest to make again (64 input channels).
    std::vector<FeatureMap> maps;
    maps.reserve(layers.size() + 1);  // the recomputed maps point into it
    maps.push_back(std::move(input));
    const bool recomputeFirst = layers.size() > 2 && 3 * maps.front().storedBytes(half_) > tiling_.mapBytes;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        std::vector<const FeatureMap*> parts;
        for (auto it = maps.rbegin(); it != maps.rend(); ++it)
            parts.push_back(&*it);
        const std::int64_t dilation = std::int64_t{1} << i;
        const Dnnl::Padding padding{dilation, dilation, 1, 1};
        if (i == 0 && recomputeFirst) {
            maps.push_back(recomputedConvNorm(layers[i], std::move(parts), padding, scratch));
            continue;
        }
        FeatureMap* overwrite = nullptr;
        if (i + 1 == layers.size() && layers.size() > 1)
            overwrite = &maps[recomputeFirst ? 2 : 1];
        maps.push_back(convNorm(layers[i], parts, padding, scratch, Upsample::none, overwrite));
    }
    return std::move(maps.back());
}

FeatureMap Network::decoder(const Decoder& layers, FeatureMap input, Scratch& scratch) const {
    const FeatureMap d = denseBlock(layers.dense, std::move(input), scratch);
    const FeatureMap* up1In[] = {&d};
    const FeatureMap u1 = convNorm(layers.up1, up1In, {0, 0, 1, 1}, scratch, Upsample::frequency);
    const FeatureMap* up2In[] = {&u1};
    return convNorm(layers.up2, up2In, {1, 1, 0, 0}, scratch, Upsample::time);
}

Array Network::crop(const ConvLayer& layer, const FeatureMap& input, std::int64_t height, std::int64_t width,
                    Scratch& scratch) const {
    const Dnnl::Padding none;
    if (layer.conv.outHeight(input.height(), none) < height || layer.conv.outWidth(input.width(), none) < width)
        throw std::logic_error("the decoder's output is smaller than the network's input");
    Array out = Array::uninitialized({height, width});
    float* o = out.data<float>();
    const FeatureMap* parts[] = {&input};
    convolve(layer, parts, none, half_, tiling_.bandPixels, scratch, [&](const Tile& tile) {
#pragma omp parallel for schedule(static)
        for (std::int64_t t = tile.first; t < std::min(height, tile.first + tile.rows); ++t)
            for (std::int64_t f = 0; f < width; ++f)
                o[t * width + f] = tile.values[((t - tile.first) * tile.width + f) * tile.depth];
    });
    roundValues(o, height * width, half_);
    return out;
}

std::pair<Array, Array> Network::operator()(const Array& mag, const Array& pha,
                                            const std::function<void(double)>& progress,
                                            const std::stop_token& stop, StageTimes* times) const {
    if (mag.ndim() != 2 || mag.shape() != pha.shape() || mag.dtype() != DType::float32 ||
        pha.dtype() != DType::float32)
        throw std::invalid_argument("the network takes float32 magnitude and phase of one shape [T, F]");
    const std::int64_t frames = mag.dim(0), bins = mag.dim(1);
    const auto report = [&](double fraction) {
        if (progress)
            progress(fraction);
    };

    Scratch scratch(stop);
    scratch.times = times;
    scratch.pool = &storage_;
    ThreadCount threads(threads_.next());
    std::optional<StageClock> clock(std::in_place, times, StageTimes::encoder);
    // Magnitude and phase as two channels, zero-padded by 2 at the end of
    // time and of frequency.
    FeatureMap input{Array({frames + 2, bins + 2, 2}), {}};
    {
        float* x = input.data.data<float>();
        for (std::int64_t t = 0; t < frames; ++t)
            for (std::int64_t f = 0; f < bins; ++f) {
                x[(t * (bins + 2) + f) * 2] = mag.data<float>()[t * bins + f];
                x[(t * (bins + 2) + f) * 2 + 1] = pha.data<float>()[t * bins + f];
            }
        roundValues(x, input.data.size(), half_);
    }

    // The first layer's output is made again from the two input channels
    // wherever it is read, rather than stored at 64 channels.
    FeatureMap encoded = denseBlock(encoderDense_, recomputedConvNorm(encoderIn_, {&input}, {}, scratch), scratch);
    const FeatureMap* encoderOut[] = {&encoded};
    const FeatureMap reduced = convNorm(encoderOut_, encoderOut, {}, scratch);
    encoded = {};
    const std::int64_t reducedFrames = reduced.height(), reducedBins = reduced.width();
    Array rows = materialise(reduced, half_, scratch.pool);
    clock.reset();  // the Mamba layers time their own stages
    report(0.1);

    const auto runBlocks = [&](auto* x) {
        for (int b = 0; b < numBlocks; ++b) {
            throwIfCancelled(stop);
            threads.set(threads_.next());
            // One sequence per bin running over time, then one per frame
            // running over frequency.
            blocks_[2 * b](x, reducedFrames, reducedBins, reducedBins, 1, tiling_.chunkRows, scratch);
            blocks_[2 * b + 1](x, reducedBins, reducedFrames, 1, reducedBins, tiling_.chunkRows, scratch);
            if (b % 3 == 2)
                report(0.1 + 0.8 * (b + 1) / numBlocks);
        }
    };
    if (half_)
        runBlocks(rows.data<Half>());
    else
        runBlocks(rows.data<float>());

    threads.set(threads_.next());
    clock.emplace(times, StageTimes::decoders);
    const FeatureMap features{rows.reshaped({reducedFrames, reducedBins, channels}), {}};
    Array amp = crop(magnitudeOut_, decoder(magnitude_, features, scratch), frames, bins, scratch);
    const FeatureMap phaseMap = decoder(phase_, features, scratch);
    const Array real = crop(phaseReal_, phaseMap, frames, bins, scratch);
    const Array imaginary = crop(phaseImaginary_, phaseMap, frames, bins, scratch);
    Array phase = Array::uninitialized({frames, bins});
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < phase.size(); ++i)
        phase.data<float>()[i] = std::atan2(imaginary.data<float>()[i], real.data<float>()[i]);
    report(1.0);
    return {std::move(amp), std::move(phase)};
}

} // namespace tesmo::net
