/*
 * Chooses the container extension and codec for a result from the source's properties and the
 * format setting, and words that choice for display. Video sources are settled first and get AAC
 * sound whatever the setting; audio sources follow the setting, or their own format when it is
 * automatic. Neither function keeps state, and the label is built from the finished plan alone.
 */
#include "OutputPlan.hpp"

#include "TextCase.hpp"

#include <algorithm>
#include <cctype>

namespace tesmo {

namespace {

// The text after the last dot of the last component; "" when there is none.
std::string extensionOf(const std::filesystem::path& url) {
    const std::string name = url.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace

OutputPlan OutputPlan::resolve(const MediaInfo& info, const BatchSettings& settings) {
    using C = Codec;
    const std::string ext = lowerCased(extensionOf(info.url));

    if (info.kind == MediaInfo::Kind::video) {
        // The extension is already in lower case, so "Clip.MP4" stays mp4, while an mkv source
        // becomes mov.
        const bool keep = ext == "mov" || ext == "mp4" || ext == "m4v";
        return {keep ? ext : "mov", C::aac(), true};
    }

    // Any depth but 16 becomes 24, so 8 and 20 bits both give 24; a 32-bit float source gives b =
    // 24 and f = 32.
    const int b = info.bitsPerSample == 16 ? 16 : 24;
    const int f = info.isFloat ? 32 : b;
    switch (settings.format) {
    case OutputFormat::automatic:
        // Lossy sources leave here, so the tests below see lossless ones only. Codec goes before
        // extension: FLAC audio in a caf file still gives flac.
        if (!info.isLossless)
            return {"m4a", C::aac(), false};
        if (info.codec == "FLAC")
            return {"flac", C::flac(b), false};
        if (info.codec == "ALAC")
            return {"m4a", C::alac(b), false};
        if (ext == "aif" || ext == "aiff" || ext == "aifc")
            return {ext, C::pcm(b, false, true), false};  // AIFF stays integer even from a float AIFF-C
        if (ext == "caf")
            return {"caf", C::pcm(f, info.isFloat, false), false};
        return {"wav", C::pcm(f, info.isFloat, false), false};
    case OutputFormat::wav: return {"wav", C::pcm(24, false, false), false};
    case OutputFormat::aiff: return {"aiff", C::pcm(24, false, true), false};
    case OutputFormat::flac: return {"flac", C::flac(24), false};
    case OutputFormat::alac: return {"m4a", C::alac(24), false};
    case OutputFormat::aac: return {"m4a", C::aac(), false};
    case OutputFormat::mp3:
        // MP3 holds at most two channels.
        return info.channels < 3 ? OutputPlan{"mp3", C::mp3(), false} : OutputPlan{"m4a", C::aac(), false};
    }
    // Reached only when the setting holds none of the listed values.
    return {"m4a", C::aac(), false};
}

std::string OutputPlan::label() const {
    struct Text {
        std::string operator()(const Codec::PCM& c) const {
            return c.isFloat ? "32-bit float" : std::to_string(c.bits) + "-bit";
        }
        std::string operator()(const Codec::FLAC& c) const { return std::to_string(c.bits) + "-bit"; }
        std::string operator()(const Codec::ALAC& c) const { return "ALAC " + std::to_string(c.bits) + "-bit"; }
        std::string operator()(const Codec::AAC&) const { return "AAC"; }
        std::string operator()(const Codec::MP3&) const { return "VBR"; }
    };
    // The visitor picks its overload by the codec held: a 24-bit ALAC plan in m4a reads "M4A ·
    // ALAC 24-bit".
    return upperCased(fileExtension) + " · " + std::visit(Text{}, codec.value);
}

} // namespace tesmo
