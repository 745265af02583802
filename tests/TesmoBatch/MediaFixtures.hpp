#pragma once

#include "TestSupport.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tesmo::test {

// Overwrites samples of a mono 32-bit float WAV file in place: (index, value)
// pairs, such as NaN or an infinity, which no encoder would write.
inline void overwriteFloatSamples(const std::filesystem::path& wav, const std::vector<std::pair<std::size_t, float>>& samples) {
    std::fstream file(wav, std::ios::binary | std::ios::in | std::ios::out);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto data = head.find("data");
    if (data == std::string::npos)
        throw std::runtime_error("no data chunk in " + wav.string());
    file.clear();
    for (const auto& [index, value] : samples) {
        char bytes[4];
        std::memcpy(bytes, &value, 4);
        file.seekp(static_cast<std::streamoff>(data + 8 + 4 * index));
        file.write(bytes, 4);
    }
    if (!file)
        throw std::runtime_error("cannot overwrite samples of " + wav.string());
}

// Where nonfinite.wav (one second of float.wav's tone) holds NaN and infinities.
inline const std::vector<std::pair<std::size_t, float>>& nonFiniteSamples() {
    static const std::vector<std::pair<std::size_t, float>> samples = {
        {0, std::numeric_limits<float>::quiet_NaN()},
        {1000, std::numeric_limits<float>::infinity()},
        {24000, -std::numeric_limits<float>::infinity()},
        {47999, std::numeric_limits<float>::quiet_NaN()},
    };
    return samples;
}

// Short media files made once per test program with the ffmpeg and sox tools,
// kept in one temporary folder until the program ends.
inline const std::filesystem::path& mediaFixture(const std::string& name) {
    static TempDir dir;
    static std::map<std::string, std::filesystem::path> made;
    if (const auto found = made.find(name); found != made.end())
        return found->second;

    const auto quoted = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    const std::filesystem::path out = dir / name;
    const std::string ffmpeg = "ffmpeg -nostdin -y -loglevel error ";
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";
    const std::string picture = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 ";
    const auto sox = [&](const std::string& format, const std::string& effect) {
        return "sox " + format + " -n " + format + " " + quoted(out) + " " + effect;
    };
    const auto bytesOf = [&](const std::string& source, std::size_t count) {
        std::ifstream in(mediaFixture(source), std::ios::binary);
        std::string bytes(count, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        std::ofstream(out, std::ios::binary).write(bytes.data(), in.gcount());
    };

    const std::map<std::string, std::string> commands = {
        {"stereo16.wav", ffmpeg + sine + "-ac 2 -c:a pcm_s16le " + quoted(out)},
        {"float.wav", ffmpeg + sine + "-c:a pcm_f32le " + quoted(out)},
        {"deep.flac", sox("-r 44100 -b 24 -c 1", "synth 0.5 sine 440 vol 0.125")},
        {"alac.m4a", ffmpeg + sine + "-c:a alac " + quoted(out)},
        {"aac.m4a", ffmpeg + sine + "-c:a aac " + quoted(out)},
        {"tone.mp3", ffmpeg + sine + "-c:a libmp3lame " + quoted(out)},
        {"tone.aiff", ffmpeg + sine + "-c:a pcm_s16be " + quoted(out)},
        {"surround.wav", ffmpeg + sine + "-ac 6 -c:a pcm_s16le " + quoted(out)},
        {"short.wav", sox("-r 44100 -b 16 -c 1", "synth 2205s sine 440 vol 0.125")},
        {"tenth.wav", sox("-r 44100 -b 16 -c 1", "synth 4410s sine 440 vol 0.125")},
        {"long.wav", sox("-r 48000 -b 16 -c 1", "synth 5 sine 440 vol 0.125")},
        // Half a second of silence, then half a second of tone.
        {"rise.wav", ffmpeg + "-f lavfi -i \"aevalsrc=if(gte(t\\,0.5)\\,0.125*sin(2*PI*440*t)\\,0):s=48000:d=1\" " +
                         "-c:a pcm_s16le " + quoted(out)},
        {"video.mp4", ffmpeg + picture + sine + "-c:v mpeg4 -c:a aac -shortest " + quoted(out)},
        {"silent.mp4", ffmpeg + picture + "-c:v mpeg4 " + quoted(out)},
        // White on the left, black on the right.
        {"halves.mp4", ffmpeg +
                           "-f lavfi -i color=white:size=64x48:rate=10:duration=1,"
                           "drawbox=x=32:y=0:w=32:h=48:color=black:t=fill -c:v mpeg4 -q:v 2 " +
                           quoted(out)},
    };
    std::string command;
    if (name == "portrait.mp4") {
        // A quarter turn in the display matrix, as phones store portrait video.
        command = ffmpeg + "-i " + quoted(mediaFixture("video.mp4")) + " -c copy -metadata:s:v:0 rotate=90 " + quoted(out);
    } else if (name == "halves-turned.mp4") {
        command = ffmpeg + "-i " + quoted(mediaFixture("halves.mp4")) + " -c copy -metadata:s:v:0 rotate=90 " + quoted(out);
    } else if (name.starts_with("junk")) {
        // A real file's first bytes followed by deterministic noise.
        const std::string source = name == "junk.wav" ? "stereo16.wav" : name == "junk.flac" ? "deep.flac"
                                 : name == "junk.m4a" ? "aac.m4a" : name == "junk.mp3" ? "tone.mp3" : "video.mp4";
        bytesOf(source, 64);
        std::ofstream file(out, std::ios::binary | std::ios::app);
        std::uint32_t state = 12345;
        for (int i = 0; i < 20000; ++i) {
            state = state * 1664525u + 1013904223u;
            file.put(static_cast<char>(state >> 24));
        }
    } else if (name == "nonfinite.wav") {
        // float.wav with NaN and infinities at nonFiniteSamples().
        std::filesystem::copy_file(mediaFixture("float.wav"), out);
        overwriteFloatSamples(out, nonFiniteSamples());
    } else if (name == "text.mp3") {
        std::ofstream(out) << "These are not the sounds you are looking for.\n";
    } else if (name == "cut.m4a") {
        bytesOf("aac.m4a", 2000);  // the index at the end is lost
    } else if (name == "cut.flac") {
        bytesOf("deep.flac", 20);  // ends inside the stream information block
    } else if (name == "overstated.mp3") {
        // The Info tag's frame count claims 0xFFFFFFFF frames, about 31,000 hours.
        std::ifstream in(mediaFixture("tone.mp3"), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        auto tag = bytes.find("Info");
        if (tag == std::string::npos)
            tag = bytes.find("Xing");
        if (tag == std::string::npos || !(bytes[tag + 7] & 1))
            throw std::runtime_error("tone.mp3 has no frame count to overstate");
        bytes.replace(tag + 8, 4, "\xff\xff\xff\xff");
        std::ofstream(out, std::ios::binary) << bytes;
    } else if (name == "cut.wav") {
        bytesOf("stereo16.wav", 78 + 96000);  // the 78-byte header and half the samples
    } else if (name == "empty.wav") {
        bytesOf("stereo16.wav", 44);  // header only
    } else if (const auto found = commands.find(name); found != commands.end()) {
        command = found->second;
    } else {
        throw std::logic_error("no fixture named " + name);
    }
    if (!command.empty() && (std::system(command.c_str()) != 0 || !std::filesystem::exists(out)))
        throw std::runtime_error("cannot make " + name);
    return made.emplace(name, out).first->second;
}

} // namespace tesmo::test
