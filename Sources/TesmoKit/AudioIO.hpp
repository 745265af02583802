#pragma once

#include <vector>

namespace tesmo {

// A mono signal.
struct AudioClip {
    std::vector<float> samples;
    int sampleRate = 0;

    double seconds() const { return static_cast<double>(samples.size()) / sampleRate; }
    bool operator==(const AudioClip&) const = default;
};

namespace AudioIO {

// The clip at `target` Hz, converted at very high quality in one pass. The
// result holds n × target / from samples rounded half away from zero (cut or
// padded with zeros to that). Equal rates give the clip back untouched.
// Throws TesmoError::audioIO when no converter can be made.
AudioClip resample(AudioClip clip, int target);

} // namespace AudioIO
} // namespace tesmo
