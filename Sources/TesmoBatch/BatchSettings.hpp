#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmo {

// Which weights the engine uses.
enum class ModelChoice { general, laughter };
// How the engine cuts the signal: 10 s pieces with crossfades, or 5 s pieces overlapping by half.
enum class SpeedChoice { fast, standard };
// Identical channels enhanced once ("auto"), or everything mixed to one channel first.
enum class StereoChoice { automatic, mono };
// The source's format when lossless and AAC otherwise ("auto"), or a fixed format.
enum class OutputFormat { automatic, wav, aiff, flac, alac, aac, mp3 };
// The source's rate, or at least 48 kHz.
enum class OutputRate { original, bandwidthExtension };

inline constexpr std::array allModelChoices{ModelChoice::general, ModelChoice::laughter};
inline constexpr std::array allSpeedChoices{SpeedChoice::fast, SpeedChoice::standard};
inline constexpr std::array allStereoChoices{StereoChoice::automatic, StereoChoice::mono};
inline constexpr std::array allOutputFormats{OutputFormat::automatic, OutputFormat::wav,  OutputFormat::aiff,
                                             OutputFormat::flac,      OutputFormat::alac, OutputFormat::aac,
                                             OutputFormat::mp3};
inline constexpr std::array allOutputRates{OutputRate::original, OutputRate::bandwidthExtension};

// Raw values are the stored form ("auto" for the cases named `automatic`,
// since `auto` is a keyword here).
std::string_view rawValue(ModelChoice value);
std::string_view rawValue(SpeedChoice value);
std::string_view rawValue(StereoChoice value);
std::string_view rawValue(OutputFormat value);
std::string_view rawValue(OutputRate value);
std::optional<ModelChoice> modelChoiceFromRaw(std::string_view raw);
std::optional<SpeedChoice> speedChoiceFromRaw(std::string_view raw);
std::optional<StereoChoice> stereoChoiceFromRaw(std::string_view raw);
std::optional<OutputFormat> outputFormatFromRaw(std::string_view raw);
std::optional<OutputRate> outputRateFromRaw(std::string_view raw);

// The model's folder under the models folder.
std::string_view folder(ModelChoice model);

// Where results are written.
struct Destination {
    struct BesideOriginal {
        bool operator==(const BesideOriginal&) const = default;
    };
    struct Folder {
        std::string path;  // absolute
        bool operator==(const Folder&) const = default;
    };

    std::variant<BesideOriginal, Folder> value;

    Destination() = default;
    Destination(BesideOriginal v) : value(v) {}
    Destination(Folder v) : value(std::move(v)) {}

    // The chosen folder, or none for beside the original.
    const Folder* folder() const { return std::get_if<Folder>(&value); }
    bool operator==(const Destination&) const = default;
};

// The user's processing choices.
struct BatchSettings {
    ModelChoice model = ModelChoice::general;
    SpeedChoice speed = SpeedChoice::fast;
    double strength = 1.0;  // clamped by the processor, not here
    StereoChoice stereo = StereoChoice::automatic;
    OutputFormat format = OutputFormat::automatic;
    OutputRate rate = OutputRate::original;
    Destination destination;
    std::string suffix = "-enhanced";

    bool operator==(const BatchSettings&) const = default;
};

// Stored settings that cannot be read back; nothing of them is used.
class SettingsDecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };
    SettingsDecodingError(Kind kind, std::vector<std::string> codingPath, const std::string& description)
        : std::runtime_error(description), kind_(kind), codingPath_(std::move(codingPath)) {}
    Kind kind() const { return kind_; }
    const std::vector<std::string>& codingPath() const { return codingPath_; }

private:
    Kind kind_;
    std::vector<std::string> codingPath_;
};

// The JSON form: the eight keys in field order; the destination as
// {"besideOriginal": {}} or {"folder": {"_0": path}}.
std::string encode(const BatchSettings& settings);
// The whole record or SettingsDecodingError; keys beyond the eight are ignored.
BatchSettings decodeBatchSettings(std::string_view json);

} // namespace tesmo
