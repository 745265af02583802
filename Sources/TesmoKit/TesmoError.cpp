/*
 * Builds the engine's exceptions: each factory first composes the readable text, then hands kind,
 * payload and text to the private constructor, which gives the text to std::runtime_error so that
 * what() returns it.
 */
#include "TesmoError.hpp"

namespace tesmo {

TesmoError::TesmoError(Kind kind, std::variant<std::string, std::int64_t> payload,
                       const std::string& description)
    : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

TesmoError TesmoError::missingWeight(std::string tensorName) {
    const std::string description = "Weight file is missing tensor " + tensorName;
    // The name is moved only now that the description holds its own copy of it.
    return {Kind::missingWeight, std::move(tensorName), description};
}

TesmoError TesmoError::malformedWeight(std::string tensorName, const std::string& detail) {
    const std::string description = "Weight file has tensor " + tensorName + " " + detail;
    return {Kind::malformedWeight, std::move(tensorName), description};
}

TesmoError TesmoError::audioTooShort(std::int64_t sampleCount) {
    return {Kind::audioTooShort, sampleCount,
            "Audio is too short (" + std::to_string(sampleCount) + " samples)"};
}

TesmoError TesmoError::audioIO(std::string message) {
    const std::string description = message;
    return {Kind::audioIO, std::move(message), description};
}

} // namespace tesmo
