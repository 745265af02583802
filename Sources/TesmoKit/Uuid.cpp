/*
 * Fills 16 bytes from std::random_device, overwrites the version and variant bits, and prints the
 * result as hexadecimal text.
 */
#include "Uuid.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

namespace tesmo {

std::string randomUUID() {
    std::random_device device;
    std::uint8_t b[16];
    for (auto& byte : b)
        byte = static_cast<std::uint8_t>(device());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hexadecimal digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace tesmo
