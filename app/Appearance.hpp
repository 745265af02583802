#pragma once

#include "DesktopServices.hpp"

#include <QPalette>

#include <optional>

namespace pravik {

enum class Appearance { dark, light };

// The appearance forced by the stored "TesmoAppearance" ("dark" or "light",
// exactly); none leaves the application following the desktop.
std::optional<Appearance> forcedAppearance(const DesktopServices& services);

QPalette palette(Appearance appearance);

// Sets the application's palette when an appearance is forced.
void applyForcedAppearance(const DesktopServices& services);

}  // namespace pravik
