#include "Format.hpp"

namespace pravik::ui {

QString Format::duration(double) { return QStringLiteral("0:00"); }
QString Format::rate(double) { return {}; }
QString Format::channels(int) { return {}; }
QString Format::timeEstimate(double, bool) { return {}; }
const QLocale& Format::locale() {
    static const QLocale value;
    return value;
}

}  // namespace pravik::ui
