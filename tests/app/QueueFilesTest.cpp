#include "QueueFiles.hpp"

#include <gtest/gtest.h>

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
