// Checks a weight file before it is put in place: the engine loads and
// converts it, and the network enhances a short noise clip with finite output
// in both precisions.
//   tesmo-check-weights [--header-only] FILE
// Exit status: 0 usable; 3 usable, but a generated stand-in (marked so in its
// metadata) rather than the published weights; 1 refused, with the reason on
// stderr; 2 usage. --header-only reads no more than the header: enough to tell
// a stand-in from a file put in place earlier, without the seconds a full
// check takes.
#include "SafetensorsWriter.hpp"
#include "Safetensors.hpp"
#include "SpeechEnhancer.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int rate = 8000;

// A quarter of a second of seeded white noise at the lowest rate: enough for
// the network to run every layer, short enough to keep the check quick.
std::vector<float> noiseClip() {
    std::mt19937 random(2026);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> clip(rate / 4);
    for (float& x : clip)
        x = normal(random);
    return clip;
}

bool allFinite(const std::vector<float>& samples) {
    for (const float x : samples)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool headerOnly = argc == 3 && std::string_view(argv[1]) == "--header-only";
    if (argc != 2 && !headerOnly) {
        std::fprintf(stderr, "usage: %s [--header-only] FILE\n", argv[0]);
        return 2;
    }
    const std::filesystem::path path = argv[argc - 1];
    const std::string name = path.string();
    try {
        if (!headerOnly) {
            tesmo::SpeechEnhancer enhancer(path);
            const std::vector<float> clip = noiseClip();
            for (const auto precision : {tesmo::ComputePrecision::float16, tesmo::ComputePrecision::float32}) {
                const auto result = enhancer.enhance(clip, rate, {.precision = precision});
                if (result.samples.size() != clip.size() || !allFinite(result.samples)) {
                    std::fprintf(stderr, "%s: the network's output in %s is not finite\n", name.c_str(),
                                 std::string(tesmo::rawValue(precision)).c_str());
                    return 1;
                }
            }
        }
        const auto metadata = tesmo::Safetensors::metadata(path);
        if (const auto it = metadata.find(std::string(tesmo::generatedMetadataKey)); it != metadata.end()) {
            std::printf("%s: marked as generated (%s), not the published weights\n", name.c_str(), it->second.c_str());
            return 3;
        }
        if (headerOnly)
            std::printf("%s: a well-formed header, not marked as generated\n", name.c_str());
        else
            std::printf("%s: loads, converts and enhances noise with finite output in float16 and float32\n",
                        name.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
