#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

// The few things the engine asks of FFmpeg: a file's first audio stream
// decoded and mixed to one channel, and a mono WAV file written.
namespace tesmo::FfmpegAudio {

// An FFmpeg failure, with the library's own message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Decoded {
    std::vector<float> sum;  // the sum of all channels, frame by frame
    double sampleRate = 0;
    int channels = 0;
    bool unsupportedFormat = false;  // samples in a layout this reader cannot turn into floats
};

Decoded decodeSummed(const std::filesystem::path& path);

enum class WavSamples { float32, int16 };
// Writes mono samples (already in range for int16) as a WAV file.
void writeWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate, WavSamples format);

} // namespace tesmo::FfmpegAudio
