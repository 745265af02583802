#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// Variable-bit-rate MP3 output through LAME (libmp3lame), which is not linked:
// it is looked for once per process and opened with dlopen.
namespace tesmo::MP3Encoder {

// True when a complete LAME library was found. The first call runs the search;
// later calls are cheap.
bool isAvailable();

// The sample rates an MP3 file can have (Hz), ascending.
std::span<const int> sampleRates();

// Writes one or two planes of equal length as a VBR MP3 file with a LAME tag.
// Fails with BatchError encode, or CancellationError when `stop` is requested
// (tested before each block of 16,384 frames). From the file's creation on, a
// failure leaves a partial file behind; the caller removes it.
void write(std::span<const std::vector<float>> planes, int sampleRate, const std::filesystem::path& url,
           std::stop_token stop = {});

namespace detail {

// The folders searched for "libmp3lame.so.0", in order.
std::vector<std::filesystem::path> searchFolders();

// The library the search would keep among `folders`: the first copy that opens
// and has every entry point. Opened and closed again; used by tests.
std::optional<std::filesystem::path> firstCompleteLibrary(std::span<const std::filesystem::path> folders);

} // namespace detail

} // namespace tesmo::MP3Encoder
