#include "AppLanguage.hpp"

namespace pravik::AppLanguage {

void install(const DesktopServices&) {}

QString interfaceLanguage() { return QStringLiteral("en"); }

}  // namespace pravik::AppLanguage
