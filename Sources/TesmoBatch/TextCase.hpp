#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace tesmo {

// ASCII case changes, for file extensions and codec names.
inline std::string lowerCased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

inline std::string upperCased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace tesmo
