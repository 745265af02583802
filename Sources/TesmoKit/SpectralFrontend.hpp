#pragma once

#include "Array.hpp"
#include "AudioIO.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tesmo {

// The transform of one sample rate: a 40 ms window and a 5 ms hop, each a
// whole even number of samples.
struct STFTConfig {
    int sampleRate = 0;
    int nFFT = 0;
    int hop = 0;

    STFTConfig() = default;
    explicit STFTConfig(int rate);

    int bins() const { return nFFT / 2 + 1; }
    std::int64_t frames(std::int64_t samples) const { return samples / hop + 1; }
    bool operator==(const STFTConfig&) const = default;
};

// Centred STFT with reflect padding and a periodic Hann window: a signal to
// the network's compressed magnitude and phase, and back.
class SpectralFrontend {
public:
    explicit SpectralFrontend(STFTConfig config);

    const STFTConfig& config() const { return config_; }
    std::span<const float> hannWindow() const { return window_; }

    // (mag, pha), each [frames, bins]: log1p of the magnitude and the phase,
    // with the imaginary part at DC and Nyquist taken as 0. Throws
    // TesmoError::audioTooShort when there are no more samples than nFFT / 2.
    std::pair<Array, Array> analyze(std::span<const float> samples) const;

    // `length` samples from an amplitude and phase [frames, bins], overlap-added
    // and normalised by the squared windows.
    std::vector<float> synthesize(const Array& amp, const Array& pha, std::int64_t length) const;

    // The signal with `c` samples mirrored on each side, the edge samples not
    // repeated. Needs more than `c` samples.
    static std::vector<float> reflectPad(std::span<const float> samples, std::int64_t c);

private:
    STFTConfig config_;
    std::vector<float> window_;
};

// A decibel spectrogram for display.
struct SpectrogramData {
    std::string id;  // a new random UUID per result
    int columns = 0;
    int bins = 0;
    int sampleRate = 0;
    std::vector<float> decibels;  // columns × bins, frame after frame

    bool operator==(const SpectrogramData& other) const { return id == other.id; }
};

namespace Spectrogram {

// About `columns` evenly spaced frames of at least 32 ms (a power of two from
// 256 samples), in decibels relative to a full-scale sine.
SpectrogramData compute(const AudioClip& clip, int columns);

} // namespace Spectrogram

} // namespace tesmo
