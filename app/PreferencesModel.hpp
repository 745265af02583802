#pragma once

#include "DesktopServices.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

namespace pravik {

// What the settings window needs beyond the queue: the interface language
// and its restart, the remembered pane and whether MP3 can be written.
// Main thread only.
class PreferencesModel : public QObject {
    Q_OBJECT
    // Codes of the shipped languages, in display order.
    Q_PROPERTY(QStringList languages READ languages CONSTANT)
    // The stored choice; "" for the system's.
    Q_PROPERTY(QString chosen READ chosen WRITE setChosen NOTIFY chosenChanged)
    Q_PROPERTY(QString atLaunch READ atLaunch CONSTANT)
    Q_PROPERTY(bool mp3Available READ mp3Available CONSTANT)
    // The shown settings pane, stored under "settingsPane".
    Q_PROPERTY(QString pane READ pane WRITE setPane NOTIFY paneChanged)

public:
    // Facts of the running program, fixed for the model's life.
    struct Environment {
        QString atLaunch;
        QStringList languages;
        bool mp3Available = false;

        static Environment current(const DesktopServices& services);
    };

    static constexpr char paneKey[] = "settingsPane";

    // `quit` asks the application to end and tells whether it will.
    PreferencesModel(DesktopServices& services, std::function<bool()> quit, QObject* parent = nullptr);
    PreferencesModel(DesktopServices& services, Environment environment, std::function<bool()> quit,
                     QObject* parent = nullptr);

    QStringList languages() const { return environment_.languages; }
    QString chosen() const;
    void setChosen(const QString& code);
    QString atLaunch() const { return environment_.atLaunch; }
    bool mp3Available() const { return environment_.mp3Available; }
    QString pane() const;
    void setPane(const QString& pane);

    Q_INVOKABLE static QString languageName(const QString& code);
    // A strength of 0…1 as a whole percentage in the interface's language.
    Q_INVOKABLE static QString percent(double fraction);
    // Ends the application and starts it again; nothing when the quit is
    // refused.
    Q_INVOKABLE void restartNow();

signals:
    void chosenChanged();
    void paneChanged();

private:
    DesktopServices& services_;
    Environment environment_;
    std::function<bool()> quit_;
};

}  // namespace pravik
