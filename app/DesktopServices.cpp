#include "DesktopServices.hpp"

#include <QDebug>

namespace pravik {

DesktopServices::DesktopServices(QSettings& settings, const QStringList& arguments, Hooks hooks)
    : settings_(settings), overrides_(parseOverrides(arguments)), hooks_(std::move(hooks)) {}

QHash<QString, QString> DesktopServices::parseOverrides(const QStringList& arguments) {
    QHash<QString, QString> result;
    // The first argument is the program itself.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& key = arguments[i];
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

void DesktopServices::announce(const QString& text) const {
    qDebug().noquote() << "announce:" << text;
    if (hooks_.announce)
        hooks_.announce(text);
}

void DesktopServices::requestAttention() const {
    if (hooks_.requestAttention)
        hooks_.requestAttention();
}

void DesktopServices::alert(const QString& title, const QString& message) const {
    if (hooks_.alert)
        hooks_.alert(title, message);
    else
        qWarning().noquote() << title << message;
}

std::vector<std::filesystem::path> DesktopServices::openPanel() const {
    return hooks_.openPanel ? hooks_.openPanel() : std::vector<std::filesystem::path>{};
}

}  // namespace pravik
