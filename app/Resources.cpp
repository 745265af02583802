/*
 * Resolves the resource folder once from the executable's location and builds the models path on
 * it.
 */
#include "Resources.hpp"

#include "PathText.hpp"

#include <QCoreApplication>

#include <system_error>

namespace pravik::Resources {

std::filesystem::path locate(const std::filesystem::path& executableFolder) {
    const auto beside = executableFolder / "resources";
    std::error_code error;
    if (std::filesystem::is_directory(beside, error))
        return beside;
    // A failed check also ends here, as the error code keeps is_directory from throwing;
    // /opt/x/bin gives /opt/x/share/pravik.
    return (executableFolder.parent_path() / "share" / "pravik").lexically_normal();
}

const std::filesystem::path& folder() {
    static const std::filesystem::path value = locate(toPath(QCoreApplication::applicationDirPath()));
    return value;
}

std::filesystem::path modelsDirectory() { return folder() / "Models"; }

}  // namespace pravik::Resources
