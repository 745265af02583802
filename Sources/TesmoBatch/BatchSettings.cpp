/*
 * Converts the processing choices to and from their stored JSON text. The rawValue overloads hold
 * the spelling of the cases, and reading searches the list of cases for the one whose raw value
 * matches, so the strings stand in one place. Reading goes key by key and throws a
 * SettingsDecodingError with the key path at the first problem, so a caller gets a complete record
 * or none.
 */
#include "BatchSettings.hpp"

#include <nlohmann/json.hpp>

namespace tesmo {

namespace {

using Json = nlohmann::json;
using Kind = SettingsDecodingError::Kind;

// The comparison is exact, so "WAV" finds nothing. A case missing from the list could be written
// but not read back, so a new enumerator must be added to both.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N>& all, std::string_view raw) {
    for (const E value : all)
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

[[noreturn]] void fail(Kind kind, std::vector<std::string> path, const std::string& description) {
    throw SettingsDecodingError(kind, std::move(path), description);
}

// Returns a reference into object, which must outlive it. The path says where object itself sits,
// and the missing key is added to this function's own copy: without "_0", the error names
// destination, folder, _0.
const Json& member(const Json& object, const std::string& key, std::vector<std::string> path) {
    const auto it = object.find(key);
    if (it == object.end()) {
        path.push_back(key);
        fail(Kind::keyNotFound, std::move(path), "No value associated with key \"" + key + "\".");
    }
    return *it;
}

std::string stringAt(const Json& object, const std::string& key, const std::vector<std::string>& path) {
    const Json& value = member(object, key, path);
    if (!value.is_string()) {
        auto at = path;
        at.push_back(key);
        fail(Kind::typeMismatch, std::move(at), "Expected to decode String but found another type instead.");
    }
    return value.get<std::string>();
}

// Serves top-level keys only, hence the empty path. A value that is not a string fails as
// typeMismatch in stringAt; a string that matches no case fails here as dataCorrupted.
template <class E, std::size_t N>
E choiceAt(const Json& object, const std::string& key, const std::array<E, N>& all) {
    const std::string raw = stringAt(object, key, {});
    const auto value = fromRaw(all, raw);
    if (!value)
        fail(Kind::dataCorrupted, {key}, "Cannot initialize from invalid String value " + raw);
    return *value;
}

// Accepts exactly one of the two known keys, and its value must be an object even for
// besideOriginal, which carries no data. An empty object and one with both keys fail alike;
// unknown keys are not counted.
Destination destinationFrom(const Json& object) {
    const std::vector<std::string> path{"destination"};
    if (!object.is_object())
        fail(Kind::typeMismatch, path, "Expected to decode Dictionary but found another type instead.");
    const bool beside = object.contains("besideOriginal"), inFolder = object.contains("folder");
    if (beside == inFolder)  // neither or both
        fail(Kind::typeMismatch, path, "Invalid number of keys found, expected one.");
    if (beside) {
        if (!object.at("besideOriginal").is_object())
            fail(Kind::typeMismatch, {"destination", "besideOriginal"},
                 "Expected to decode Dictionary but found another type instead.");
        return Destination::BesideOriginal{};
    }
    const Json& payload = object.at("folder");
    if (!payload.is_object())
        fail(Kind::typeMismatch, {"destination", "folder"}, "Expected to decode Dictionary but found another type instead.");
    return Destination::Folder{stringAt(payload, "_0", {"destination", "folder"})};
}

} // namespace

// These strings are the saved form, so changing one makes existing settings unreadable. In the
// two-way choices the second string stands for everything but the first case, so a third
// enumerator needs a branch of its own.
std::string_view rawValue(ModelChoice v) { return v == ModelChoice::general ? "general" : "laughter"; }
std::string_view rawValue(SpeedChoice v) { return v == SpeedChoice::fast ? "fast" : "standard"; }
std::string_view rawValue(StereoChoice v) { return v == StereoChoice::automatic ? "auto" : "mono"; }
std::string_view rawValue(OutputRate v) { return v == OutputRate::original ? "original" : "bandwidthExtension"; }
std::string_view rawValue(OutputFormat v) {
    switch (v) {
    case OutputFormat::automatic: return "auto";
    case OutputFormat::wav: return "wav";
    case OutputFormat::aiff: return "aiff";
    case OutputFormat::flac: return "flac";
    case OutputFormat::alac: return "alac";
    case OutputFormat::aac: return "aac";
    case OutputFormat::mp3: return "mp3";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::optional<ModelChoice> modelChoiceFromRaw(std::string_view raw) { return fromRaw(allModelChoices, raw); }
std::optional<SpeedChoice> speedChoiceFromRaw(std::string_view raw) { return fromRaw(allSpeedChoices, raw); }
std::optional<StereoChoice> stereoChoiceFromRaw(std::string_view raw) { return fromRaw(allStereoChoices, raw); }
std::optional<OutputFormat> outputFormatFromRaw(std::string_view raw) { return fromRaw(allOutputFormats, raw); }
std::optional<OutputRate> outputRateFromRaw(std::string_view raw) { return fromRaw(allOutputRates, raw); }

// The name is also the payload of the missingModel error, so users get to see it.
std::string_view folder(ModelChoice model) {
    return model == ModelChoice::general ? "NVIDIA-NemotronLabs-RE-USE" : "NVIDIA-NemotronLabs-RE-USE-laughter";
}

std::string encode(const BatchSettings& s) {
    nlohmann::ordered_json destination = nlohmann::ordered_json::object();
    if (const auto* f = s.destination.folder())
        destination["folder"] = {{"_0", f->path}};
    else
        destination["besideOriginal"] = nlohmann::ordered_json::object();
    // The ordered type writes keys as they were inserted; the plain json type would sort them by
    // name.
    nlohmann::ordered_json json;
    json["model"] = rawValue(s.model);
    json["speed"] = rawValue(s.speed);
    json["strength"] = s.strength;
    json["stereo"] = rawValue(s.stereo);
    json["format"] = rawValue(s.format);
    json["rate"] = rawValue(s.rate);
    json["destination"] = destination;
    json["suffix"] = s.suffix;
    // The suffix and the folder path must be UTF-8, as dump throws on other bytes.
    return json.dump();
}

BatchSettings decodeBatchSettings(std::string_view text) {
    // With exceptions turned off, the parser returns a discarded value for malformed text, which
    // the next test turns into this module's own error.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        fail(Kind::dataCorrupted, {}, "The given data was not valid JSON.");
    if (!json.is_object())
        fail(Kind::typeMismatch, {}, "Expected to decode Dictionary but found another type instead.");
    BatchSettings s;
    s.model = choiceAt(json, "model", allModelChoices);
    s.speed = choiceAt(json, "speed", allSpeedChoices);
    const Json& strength = member(json, "strength", {});
    // Integers pass as well, so a stored 1 is read as 1.0.
    if (!strength.is_number())
        fail(Kind::typeMismatch, {"strength"}, "Expected to decode Double but found another type instead.");
    s.strength = strength.get<double>();
    s.stereo = choiceAt(json, "stereo", allStereoChoices);
    s.format = choiceAt(json, "format", allOutputFormats);
    s.rate = choiceAt(json, "rate", allOutputRates);
    s.destination = destinationFrom(member(json, "destination", {}));
    s.suffix = stringAt(json, "suffix", {});
    return s;
}

} // namespace tesmo
