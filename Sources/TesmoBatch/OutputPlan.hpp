#pragma once

#include "BatchSettings.hpp"
#include "MediaInfo.hpp"

#include <string>
#include <variant>

namespace tesmo {

// Where and how a result is written: container, codec, and whether the
// source's picture is carried over.
struct OutputPlan {
    struct Codec {
        struct PCM {
            int bits = 24;
            bool isFloat = false;  // `float` in the plan's terms; a keyword here
            bool bigEndian = false;
            bool operator==(const PCM&) const = default;
        };
        struct FLAC {
            int bits = 24;
            bool operator==(const FLAC&) const = default;
        };
        struct ALAC {
            int bits = 24;
            bool operator==(const ALAC&) const = default;
        };
        struct AAC {
            bool operator==(const AAC&) const = default;
        };
        struct MP3 {
            bool operator==(const MP3&) const = default;
        };

        std::variant<PCM, FLAC, ALAC, AAC, MP3> value;

        Codec() = default;
        Codec(PCM v) : value(v) {}
        Codec(FLAC v) : value(v) {}
        Codec(ALAC v) : value(v) {}
        Codec(AAC v) : value(v) {}
        Codec(MP3 v) : value(v) {}

        static Codec pcm(int bits, bool isFloat, bool bigEndian) { return PCM{bits, isFloat, bigEndian}; }
        static Codec flac(int bits) { return FLAC{bits}; }
        static Codec alac(int bits) { return ALAC{bits}; }
        static Codec aac() { return AAC{}; }
        static Codec mp3() { return MP3{}; }

        template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
        template <class Case> const Case* get() const { return std::get_if<Case>(&value); }
        bool operator==(const Codec&) const = default;
    };

    std::string fileExtension;  // lower case, no dot
    Codec codec;
    bool isVideo = false;

    bool operator==(const OutputPlan&) const = default;

    // Reads the source's url, kind, codec, losslessness, bit depth, float flag
    // and channel count, and the format setting only.
    static OutputPlan resolve(const MediaInfo& info, const BatchSettings& settings);
    // The finished card's short text, such as "FLAC · 24-bit".
    std::string label() const;
};

} // namespace tesmo
