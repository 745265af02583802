#pragma once

#include <filesystem>
#include <vector>

namespace pravik::QueueFiles {

// The media files among `urls`, in the order given, folders expanded
// recursively without their hidden files; paths that do not exist are
// skipped.
std::vector<std::filesystem::path> candidates(const std::vector<std::filesystem::path>& urls);

// Sorts as a file manager lists names: digit runs compare as numbers, the
// rest without regard to case; equal paths keep their order.
void sortInFinderOrder(std::vector<std::filesystem::path>& paths);

// The same file however its path is spelled ("." and ".." components).
std::filesystem::path standardized(const std::filesystem::path& path);

}  // namespace pravik::QueueFiles
