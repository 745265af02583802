#include "AppLanguage.hpp"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace pravik::AppLanguage {

namespace {

constexpr char filePrefix[] = "pravik_";
constexpr char fileSuffix[] = ".qm";

struct Installed {
    std::vector<std::unique_ptr<QTranslator>> translators;
    QString language = QString::fromLatin1(sourceLanguage);
};

Installed& installed() {
    static Installed value;
    return value;
}

std::atomic<bool> relaunch{false};

QString firstCode(const QVariant& stored) {
    // A one-element list may come back from the settings file as a string.
    const QStringList codes = stored.toStringList();
    return codes.isEmpty() ? QString() : codes.constFirst();
}

bool loadInto(Installed& into, const QLocale& locale, const QString& name, const QString& prefix,
              const QString& folder) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, name, prefix, folder))
        return false;
    QCoreApplication::installTranslator(translator.get());
    into.translators.push_back(std::move(translator));
    return true;
}

// Whether a code part after the language names a region ("BR", "419")
// rather than a script ("Hans").
bool isRegion(const QString& part) {
    return (part.size() == 2 && part.front().isLetter()) || (part.size() == 3 && part.front().isDigit());
}

// The name most of a language's locales give it: Qt names the default
// locale of some languages after its region ("American English", "español
// de España"), which a code without a region does not mean.
QString plainLanguageName(const QLocale& locale, bool ofScript) {
    QHash<QString, int> counts;
    QString best;
    int bestCount = 0;
    const auto script = ofScript ? locale.script() : QLocale::AnyScript;
    for (const QLocale& each : QLocale::matchingLocales(locale.language(), script, QLocale::AnyTerritory)) {
        const QString name = each.nativeLanguageName();
        if (const int count = ++counts[name]; !name.isEmpty() && count > bestCount) {
            best = name;
            bestCount = count;
        }
    }
    return best.isEmpty() ? locale.nativeLanguageName() : best;
}

}  // namespace

void install(const DesktopServices& services) {
    Installed& state = installed();
    for (const auto& translator : state.translators)
        QCoreApplication::removeTranslator(translator.get());
    state.translators.clear();
    state.language = QString::fromLatin1(sourceLanguage);

    // Overrides count here, so a single run can be started in a language.
    const QString code = firstCode(services.value(QString::fromLatin1(key)));
    const QLocale locale = code.isEmpty() ? QLocale::system() : QLocale(code);
    const QString folder = QString::fromLatin1(translationsFolder);
    // Without a translation the interface stays in its source language,
    // whose own file holds its plural forms.
    if (!loadInto(state, locale, QStringLiteral("pravik"), QStringLiteral("_"), folder) &&
        !loadInto(state, QLocale(QString::fromLatin1(sourceLanguage)), QStringLiteral("pravik"), QStringLiteral("_"),
                  folder))
        return;
    state.language = state.translators.back()->language();
    if (state.language.isEmpty())
        state.language = QLocale(code).bcp47Name();
    // Qt's own dialog texts, where the system has them.
    loadInto(state, QLocale(state.language), QStringLiteral("qtbase"), QStringLiteral("_"),
             QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString interfaceLanguage() { return installed().language; }

QStringList shippedIn(const QString& folder) {
    QStringList codes{QString::fromLatin1(sourceLanguage)};
    const QString pattern = QString::fromLatin1(filePrefix) + u'*' + QString::fromLatin1(fileSuffix);
    const qsizetype prefixSize = qsizetype(sizeof filePrefix) - 1;
    const qsizetype suffixSize = qsizetype(sizeof fileSuffix) - 1;
    for (const QString& file : QDir(folder).entryList({pattern}, QDir::Files, QDir::Name))
        codes << file.mid(prefixSize, file.size() - prefixSize - suffixSize);
    return codes;
}

QStringList sortedByName(const QStringList& codes) {
    QStringList unique;
    for (const QString& code : codes)
        if (!unique.contains(code))
            unique << code;
    // The system's order; plain C has no numeric collation, so English
    // stands in for it.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, QString>> named;  // (name, code)
    for (const QString& code : unique)
        named.emplace_back(name(code), code);
    std::stable_sort(named.begin(), named.end(),
                     [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    QStringList sorted;
    for (const auto& entry : named)
        sorted << entry.second;
    return sorted;
}

QStringList available() {
    static const QStringList value = sortedByName(shippedIn(QString::fromLatin1(translationsFolder)));
    return value;
}

QString chosen(const DesktopServices& services) {
    return firstCode(services.settings().value(QString::fromLatin1(key)));
}

void setChosen(DesktopServices& services, const QString& code) {
    if (code.isEmpty())
        services.remove(QString::fromLatin1(key));
    else
        services.setValue(QString::fromLatin1(key), QStringList{code});
}

QString atLaunch(const DesktopServices& services) {
    static const QString value = chosen(services);
    return value;
}

QString name(const QString& code) {
    const QLocale locale(code);
    QString text;
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        const QStringList parts = code.split(QRegularExpression(QStringLiteral("[-_]")));
        const bool hasScript = std::any_of(parts.begin() + 1, parts.end(), [](const QString& p) { return p.size() == 4; });
        text = plainLanguageName(locale, hasScript);
        if (!text.isEmpty() && std::any_of(parts.begin() + 1, parts.end(), isRegion))
            text += QStringLiteral(" (") + locale.nativeTerritoryName() + u')';
    }
    if (text.isEmpty())
        text = code;
    if (text.isEmpty())
        return text;
    return locale.toUpper(text.left(1)) + text.mid(1);
}

bool relaunchRequested() { return relaunch; }

void setRelaunchRequested(bool requested) { relaunch = requested; }

bool openNewInstance(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
    // Started on a thread of its own so that a hanging start cannot hold
    // the ending application beyond the timeout.
    auto started = std::make_shared<std::promise<bool>>();
    auto result = started->get_future();
    std::thread([started, program, arguments] { started->set_value(QProcess::startDetached(program, arguments)); })
        .detach();
    if (result.wait_for(timeout) != std::future_status::ready)
        return false;
    return result.get();
}

bool openNewInstance() { return openNewInstance(QCoreApplication::applicationFilePath(), {}); }

void relaunchIfRequested() {
    if (!relaunchRequested())
        return;
    // This instance keeps its single-instance name until the application's
    // objects are gone; a new instance started earlier would hand its
    // arguments back to this one and end. So it starts as the application
    // object itself goes.
    static const QString program = QCoreApplication::applicationFilePath();
    qAddPostRoutine([] { openNewInstance(program, {}); });
}

}  // namespace pravik::AppLanguage
