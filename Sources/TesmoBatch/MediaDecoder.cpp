#include "MediaDecoder.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaLayer.hpp"
#include "SampleValues.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>
#include <system_error>

namespace tesmo {

namespace {

// Decoded samples (over all channels) that one byte of a file is taken to
// stand for when the reservation is bounded: PCM gives at most 1, MP3 and AAC
// at common bit rates about 6; denser codecs just let the planes grow.
constexpr double samplesPerByte = 16;

} // namespace

void PCMReader::read(const std::filesystem::path& url, const Body& body, std::stop_token stop) {
    const std::string name = url.filename().string();
    media::MediaFile file(url);
    const auto stream = file.audioStream();
    if (!stream) {
        if (file.damage())
            throw BatchError::decode(*file.damage());
        throw BatchError::noAudio(name);
    }
    const auto readerMessage = [&](const media::Error& e) {
        const std::string message = e.what();
        return message.empty() ? name : message;
    };

    std::optional<media::AudioReader> reader;
    std::vector<float> cleaned;  // a buffer holding non-finite samples, with them silenced
    try {
        reader.emplace(std::move(file), *stream);
    } catch (const media::Error& e) {
        throw BatchError::decode(readerMessage(e));
    }
    while (true) {
        bool more = false;
        try {
            more = reader->next();
        } catch (const media::Error& e) {
            throw BatchError::decode(readerMessage(e));
        }
        if (!more)
            return;
        throwIfCancelled(stop);
        if (reader->channels() <= 0)
            continue;
        std::span<const float> samples = reader->samples();
        if (!allFinite(samples)) {
            cleaned.resize(samples.size());
            std::ranges::transform(samples, cleaned.begin(), finiteOrZero);
            samples = cleaned;
        }
        body(samples, reader->frames(), reader->channels());
    }
}

DecodedAudio MediaDecoder::decode(const std::filesystem::path& url, const MediaInfo& info, const Progress& progress,
                                  std::stop_token stop) {
    // Reserved up front, with room to spare, so a well-probed file never
    // regrows its planes; but no more than the file can hold, since a header
    // may claim any duration.
    const double stated = info.duration * info.sampleRate;
    const double claimed = std::isfinite(stated) && stated > 0 ? stated : 0;
    const std::size_t expected = static_cast<std::size_t>(std::min(claimed, 1e15)) + 4096;
    std::error_code sizeError;
    const auto fileSize = std::filesystem::file_size(url, sizeError);
    const double holdable = sizeError ? 0 : static_cast<double>(fileSize) * samplesPerByte;
    const std::string name = url.filename().string();
    DecodedAudio audio;
    audio.sampleRate = info.sampleRate;
    bool first = true;
    PCMReader::read(
        url,
        [&](std::span<const float> samples, int frames, int channels) {
            if (first) {
                first = false;
                audio.planes.resize(static_cast<std::size_t>(channels));
                const auto reserved = static_cast<std::size_t>(std::min(claimed, holdable / channels)) + 4096;
                try {
                    for (auto& plane : audio.planes)
                        plane.reserve(reserved);
                } catch (const std::bad_alloc&) {
                    // Only a head start: the planes grow as they fill.
                }
            }
            const int used = std::min(static_cast<int>(audio.planes.size()), channels);
            try {
                for (int c = 0; c < used; ++c) {
                    auto& plane = audio.planes[static_cast<std::size_t>(c)];
                    for (int i = 0; i < frames; ++i)
                        plane.push_back(samples[static_cast<std::size_t>(i) * channels + c]);
                }
            } catch (const std::bad_alloc&) {
                throw BatchError::decode(media::errorText(AVERROR(ENOMEM)));
            }
            if (progress)
                progress(std::min(static_cast<double>(audio.planes.front().size()) / static_cast<double>(expected), 1.0));
        },
        stop);
    if (audio.frames() == 0)
        throw BatchError::noAudio(name);
    if (static_cast<double>(audio.frames()) < 0.1 * info.sampleRate)
        throw BatchError::tooShort(name);
    return audio;
}

} // namespace tesmo
