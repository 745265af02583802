#pragma once

#include <filesystem>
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

enum class WAVEncoding { float32, int16 };

struct LoadedClip {
    AudioClip clip;  // the mean of the file's channels
    int channels = 0;
};

// A file's audio as one channel at its own rate (truncated to whole Hz).
// Throws TesmoError::audioIO for a file without audio or in a sample format it
// cannot read, and passes the media library's errors on.
LoadedClip load(const std::filesystem::path& path);

// Writes the clip as a mono WAV file, replacing any file there; int16 clamps
// to [-1, 1] first.
void writeWAV(const AudioClip& clip, const std::filesystem::path& path, WAVEncoding encoding);

} // namespace AudioIO
} // namespace tesmo
