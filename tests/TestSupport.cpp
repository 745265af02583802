/*
 * Gives the tests a checkpoint that is generated once and loaded once, temporary folders that
 * remove themselves, and random arrays fixed by their seed.
 */
#include "TestSupport.hpp"

#include "CheckpointGenerator.hpp"
#include "Safetensors.hpp"

#include <random>
#include <stdexcept>
#include <unistd.h>

namespace tesmo::test {

const std::filesystem::path& checkpointPath() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = TESMO_TEST_CHECKPOINT;
        // An existing file is used as it is, so a change to the generator shows only after the old
        // file is deleted.
        if (!std::filesystem::exists(p)) {
            std::filesystem::create_directories(p.parent_path());
            CheckpointGenerator::write(p);
        }
        return p;
    }();
    return path;
}

const WeightMap& checkpointTensors() {
    static const WeightMap tensors = Safetensors::load(checkpointPath());
    return tensors;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pravik-test-XXXXXX").string();
    // mkdtemp writes the folder's final name over the X characters, so it needs a writable string.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal doesn't throw from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Array randomArray(Shape shape, std::uint64_t seed, float low, float high) {
    Array a(std::move(shape));
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<float> dist(low, high);
    for (float& v : a.values<float>())
        v = dist(engine);
    return a;
}

} // namespace tesmo::test
