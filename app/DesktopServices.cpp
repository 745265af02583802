/*
 * Answers reads from two layers: pairs parsed once from the command line and, behind them, the
 * persistent settings. Writes and removals reach the settings alone, so an overridden key keeps
 * reading as its command-line value until the process ends.
 */
#include "DesktopServices.hpp"


namespace pravik {

DesktopServices::DesktopServices(QSettings& settings, const QStringList& arguments)
    : settings_(settings), overrides_(parseOverrides(arguments)) {}

QHash<QString, QString> DesktopServices::parseOverrides(const QStringList& arguments) {
    QHash<QString, QString> result;
    // The first argument is the program itself.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& key = arguments[i];
        // With `prog -a -5 --b -c` the result is just a = "-5": a value may start with a dash, and
        // the last key has no value.
        if (key.size() < 2 || !key.startsWith(u'-') || key.startsWith(QStringLiteral("--")))
            continue;
        result.insert(key.mid(1), arguments[i + 1]);
        ++i;
    }
    return result;
}

QVariant DesktopServices::value(const QString& key, const QVariant& fallback) const {
    if (auto it = overrides_.constFind(key); it != overrides_.constEnd())
        return *it;
    return settings_.value(key, fallback);
}

bool DesktopServices::contains(const QString& key) const {
    return overrides_.contains(key) || settings_.contains(key);
}

void DesktopServices::setValue(const QString& key, const QVariant& value) {
    settings_.setValue(key, value);
}

void DesktopServices::remove(const QString& key) { settings_.remove(key); }

}  // namespace pravik
