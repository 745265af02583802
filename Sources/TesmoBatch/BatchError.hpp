#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tesmo {

// The pipeline's errors. Every case carries one string (a file name or a
// detail); what() is the text shown to the user.
class BatchError : public std::runtime_error {
public:
    enum class Kind { unsupported, noAudio, tooShort, decode, encode, missingModel };

    static BatchError unsupported(std::string fileName);
    static BatchError noAudio(std::string fileName);
    static BatchError tooShort(std::string fileName);
    static BatchError decode(std::string detail);
    static BatchError encode(std::string detail);
    static BatchError missingModel(std::string modelFolder);

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

    bool operator==(const BatchError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    BatchError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
};

inline constexpr std::array allBatchErrorKinds{BatchError::Kind::unsupported, BatchError::Kind::noAudio,
                                               BatchError::Kind::tooShort,    BatchError::Kind::decode,
                                               BatchError::Kind::encode,      BatchError::Kind::missingModel};

} // namespace tesmo
