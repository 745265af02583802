#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace tesmo {

// The engine's errors; what() is the text shown to the user.
class TesmoError : public std::runtime_error {
public:
    enum class Kind { missingWeight, audioTooShort, audioIO, malformedWeight };

    static TesmoError missingWeight(std::string tensorName);
    // A tensor the network cannot use (wrong shape, values that are not
    // finite): "Weight file has tensor <name> <detail>".
    static TesmoError malformedWeight(std::string tensorName, const std::string& detail);
    static TesmoError audioTooShort(std::int64_t sampleCount);
    static TesmoError audioIO(std::string message);

    Kind kind() const { return kind_; }
    // The payload of missingWeight and malformedWeight (the tensor name) and
    // audioIO (the message).
    const std::string& text() const { return std::get<std::string>(payload_); }
    // The payload of audioTooShort.
    std::int64_t sampleCount() const { return std::get<std::int64_t>(payload_); }

private:
    TesmoError(Kind kind, std::variant<std::string, std::int64_t> payload, const std::string& description);

    Kind kind_;
    std::variant<std::string, std::int64_t> payload_;
};

} // namespace tesmo
