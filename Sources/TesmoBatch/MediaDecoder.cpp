#include "MediaDecoder.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaLayer.hpp"
#include "SampleValues.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tesmo {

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
    // Reserved up front, with room to spare, so a well-probed file never regrows its planes.
    const double stated = info.duration * info.sampleRate;
    const std::size_t expected =
        (std::isfinite(stated) && stated > 0 ? static_cast<std::size_t>(static_cast<std::int64_t>(stated)) : 0) + 4096;
    DecodedAudio audio;
    audio.sampleRate = info.sampleRate;
    bool first = true;
    PCMReader::read(
        url,
        [&](std::span<const float> samples, int frames, int channels) {
            if (first) {
                first = false;
                audio.planes.resize(static_cast<std::size_t>(channels));
                for (auto& plane : audio.planes)
                    plane.reserve(expected);
            }
            const int used = std::min(static_cast<int>(audio.planes.size()), channels);
            for (int c = 0; c < used; ++c) {
                auto& plane = audio.planes[static_cast<std::size_t>(c)];
                for (int i = 0; i < frames; ++i)
                    plane.push_back(samples[static_cast<std::size_t>(i) * channels + c]);
            }
            if (progress)
                progress(std::min(static_cast<double>(audio.planes.front().size()) / static_cast<double>(expected), 1.0));
        },
        stop);
    const std::string name = url.filename().string();
    if (audio.frames() == 0)
        throw BatchError::noAudio(name);
    if (static_cast<double>(audio.frames()) < 0.1 * info.sampleRate)
        throw BatchError::tooShort(name);
    return audio;
}

} // namespace tesmo
