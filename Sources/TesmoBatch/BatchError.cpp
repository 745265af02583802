/*
 * Builds the pipeline's exceptions: a named factory pairs a kind with one string, and the private
 * constructor turns that pair into the user's sentence while the object is made. The base class
 * keeps the finished text; kind and payload stay apart from it for callers that compare them.
 */
#include "BatchError.hpp"

#include <utility>

namespace tesmo {

namespace {

// There is no default label, so a compiler can warn about a new kind left out. A value outside the
// enumerators yields the bare payload.
std::string describe(BatchError::Kind kind, const std::string& payload) {
    switch (kind) {
    case BatchError::Kind::unsupported: return "Unsupported file type: " + payload;
    case BatchError::Kind::noAudio: return payload + " has no audio track";
    case BatchError::Kind::tooShort: return payload + " is too short (under 0.1 s)";
    case BatchError::Kind::decode: return "Couldn\u2019t read the file: " + payload;
    case BatchError::Kind::encode: return "Couldn\u2019t save the result: " + payload;
    case BatchError::Kind::missingModel: return "Model not found: " + payload;
    }
    return payload;
}

} // namespace

// The base is initialised first, so describe still reads the full payload before the move empties
// it.
BatchError::BatchError(Kind kind, std::string payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

BatchError BatchError::unsupported(std::string fileName) { return {Kind::unsupported, std::move(fileName)}; }
BatchError BatchError::noAudio(std::string fileName) { return {Kind::noAudio, std::move(fileName)}; }
BatchError BatchError::tooShort(std::string fileName) { return {Kind::tooShort, std::move(fileName)}; }
BatchError BatchError::decode(std::string detail) { return {Kind::decode, std::move(detail)}; }
BatchError BatchError::encode(std::string detail) { return {Kind::encode, std::move(detail)}; }
BatchError BatchError::missingModel(std::string modelFolder) { return {Kind::missingModel, std::move(modelFolder)}; }

} // namespace tesmo
