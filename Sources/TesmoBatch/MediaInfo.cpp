/*
 * Answers what the queue has to know about a media file: a cheap test of its extension, a probe
 * that opens it and fills a MediaInfo, then a waveform and a thumbnail. The probe turns the state
 * of the opened file into distinct errors and replaces an unknown length by 0. The waveform relies
 * on the length and rate the probe stored to spread the decoded frames over its bins, while peaks
 * does a similar job for planes already in memory.
 */
#include "MediaInfo.hpp"

#include "TextCase.hpp"

#include "BatchError.hpp"
#include "MediaDecoder.hpp"
#include "MediaLayer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tesmo {

namespace {

// Extensions of audio and video files, as the desktop's shared MIME database
// classes them (audio/* or video/*), less playlists, MIDI and tracker
// modules, plus CAF, which it does not know. Sorted for the binary search.
constexpr auto mediaExtensions = std::to_array<std::string_view>({
    "3g2", "3ga", "3gp", "3gp2", "3gpp", "3gpp2", "aac", "ac3", "adts", "aif", "aifc", "aiff", "aiffc",
    "amr", "ape", "au", "avi", "caf", "divx", "dts", "dv", "f4a", "f4v", "flac", "flv", "m2t", "m2ts",
    "m4a", "m4b", "m4r", "m4v", "mk3d", "mka", "mkv", "mov", "mp2", "mp3", "mp4", "mpc", "mpe", "mpeg",
    "mpg", "mpga", "mts", "oga", "ogg", "ogm", "ogv", "opus", "qt", "ra", "snd", "spx", "ts", "tta",
    "vob", "voc", "wav", "webm", "wma", "wmv", "wv",
});
// The binary search in isCandidate needs sorted input, so an extension added out of order stops
// the build here. Entries have to be lower case and without the dot, the form the lookup produces.
static_assert(std::ranges::is_sorted(mediaExtensions));

} // namespace

std::string MediaInfo::container() const {
    // extension() keeps the dot: "take.wav" gives ".wav" and then "WAV". The empty case is kept
    // apart because substr(1) throws on an empty string.
    const std::string extension = url.extension().string();
    return upperCased(extension.empty() ? extension : extension.substr(1));
}

bool MediaInfo::isCandidate(const std::filesystem::path& url) {
    // "dir/take.wav/" is named by what comes before the final slash.
    const auto named = url.has_filename() ? url : url.parent_path();
    const std::string extension = named.extension().string();
    // A name ending in a bare dot has the extension ".", which leaves nothing to look up.
    if (extension.size() < 2)
        return false;
    return std::ranges::binary_search(mediaExtensions, lowerCased(extension.substr(1)));
}

MediaInfo MediaInfo::probe(const std::filesystem::path& url) {
    const std::string name = url.filename().string();
    const media::MediaFile file(url);
    const auto audio = file.audioStream();
    // The reason for the missing track picks the error: a file that opened has no audio, one with
    // a recorded message is damaged, and the rest is of no known format.
    if (!audio) {
        if (file.isReadable())
            throw BatchError::noAudio(name);
        if (file.damage())
            throw BatchError::decode(*file.damage());
        throw BatchError::unsupported(name);
    }
    const auto videos = file.videoStreams();

    MediaInfo info;
    info.url = url;
    const double duration = file.duration();
    // An unknown length arrives as NaN, which would also make a MediaInfo compare unequal to
    // itself; 0 stands for it instead.
    info.duration = std::isfinite(duration) ? duration : 0;

    const media::StreamDescription d = file.describeAudio(*audio);
    // Refused here so that a returned info has a positive rate and channel count.
    if (d.channels <= 0 || d.sampleRate <= 0)
        throw BatchError::decode("unknown audio format in " + name);
    info.sampleRate = d.sampleRate;
    info.channels = d.channels;
    info.bitsPerSample = d.bitsPerChannel;
    info.codec = d.codec.name;
    info.isLossless = d.codec.isLossless;
    info.isFloat = d.isFloat;
    info.channelLayout = d.channelLayout;

    // Album art is not among these streams, so a song with a cover stays Kind::audio.
    if (!videos.empty()) {
        const media::DisplaySize size = file.displaySize(videos.front());
        info.kind = Kind::video;
        info.videoSize = Size{size.width, size.height};
    }
    return info;
}

std::vector<float> MediaInfo::waveform(const MediaInfo& info, int bins, std::stop_token stop) {
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size. With no bins the file is not even opened.
    std::vector<float> result(static_cast<std::size_t>(std::max(bins, 0)), 0.0f);
    if (result.empty())
        return result;
    const double stated = info.duration * info.sampleRate;
    const std::int64_t expected = std::isfinite(stated) ? static_cast<std::int64_t>(stated) : 0;
    // The total is a divisor, so it may not be 0. Without a usable length it is 1: frame 0 goes to
    // the first bin and the others to the last.
    const std::int64_t total = expected >= 2 ? expected : 1;
    std::int64_t position = 0;
    PCMReader::read(
        info.url,
        [&](std::span<const float> samples, int frames, int channels) {
            // The bin follows from the frame's place in the whole track. With 96,000 frames and
            // 100 bins, frame 959 falls into bin 0 and frame 960 into bin 1.
            for (int i = 0; i < frames; ++i) {
                // Frames beyond the stated length all land in the last bin.
                const auto bin = std::min<std::int64_t>(bins * (position + i) / total, bins - 1);
                float& peak = result[static_cast<std::size_t>(bin)];
                for (int c = 0; c < channels; ++c)
                    peak = std::max(peak, std::abs(samples[static_cast<std::size_t>(i) * channels + c]));
            }
            // Carries the count into the next block; without it each block would start again at
            // bin 0.
            position += frames;
        },
        stop);
    return result;
}

std::optional<media::Image> MediaInfo::thumbnail(const std::filesystem::path& url, double maxPixels) {
    return media::grabFrame(url, maxPixels);
}

std::pair<std::string, bool> MediaInfo::codecForFormat(std::uint32_t id) {
    // Packs the first character into the highest byte, so "alac" becomes 0x616C6163. Shorter codes
    // need their padding: "aac " includes the space.
    constexpr auto code = [](std::string_view s) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
    };
    if (id == code("lpcm"))
        return {"PCM", true};
    if (id == code("alac"))
        return {"ALAC", true};
    if (id == code("flac"))
        return {"FLAC", true};
    for (const std::string_view aac : {"aac ", "aace", "aach", "aacl", "aacp"})
        if (id == code(aac))
            return {"AAC", false};
    if (id == code(".mp3"))
        return {"MP3", false};
    if (id == code("ac-3") || id == code("ec-3"))
        return {"AC-3", false};
    if (id == code("opus"))
        return {"Opus", false};
    // Any other: its four bytes as Latin-1 characters, trimmed of white space
    // and upper-cased (accented letters included).
    std::vector<std::uint32_t> characters;
    for (int shift = 24; shift >= 0; shift -= 8)
        characters.push_back((id >> shift) & 0xFF);
    const auto blank = [](std::uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0; };
    // An identifier of nothing but blanks ends up as an empty name.
    while (!characters.empty() && blank(characters.back()))
        characters.pop_back();
    while (!characters.empty() && blank(characters.front()))
        characters.erase(characters.begin());
    std::string name;
    // Appends one code point as UTF-8. É (0xC9) becomes the two bytes 0xC3 0x89.
    const auto append = [&](std::uint32_t c) {
        if (c < 0x80) {
            name += static_cast<char>(c);
        } else if (c < 0x800) {
            name += static_cast<char>(0xC0 | (c >> 6));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            name += static_cast<char>(0xE0 | (c >> 12));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (const std::uint32_t c : characters) {
        // Lower and upper case lie 0x20 apart in ASCII and in Latin-1's accented letters. 0xF7 is
        // left out because it is the division sign; ÿ, µ and ß follow no such step and are handled
        // one by one.
        if (c >= 'a' && c <= 'z')
            append(c - 0x20);
        else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
            append(c - 0x20);
        else if (c == 0xFF)
            append(0x178);  // ÿ → Ÿ
        else if (c == 0xB5)
            append(0x39C);  // µ → Μ
        else if (c == 0xDF)
            name += "SS";
        else
            append(c);
    }
    return {name, false};
}

std::vector<float> peaks(std::span<const std::vector<float>> planes, int bins) {
    std::vector<float> result(static_cast<std::size_t>(std::max(bins, 0)), 0.0f);
    if (planes.empty() || planes.front().empty())
        return result;
    const auto length = static_cast<std::int64_t>(planes.front().size());
    for (std::int64_t j = 0; j < bins; ++j) {
        // Integer bounds make neighbouring bins meet without gaps. With more bins than samples,
        // each bin still takes one sample: 3 samples in 5 bins are read as 0, 0, 1, 1, 2.
        const std::int64_t start = length * j / bins;
        const std::int64_t end = std::min(std::max(length * (j + 1) / bins, start + 1), length);
        float peak = 0;
        // The bounds come from the first plane, so the other planes must be at least as long.
        for (const auto& plane : planes)
            for (std::int64_t i = start; i < end; ++i)
                peak = std::max(peak, std::abs(plane[static_cast<std::size_t>(i)]));
        result[static_cast<std::size_t>(j)] = peak;
    }
    return result;
}

} // namespace tesmo
