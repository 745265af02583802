#pragma once

#include "DesktopServices.hpp"

#include <QString>

namespace pravik::AppLanguage {

// Loads the translation of the stored interface language, when there is
// one, into the application. Call once, before any window is made.
void install(const DesktopServices& services);

// The language the interface runs in, as a code such as "en" or "de".
QString interfaceLanguage();

}  // namespace pravik::AppLanguage
