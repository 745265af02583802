#pragma once

#include <string>

namespace tesmo {

// A new random (version 4) UUID in upper-case text, 8-4-4-4-12.
std::string randomUUID();

} // namespace tesmo
