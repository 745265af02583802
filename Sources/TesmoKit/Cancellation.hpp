#pragma once

#include <exception>
#include <stop_token>

namespace tesmo {

// The caller's task was cancelled. Passed on unchanged by every layer; callers
// treat it as "stopped", never as a failure to report.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace tesmo
