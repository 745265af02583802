/*
 * Turns a map of named float arrays into one safetensors file: an eight-byte length, a JSON
 * header, then the raw element data. The data is gathered in memory first, because the header must
 * state each tensor's byte range before any of it is written. Each array passes through a
 * conversion to the chosen element type on its way into that buffer. The bytes go to a side file
 * that takes the final name once the stream has closed without error.
 */
#include "SafetensorsWriter.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

namespace tesmo {

namespace {

const char* typeName(SafetensorsType type) {
    switch (type) {
    case SafetensorsType::f32: return "F32";
    case SafetensorsType::f16: return "F16";
    case SafetensorsType::bf16: return "BF16";
    }
    return "";
}

void append(std::string& data, const Array& array, SafetensorsType type) {
    const auto values = array.values<float>();
    switch (type) {
    case SafetensorsType::f32:
        data.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
        break;
    case SafetensorsType::f16:
        for (const float v : values) {
            const Half h = halfFromFloat(v);
            data.append(reinterpret_cast<const char*>(&h.bits), 2);
        }
        break;
    case SafetensorsType::bf16:
        for (const float v : values) {  // truncation is enough for test data
            // Keeps the sign, the exponent and the top seven mantissa bits: 1.0f is 0x3F800000 and
            // becomes 0x3F80.
            const auto bits = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(v) >> 16);
            data.append(reinterpret_cast<const char*>(&bits), 2);
        }
        break;
    }
}

} // namespace

void writeSafetensors(const std::filesystem::path& path, const WeightMap& tensors, SafetensorsType type,
                      bool markGenerated) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", "pt"}};
    if (markGenerated)
        header["__metadata__"][generatedMetadataKey] = "stand-in written by Pravik's checkpoint generator, not trained";
    std::string data;
    for (const auto& [name, array] : tensors) {
        // Offsets count from the start of the data section, not of the file, so the header's own
        // length never changes them.
        const std::size_t begin = data.size();
        append(data, array, type);
        header[name] = {{"dtype", typeName(type)}, {"shape", array.shape()}, {"data_offsets", {begin, data.size()}}};
    }
    std::string text = header.dump();
    // A 61-byte header gets three spaces; one of 64 gets none, thanks to the outer modulo.
    text.append((8 - text.size() % 8) % 8, ' ');  // keeps the data section aligned

    // Taken after the padding, since readers find the data by this length.
    std::uint64_t length = text.size();
    char prefix[8];
    for (int i = 0; i < 8; ++i)
        prefix[i] = static_cast<char>((length >> (8 * i)) & 0xff);

    const std::filesystem::path partial = path.string() + ".partial-" + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(prefix, 8);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing flushes, so the check below also catches errors in the last buffered bytes.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw std::filesystem::filesystem_error("cannot write", partial,
                                                    std::make_error_code(std::errc::io_error));
        }
    }
    std::filesystem::rename(partial, path);
}

} // namespace tesmo
