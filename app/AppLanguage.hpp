#pragma once

#include "DesktopServices.hpp"

namespace pravik::AppLanguage {

// Loads the translation of the stored interface language, when there is
// one, into the application. Call once, before any window is made.
void install(const DesktopServices& services);

}  // namespace pravik::AppLanguage
