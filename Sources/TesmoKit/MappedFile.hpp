#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace tesmo {

// A whole file mapped read-only into memory for the life of the object.
// Opening failures throw std::filesystem::filesystem_error.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tesmo
