#include "AppLanguage.hpp"

namespace pravik::AppLanguage {

void install(const DesktopServices&) {}

}  // namespace pravik::AppLanguage
