/*
 * Writes planes of float samples as an MP3 file through LAME, which is loaded at run time, so the
 * program can start without it and loses only this format. The first use searches a list of
 * folders and keeps the outcome, found or not, for the life of the process. Writing checks its
 * input, sets up the encoder, creates the file, encodes block by block, flushes, and then returns
 * to the start to fill in the information frame. Encoder and file failures are thrown as
 * BatchError encode, and a stop request is looked at before each block.
 */
#include "MP3Encoder.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "SampleValues.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace tesmo::MP3Encoder {

namespace {

// The number in the name is the interface version, so a library with another one is not picked up.
constexpr const char* libraryName = "libmp3lame.so.0";

// LAME's C interface, declared here so that no LAME header is needed at build
// time. The encoder state is opaque to us.
using LameHandle = void*;
using InitFn = LameHandle (*)();
using SetIntFn = int (*)(LameHandle, int);
using SetFloatFn = int (*)(LameHandle, float);
using InitParamsFn = int (*)(LameHandle);
using EncodeFloatFn = int (*)(LameHandle, const float*, const float*, int, unsigned char*, int);
using FlushFn = int (*)(LameHandle, unsigned char*, int);
using LametagFn = std::size_t (*)(LameHandle, unsigned char*, std::size_t);
using CloseFn = int (*)(LameHandle);

constexpr int vbrDefault = 4;  // vbr_mtrh in LAME's vbr_mode
// On LAME's scale a lower value means better quality and larger files.
constexpr float vbrQuality = 2.0f;
// Tied to outputBytes: 1.25 × 16,384 is 20,480, and 7,200 more make 27,680. A larger block needs a
// larger output buffer.
constexpr int blockFrames = 16'384;
constexpr int outputBytes = 27'680;  // LAME's worst case per block: 1.25 × 16,384 + 7,200

// Lets unique_ptr own the library. The deleter is not run for null, so a failed dlopen is not
// closed.
struct DlCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using DlHandle = std::unique_ptr<void, DlCloser>;

// The function pointers are valid only while the handle is open, so they are kept together with
// it. The handle also makes the struct movable but not copyable.
struct Library {
    DlHandle handle;
    std::filesystem::path path;
    InitFn init = nullptr;
    SetIntFn setInSamplerate = nullptr;
    SetIntFn setOutSamplerate = nullptr;
    SetIntFn setNumChannels = nullptr;
    SetIntFn setVBR = nullptr;
    SetFloatFn setVBRQuality = nullptr;
    SetIntFn setBWriteVbrTag = nullptr;
    SetIntFn setWriteId3tagAutomatic = nullptr;
    InitParamsFn initParams = nullptr;
    EncodeFloatFn encodeBufferIeeeFloat = nullptr;
    FlushFn encodeFlush = nullptr;
    LametagFn getLametagFrame = nullptr;
    CloseFn close = nullptr;
};

// The type comes from the slot and nothing compares it with the library, so the aliases above must
// match LAME's real signatures.
template <typename Fn>
bool lookUp(void* handle, const char* name, Fn& slot) {
    void* symbol = dlsym(handle, name);
    slot = reinterpret_cast<Fn>(symbol);
    return symbol != nullptr;
}

// Looks the entry points up in order and stops at the first one missing.
std::optional<Library> open(const std::filesystem::path& path) {
    // RTLD_NOW binds all functions at once, so an unresolved one fails here and not in the middle
    // of a file. RTLD_LOCAL keeps LAME's names out of the lookups of libraries loaded later.
    DlHandle handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle)
        return std::nullopt;
    Library lib;
    void* h = handle.get();
    const bool complete = lookUp(h, "lame_init", lib.init) &&
                          lookUp(h, "lame_set_in_samplerate", lib.setInSamplerate) &&
                          lookUp(h, "lame_set_out_samplerate", lib.setOutSamplerate) &&
                          lookUp(h, "lame_set_num_channels", lib.setNumChannels) &&
                          lookUp(h, "lame_set_VBR", lib.setVBR) &&
                          lookUp(h, "lame_set_VBR_quality", lib.setVBRQuality) &&
                          lookUp(h, "lame_set_bWriteVbrTag", lib.setBWriteVbrTag) &&
                          lookUp(h, "lame_set_write_id3tag_automatic", lib.setWriteId3tagAutomatic) &&
                          lookUp(h, "lame_init_params", lib.initParams) &&
                          lookUp(h, "lame_encode_buffer_ieee_float", lib.encodeBufferIeeeFloat) &&
                          lookUp(h, "lame_encode_flush", lib.encodeFlush) &&
                          lookUp(h, "lame_get_lametag_frame", lib.getLametagFrame) &&
                          lookUp(h, "lame_close", lib.close);
    if (!complete)
        return std::nullopt;  // the handle closes here
    // Without this move the library would be unloaded on return and the pointers would dangle.
    lib.handle = std::move(handle);
    lib.path = path;
    return lib;
}

// A file that exists but cannot be loaded, or lacks an entry point, does not end the search; the
// next folder gets its turn.
std::optional<Library> search(std::span<const std::filesystem::path> folders) {
    for (const auto& folder : folders) {
        const auto candidate = folder / libraryName;
        std::error_code error;
        if (!std::filesystem::exists(candidate, error))
            continue;
        if (auto lib = open(candidate))
            return lib;
    }
    return std::nullopt;
}

// Debian's multiarch folder for the architecture we were built for.
constexpr const char* multiarchTriplet() {
#if defined(__x86_64__)
    return "x86_64-linux-gnu";
#elif defined(__aarch64__)
    return "aarch64-linux-gnu";
#elif defined(__i386__)
    return "i386-linux-gnu";
#elif defined(__arm__)
    return "arm-linux-gnueabihf";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "powerpc64le-linux-gnu";
#elif defined(__s390x__)
    return "s390x-linux-gnu";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64-linux-gnu";
#else
    // With no known folder name, searchFolders leaves the multiarch entry out.
    return nullptr;
#endif
}

// The static is initialised once, on the first call, while other threads wait. A failed search is
// kept too, so a library installed later is found only after a restart.
const std::optional<Library>& lame() {
    static const std::optional<Library> library = [] {
        const auto folders = detail::searchFolders();
        return search(folders);
    }();
    return library;
}

// Carries the close function found at run time, since there is no linked lame_close to call.
struct EncoderCloser {
    CloseFn close;
    void operator()(void* handle) const { close(handle); }
};

// A file descriptor closed on every path; a failure to close is ignored.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The error number is passed in because building the message could overwrite errno.
[[noreturn]] void failWrite(const std::filesystem::path& url, int error) {
    throw BatchError::encode(url.filename().string() + ": " + std::strerror(error));
}

// One write call may take fewer bytes than offered: if 10,000 of 27,000 are taken, the next round
// offers the remaining 17,000. EINTR means that nothing was written, so the same bytes are offered
// again. A count of zero returns at once.
void writeAll(const File& file, const unsigned char* bytes, std::size_t count, const std::filesystem::path& url) {
    while (count > 0) {
        const ssize_t written = ::write(file.fd(), bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWrite(url, errno);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

} // namespace

namespace detail {

// Lists the folders in order of preference, the program's own before the system's. An installed
// program tries <prefix>/lib/pravik, then its bin folder, and skips /usr/local/lib; one run from
// elsewhere tries its own folder, then /usr/local/lib. If the program's path cannot be read, only
// the system folders remain.
std::vector<std::filesystem::path> searchFolders() {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // Resolves symbolic links, so a program started through a link still searches beside the real
    // file.
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    const auto executableFolder = error ? std::filesystem::path() : executable.parent_path();

    // Installed as <prefix>/bin/<program> with the resources in <prefix>/share/pravik.
    bool installed = false;
    if (!executableFolder.empty() && executableFolder.filename() == "bin") {
        const auto prefix = executableFolder.parent_path();
        std::error_code ignored;
        installed = std::filesystem::is_directory(prefix / "share" / "pravik", ignored);
        if (installed)
            folders.push_back(prefix / "lib" / "pravik");
    }
    if (!executableFolder.empty())
        folders.push_back(executableFolder);
    if (!installed)
        folders.emplace_back("/usr/local/lib");
    if (const char* triplet = multiarchTriplet())
        folders.push_back(std::filesystem::path("/usr/lib") / triplet);
    folders.emplace_back("/usr/lib");
    return folders;
}

// Runs the same search as lame() but leaves its cached result alone. The library found is closed
// again on return, so only the path is handed out.
std::optional<std::filesystem::path> firstCompleteLibrary(std::span<const std::filesystem::path> folders) {
    if (auto lib = search(folders))
        return lib->path;
    return std::nullopt;
}

} // namespace detail

// The first call may load the library, as lame() does the search then.
bool isAvailable() { return lame().has_value(); }

// The order must stay ascending, because BatchProcessor::outputRate takes the first entry that is
// high enough. Static storage keeps the returned span valid.
std::span<const int> sampleRates() {
    static constexpr std::array<int, 9> rates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return rates;
}

// With two planes, the second must be at least as long as the first, whose size sets the frame
// count. The input checks come before the file is opened, because opening truncates it: a refused
// call leaves an existing file as it was.
void write(std::span<const std::vector<float>> planes, int sampleRate, const std::filesystem::path& url,
           std::stop_token stop) {
    const auto& lib = lame();
    if (!lib)
        throw BatchError::encode("MP3 encoder (libmp3lame) not found");
    const int channels = static_cast<int>(planes.size());
    if (channels != 1 && channels != 2)
        throw BatchError::encode("MP3 holds 1 or 2 channels, not " + std::to_string(channels));
    const auto rates = sampleRates();
    if (std::find(rates.begin(), rates.end(), sampleRate) == rates.end())
        throw BatchError::encode("MP3 doesn\u2019t support " + std::to_string(sampleRate) + " Hz");
    // LAME makes a file of zero frames that no reader opens: refused rather than
    // reported as written.
    if (planes[0].empty())
        throw BatchError::encode("no audio to write as MP3");

    // Owns the encoder from here on, so the throws below release it too.
    const std::unique_ptr<void, EncoderCloser> encoder(lib->init(), EncoderCloser{lib->close});
    if (!encoder)
        throw BatchError::encode("cannot start the MP3 encoder");
    void* gfp = encoder.get();
    // The settings must all be made before initParams, which applies them together and reports a
    // combination it cannot use.
    lib->setInSamplerate(gfp, sampleRate);
    lib->setOutSamplerate(gfp, sampleRate);  // no resampling inside the encoder
    lib->setNumChannels(gfp, channels);
    lib->setVBR(gfp, vbrDefault);
    lib->setVBRQuality(gfp, vbrQuality);
    lib->setBWriteVbrTag(gfp, 1);
    // Automatic ID3 tags would put other bytes at the start of the stream. The last step writes
    // the information frame at offset 0 and relies on its place being there.
    lib->setWriteId3tagAutomatic(gfp, 0);
    if (lib->initParams(gfp) < 0)
        throw BatchError::encode("MP3 encoder rejected " + std::to_string(sampleRate) + " Hz, " +
                                 std::to_string(channels) + " ch");

    // Declared after the encoder so that it closes first.
    const File file(::open(url.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd() < 0)
        throw BatchError::encode("cannot create " + url.filename().string());

    std::vector<unsigned char> output(outputBytes);
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    // LAME's float entry point takes ±1 as full scale, so samples go through clampedSample on the
    // way. The target must have room for the whole source span.
    const auto clampInto = [](std::span<const float> from, std::vector<float>& to) {
        std::transform(from.begin(), from.end(), to.begin(), clampedSample);
    };

    const std::size_t frames = planes[0].size();
    for (std::size_t start = 0; start < frames; start += blockFrames) {
        throwIfCancelled(stop);
        // The last block may be shorter: 40,000 frames make blocks of 16,384, 16,384 and 7,232.
        // Past count the reused buffers still hold older samples, so the encoder is told the
        // count.
        const std::size_t count = std::min<std::size_t>(blockFrames, frames - start);
        clampInto(std::span(planes[0]).subspan(start, count), left);
        if (channels == 2)
            clampInto(std::span(planes[1]).subspan(start, count), right);
        // For one channel both pointers name the left buffer, so the encoder gets a valid address
        // either way.
        const float* rightBuffer = channels == 2 ? right.data() : left.data();
        const int bytes = lib->encodeBufferIeeeFloat(gfp, left.data(), rightBuffer, static_cast<int>(count),
                                                     output.data(), outputBytes);
        // Zero is a normal result: LAME holds samples back until it has enough for a frame, and
        // writeAll then does nothing.
        if (bytes < 0)
            throw BatchError::encode("MP3 encoder error " + std::to_string(bytes));
        writeAll(file, output.data(), static_cast<std::size_t>(bytes), url);
    }

    // Brings out the samples LAME still holds; without it the end of the sound would be missing.
    const int flushed = lib->encodeFlush(gfp, output.data(), outputBytes);
    if (flushed < 0)
        throw BatchError::encode("MP3 encoder error " + std::to_string(flushed));
    writeAll(file, output.data(), static_cast<std::size_t>(flushed), url);

    // LAME reserved room for its information frame at the start of the stream.
    const std::size_t tag = lib->getLametagFrame(gfp, output.data(), output.size());
    // Zero means there is no such frame, and a value above the buffer size is the space it would
    // have needed. In both cases the file stays as written. The frame fills the space reserved for
    // it, so the audio after it is not touched.
    if (tag >= 1 && tag <= output.size()) {
        if (::lseek(file.fd(), 0, SEEK_SET) < 0)
            failWrite(url, errno);
        writeAll(file, output.data(), tag, url);
    }
}

} // namespace tesmo::MP3Encoder
