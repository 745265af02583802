/*
 * Builds two folder layouts in a temporary directory and checks the path that locate picks: a
 * resources folder inside the given folder, or else ../share/pravik, returned here although it was
 * never created.
 */
#include "Resources.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(ResourcesTest, BuildTreeFolderWinsOverInstalledLayout) {
    tesmo::test::TempDir dir;
    const fs::path build = dir / "build" / "app";
    fs::create_directories(build / "resources" / "Models");
    EXPECT_EQ(pravik::Resources::locate(build), build / "resources");

    const fs::path installed = dir / "usr" / "bin";
    fs::create_directories(installed);
    EXPECT_EQ(pravik::Resources::locate(installed), dir / "usr" / "share" / "pravik");
}

}  // namespace
