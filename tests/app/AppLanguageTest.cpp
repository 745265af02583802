/*
 * Checks how the interface language is chosen, stored, named and listed, how a new instance is
 * started, and how the preferences model sits on top of that. Stored gives each test its own
 * settings file, and Preferences adds a model whose quit request is answered by the test. Tests
 * write through one object and often read the file back through another, so what is checked is
 * what a later launch would find. The language at launch and the relaunch request belong to the
 * whole program, not to a test, so tests that touch them have to allow for each other.
 */
#include "AppLanguage.hpp"
#include "PreferencesModel.hpp"

#include "AppTestSupport.hpp"
#include "MP3Encoder.hpp"
#include "QtTestApp.hpp"
#include "ScriptedDesktopServices.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace AppLanguage = pravik::AppLanguage;
using pravik::PreferencesModel;
using pravik::test::waitUntil;

QString qs(const fs::path& path) { return QString::fromStdString(path.string()); }

// Stored values in a temporary settings file, with optional command-line
// overrides.
struct Stored {
    tesmo::test::TempDir dir;
    QSettings settings{qs(dir / "settings.ini"), QSettings::IniFormat};
    pravik::test::ScriptedDesktopServices services;

    explicit Stored(const QStringList& arguments = {}) : services(settings, arguments) { pravik::test::app(); }

    // What another process would read from the file.
    QVariant onDisk(const QString& key) {
        // Writes pending changes to the file first; otherwise the second object could read an
        // older state.
        settings.sync();
        return QSettings(qs(dir / "settings.ini"), QSettings::IniFormat).value(key);
    }
};

TEST(AppLanguage, ChosenIsTheFirstStoredCode) {
    struct Case {
        QVariant stored;  // invalid: nothing stored
        QString chosen;
    };
    // A list yields its first entry, and a plain string is accepted as well. Nothing stored and an
    // empty list both give an empty code.
    const Case cases[] = {
        {{}, ""},
        {QStringList{"de"}, "de"},
        {QStringList{"fr", "de"}, "fr"},
        {QStringList{}, ""},
        {QString("pt-BR"), "pt-BR"},
    };
    for (const auto& c : cases) {
        // A fresh settings file for each case, so the case with nothing stored really finds
        // nothing.
        Stored stored;
        if (c.stored.isValid())
            stored.settings.setValue(AppLanguage::key, c.stored);
        EXPECT_EQ(AppLanguage::chosen(stored.services), c.chosen) << c.stored.toString().toStdString();
    }
}

TEST(AppLanguage, ChosenIgnoresCommandLineOverrides) {
    // The argument names a language but must not count as the user's choice, neither with an empty
    // store nor against a stored "fr".
    Stored stored({"pravik", "-AppleLanguages", "de"});
    EXPECT_EQ(AppLanguage::chosen(stored.services), "");
    stored.settings.setValue(AppLanguage::key, QStringList{"fr"});
    EXPECT_EQ(AppLanguage::chosen(stored.services), "fr");
}

TEST(AppLanguage, WritingAChoiceStoresOneCodeAndEmptyRemovesIt) {
    Stored stored;
    AppLanguage::setChosen(stored.services, "de");
    EXPECT_EQ(stored.onDisk(AppLanguage::key).toStringList(), QStringList{"de"});
    EXPECT_EQ(AppLanguage::chosen(stored.services), "de");
    AppLanguage::setChosen(stored.services, "");
    // Choosing the empty code deletes the key instead of storing an empty value, so the read comes
    // back invalid.
    EXPECT_FALSE(stored.onDisk(AppLanguage::key).isValid());
    EXPECT_EQ(AppLanguage::chosen(stored.services), "");
}

TEST(AppLanguage, LanguageAtLaunchIsReadOnceAndKept) {
    Stored first;
    first.settings.setValue(AppLanguage::key, QStringList{"fr"});
    // Not compared with "fr": the value is kept for the whole program, and an earlier test may
    // already have fixed it. What must hold is that later calls return the same value, whatever is
    // stored by then.
    const QString atLaunch = AppLanguage::atLaunch(first.services);
    AppLanguage::setChosen(first.services, "de");
    Stored other;
    other.settings.setValue(AppLanguage::key, QStringList{"it"});
    EXPECT_EQ(AppLanguage::atLaunch(first.services), atLaunch);
    EXPECT_EQ(AppLanguage::atLaunch(other.services), atLaunch);
}

TEST(AppLanguage, NamesAreTheLanguagesOwnWithACapital) {
    const std::pair<QString, QString> cases[] = {
        {"de", "Deutsch"},
        {"en", "English"},
        {"fr", "Français"},
        {"es", "Español"},
        {"pt-BR", "Português (Brasil)"},
        {"zh-Hant", "繁體中文"},
        {"en-GB", "English (United Kingdom)"},
        // No name known: the code itself, first letter upper-cased.
        {"xx", "Xx"},
        {"qq-zz", "Qq-zz"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(AppLanguage::name(code), name) << code.toStdString();
}

TEST(AppLanguage, ShippedLanguagesAreTheTranslationFilesPlusEnglish) {
    Stored stored;
    EXPECT_EQ(AppLanguage::shippedIn(qs(stored.dir.path())), QStringList{"en"});
    // Only names of the form pravik_*.qm count: other_it.qm has the wrong start and pravik_es.ts
    // the wrong ending. The result puts English first and the rest in alphabetical order, not in
    // the order written here.
    for (const char* name : {"pravik_fr.qm", "pravik_de.qm", "pravik_pt_BR.qm", "other_it.qm", "pravik_es.ts"})
        std::ofstream(stored.dir / name) << "x";
    EXPECT_EQ(AppLanguage::shippedIn(qs(stored.dir.path())), (QStringList{"en", "de", "fr", "pt_BR"}));
}

TEST(AppLanguage, LanguagesSortByNameWithoutDuplicates) {
    // Deutsch, English, Español, Français; numbers by value, case ignored.
    EXPECT_EQ(AppLanguage::sortedByName({"fr", "en", "de", "es", "de"}), (QStringList{"de", "en", "es", "fr"}));
    // Compared as plain text "zz10" would come before "zz9"; by value 9 comes before 10.
    EXPECT_EQ(AppLanguage::sortedByName({"zz10", "zz9", "ZZ1"}), (QStringList{"ZZ1", "zz9", "zz10"}));
    EXPECT_EQ(AppLanguage::sortedByName({}), QStringList{});
}

TEST(AppLanguage, WithoutTranslationsTheInterfaceStaysEnglish) {
    // This test program carries no translations among its resources.
    Stored stored;
    // A stored choice without a matching translation must not change the language reported.
    stored.settings.setValue(AppLanguage::key, QStringList{"de"});
    AppLanguage::install(stored.services);
    EXPECT_EQ(AppLanguage::interfaceLanguage(), "en");
    EXPECT_EQ(AppLanguage::available(), QStringList{"en"});
}

TEST(AppLanguage, NewInstanceStartsWithTheGivenArguments) {
    Stored stored;
    const fs::path out = stored.dir / "started.txt";
    // With -c the shell takes the arguments after the script as $0, $1 and $2, so $0 is the output
    // path. "b c" has to arrive as one argument, which gives the line "a b c".
    EXPECT_TRUE(AppLanguage::openNewInstance("/bin/sh", {"-c", "echo \"$1 $2\" > \"$0\"", qs(out), "a", "b c"}));
    // The new process runs on its own, so the file may be absent or still empty at first; the test
    // polls until the full text is there.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(qs(out));
        return file.open(QIODevice::ReadOnly) && file.readAll() == "a b c\n";
    }));
}

TEST(AppLanguage, AFailedStartIsOnlyReportedAsFalse) {
    Stored stored;
    EXPECT_FALSE(AppLanguage::openNewInstance(qs(stored.dir / "missing-program"), {}));
}

// The model the settings window reads, over temporary stored values.
struct Preferences : Stored {
    int quitRequests = 0;
    bool quitAccepted = false;
    // The callback stands in for the app's quit step: it counts the request and returns the answer
    // the test has set. It captures this, so the object must stay where it was built.
    PreferencesModel model{services, {"", {"de", "en"}, false}, [this] {
                               ++quitRequests;
                               return quitAccepted;
                           }};
    // The request is a program-wide flag; clearing it lets the next test start with none.
    ~Preferences() { AppLanguage::setRelaunchRequested(false); }
};

TEST(PreferencesModel, ChoosingALanguageStoresItAndSignalsOnlyRealChanges) {
    Preferences p;
    QSignalSpy changed(&p.model, &PreferencesModel::chosenChanged);
    p.model.setChosen("de");
    p.model.setChosen("de");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(p.onDisk(AppLanguage::key).toStringList(), QStringList{"de"});
    p.model.setChosen("");
    // Going back to the empty code is a real change too, so it signals, and it removes the stored
    // key.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(p.onDisk(AppLanguage::key).isValid());
}

TEST(PreferencesModel, PaneIsStoredAndDefaultsToGeneral) {
    Preferences p;
    // Read before anything is stored, so this is the default.
    EXPECT_EQ(p.model.pane(), "general");
    QSignalSpy changed(&p.model, &PreferencesModel::paneChanged);
    p.model.setPane("output");
    p.model.setPane("output");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(p.onDisk(PreferencesModel::paneKey).toString(), "output");
}

TEST(PreferencesModel, RestartKeepsTheRequestOnlyWhenTheQuitGoesAhead) {
    Preferences p;
    EXPECT_FALSE(AppLanguage::relaunchRequested());
    // quitAccepted is still false, so the quit is refused and the request must be gone again
    // afterwards. Otherwise a later, ordinary quit would start the app anew.
    p.model.restartNow();
    EXPECT_EQ(p.quitRequests, 1);
    EXPECT_FALSE(AppLanguage::relaunchRequested());
    p.quitAccepted = true;
    p.model.restartNow();
    EXPECT_EQ(p.quitRequests, 2);
    EXPECT_TRUE(AppLanguage::relaunchRequested());
}

TEST(PreferencesModel, PercentagesAreWholeNumbers) {
    // Rounded to the nearest whole number with halves going up: 0.754 gives 75.4 and so 75%, 0.005
    // gives 0.5 and so 1%.
    const std::pair<double, QString> cases[] = {{0.5, "50%"}, {1.0, "100%"}, {0.0, "0%"}, {0.754, "75%"}, {0.005, "1%"}};
    for (const auto& [fraction, text] : cases)
        EXPECT_EQ(PreferencesModel::percent(fraction), text) << fraction;
}

TEST(PreferencesModel, TheRunningProgramsFactsAreTheLibraries) {
    Stored stored;
    const auto environment = PreferencesModel::Environment::current(stored.services);
    // Compared with the encoder's own answer rather than a fixed value, so the test holds whether
    // or not MP3 is available.
    EXPECT_EQ(environment.mp3Available, tesmo::MP3Encoder::isAvailable());
    EXPECT_EQ(environment.languages, AppLanguage::available());
}

}  // namespace
