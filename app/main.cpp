/*
 * Sets up the Qt application and its names, returns 0 without a claimed instance or 1 after a
 * failed launch, and considers relaunching once the event loop ends.
 */
#include "AppLanguage.hpp"
#include "KorvaneApp.hpp"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Pravik"));
    QCoreApplication::setApplicationName(QStringLiteral("Pravik"));
    QGuiApplication::setDesktopFileName(QStringLiteral("pravik"));
    pravik::KorvaneApp app;
    if (!app.claimInstance())
        return 0;
    if (!app.launch())
        return 1;
    QApplication::exec();
    pravik::AppLanguage::relaunchIfRequested();
    return 0;
}
