#pragma once

#include <filesystem>

namespace pravik::Resources {

// The application's resources: the "resources" folder beside the executable
// when it runs from the build tree, else <prefix>/share/pravik of the
// installed program. Found once, on first use; needs the application object.
const std::filesystem::path& folder();

// Where resources are for an executable in `executableFolder`.
std::filesystem::path locate(const std::filesystem::path& executableFolder);

// The "Models" folder among them, holding one folder per model.
std::filesystem::path modelsDirectory();

}  // namespace pravik::Resources
