// Loads a checkpoint, converts it and prepares both networks, printing what
// each step took and holds.
//   tesmo-bench MODEL.safetensors
#include "Safetensors.hpp"
#include "TesmoModel.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void summarise(const char* what, const tesmo::WeightMap& weights) {
    std::size_t halves = 0, singles = 0, bytes = 0;
    std::int64_t values = 0;
    for (const auto& [name, array] : weights) {
        (array.dtype() == tesmo::DType::float16 ? halves : singles) += 1;
        values += array.size();
        bytes += array.nbytes();
    }
    std::printf("%-18s %5zu arrays (%zu float16, %zu float32), %lld values, %.1f MB\n", what, weights.size(), halves,
                singles, static_cast<long long>(values), bytes / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODEL.safetensors\n", argv[0]);
        return 2;
    }
    try {
        auto start = std::chrono::steady_clock::now();
        const tesmo::WeightMap upstream = tesmo::Safetensors::load(argv[1]);
        const double loadTime = secondsSince(start);
        summarise("checkpoint", upstream);

        start = std::chrono::steady_clock::now();
        const tesmo::WeightMap converted = tesmo::TesmoModel::convert(upstream);
        const double convertTime = secondsSince(start);
        summarise("converted", converted);

        for (const auto precision : tesmo::allComputePrecisions) {
            start = std::chrono::steady_clock::now();
            const tesmo::TesmoModel model(converted, precision);
            const double prepareTime = secondsSince(start);
            const std::string label = std::string(tesmo::rawValue(precision)) + " network";
            summarise(label.c_str(), model.weights());
            std::printf("%-18s prepared in %.3f s\n", "", prepareTime);
        }
        std::printf("load %.3f s, convert %.3f s\n", loadTime, convertTime);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
