/*
 * Maps a regular file read-only for the life of the object; the descriptor is needed only inside
 * the constructor, because a mapping outlasts the descriptor it was made from.
 */
#include "MappedFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tesmo {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        fail("cannot open", path, errno);
    struct stat info {};
    // errno is read as an argument here, before the throw unwinds `file` and its close can change
    // it.
    if (::fstat(file.fd, &info) != 0)
        fail("cannot read", path, errno);
    if (!S_ISREG(info.st_mode))
        fail("not a regular file", path, EINVAL);
    size_ = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file keeps data_ null and the destructor skips
    // munmap.
    if (size_ == 0)
        return;  // nothing to map; bytes() is empty
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p == MAP_FAILED)
        fail("cannot map", path, errno);
    data_ = static_cast<const std::byte*>(p);
}

MappedFile::~MappedFile() {
    if (data_)
        ::munmap(const_cast<std::byte*>(data_), size_);
}

} // namespace tesmo
