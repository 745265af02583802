#include "QueueFiles.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(QueueFilesTest, FinderOrderComparesNumbersAsNumbersAndIgnoresCase) {
    const struct {
        std::vector<fs::path> given;
        std::vector<fs::path> sorted;
    } cases[] = {
        {{"/m/b.wav", "/m/a10.wav", "/m/a2.wav"}, {"/m/a2.wav", "/m/a10.wav", "/m/b.wav"}},
        {{"/m/Take 10.wav", "/m/take 9.wav"}, {"/m/take 9.wav", "/m/Take 10.wav"}},
        {{"/m/B.wav", "/m/a.wav"}, {"/m/a.wav", "/m/B.wav"}},
        {{"/m/x100.wav", "/m/x0099.wav"}, {"/m/x0099.wav", "/m/x100.wav"}},
        {{"/z/a.wav", "/m/z/a.wav"}, {"/m/z/a.wav", "/z/a.wav"}},
    };
    for (const auto& c : cases) {
        auto paths = c.given;
        pravik::QueueFiles::sortInFinderOrder(paths);
        EXPECT_EQ(paths, c.sorted) << c.given.front();
    }
}

TEST(QueueFilesTest, StandardizedRemovesDotComponents) {
    EXPECT_EQ(pravik::QueueFiles::standardized("/m/./x/../a.wav"), fs::path("/m/a.wav"));
}

}  // namespace

namespace {

TEST(QueueFilesTest, AFolderThatCannotBeReadDoesNotEndTheScan) {
    // Two folders nested beyond the longest path the system opens, one made
    // before the files and one after, so that whatever order the folder is
    // listed in, a failure comes before some of the files.
    tesmo::test::TempDir dir;
    const auto root = dir / "drop";
    fs::create_directories(root);
    const auto nestDeeply = [&](const char* top) {
        // Made one level at a time relative to the last, as no full path reaches that deep.
        fs::create_directory(root / top);
        int folder = ::open((root / top).c_str(), O_DIRECTORY);
        const std::string name(250, 'd');
        for (int level = 0; level < 20 && folder >= 0; ++level) {
            ::mkdirat(folder, name.c_str(), 0755);
            const int inner = ::openat(folder, name.c_str(), O_DIRECTORY);
            ::close(folder);
            folder = inner;
        }
        ASSERT_GE(folder, 0);
        ::close(::openat(folder, "deep.wav", O_CREAT | O_WRONLY, 0644));
        ::close(folder);
    };
    nestDeeply("x");
    std::vector<std::string> expected;
    for (const char* name : {"a.wav", "b.mp3", "c.flac", "d.m4a", "e.wav", "f.wav"}) {
        std::ofstream(root / name) << "x";
        expected.push_back((root / name).string());
    }
    nestDeeply("y");

    std::vector<std::string> found;
    for (const auto& path : pravik::QueueFiles::candidates({root}))
        found.push_back(path.string());
    std::ranges::sort(found);
    EXPECT_EQ(found, expected);
    std::system(("rm -rf '" + root.string() + "'").c_str());  // deeper than the folder removal reaches
}

}  // namespace
