/*
 * Backs the settings window with values kept elsewhere. The language choice and the pane are read
 * back from storage on each call, so no copy here can go stale, and their setters signal only
 * after a changed value is written. The launch language, language list and MP3 support are instead
 * taken once, at construction.
 */
#include "PreferencesModel.hpp"

#include "AppLanguage.hpp"
#include "MP3Encoder.hpp"

#include <QLocale>

#include <cmath>

namespace pravik {

PreferencesModel::Environment PreferencesModel::Environment::current(const DesktopServices& services) {
    return {AppLanguage::atLaunch(services), AppLanguage::available(), tesmo::MP3Encoder::isAvailable()};
}

PreferencesModel::PreferencesModel(DesktopServices& services, std::function<bool()> quit, QObject* parent)
    : PreferencesModel(services, Environment::current(services), std::move(quit), parent) {}

PreferencesModel::PreferencesModel(DesktopServices& services, Environment environment, std::function<bool()> quit,
                                   QObject* parent)
    : QObject(parent), services_(services), environment_(std::move(environment)), quit_(std::move(quit)) {}

QString PreferencesModel::chosen() const { return AppLanguage::chosen(services_); }

void PreferencesModel::setChosen(const QString& code) {
    if (code == chosen())
        return;
    AppLanguage::setChosen(services_, code);
    emit chosenChanged();
}

// With nothing stored yet, the pane reads as "general", so setting "general" then writes and
// signals nothing.
QString PreferencesModel::pane() const {
    return services_.value(QString::fromLatin1(paneKey), QStringLiteral("general")).toString();
}

void PreferencesModel::setPane(const QString& pane) {
    if (pane == this->pane())
        return;
    services_.setValue(QString::fromLatin1(paneKey), pane);
    emit paneChanged();
}

QString PreferencesModel::languageName(const QString& code) { return AppLanguage::name(code); }

QString PreferencesModel::percent(double fraction) {
    // The interface's language with the user's region, as for every number
    // the interface shows.
    const QLocale language(AppLanguage::interfaceLanguage());
    const QLocale locale(language.language(), language.script(), QLocale::system().territory());
    // Rounded to the nearest whole number: 0.426 becomes 42.6, then 43. The second percent sign in
    // the pattern below is literal, giving "43%".
    const QString number = locale.toString(std::llround(fraction * 100));
    return tr("%1%", "a whole percentage").arg(number);
}

void PreferencesModel::restartNow() {
    // Set before asking, so the request already stands while the quit is under way. A refusal or a
    // missing callback takes it back; otherwise a later ordinary quit would still carry it.
    AppLanguage::setRelaunchRequested(true);
    if (!quit_ || !quit_())
        AppLanguage::setRelaunchRequested(false);
}

QObject* AppLanguage::makePreferences(DesktopServices& services, std::function<bool()> quit, QObject* parent) {
    return new PreferencesModel(services, std::move(quit), parent);
}

}  // namespace pravik
