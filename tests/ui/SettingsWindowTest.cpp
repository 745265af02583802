/*
 * Drives the settings form with simulated clicks and keys, then checks both what the controls show
 * and what was stored. Most tests build a SettingsPane, which loads the form over a real queue and
 * a preferences model; input enters through the window and stored() reads the outcome from the
 * fixture's QSettings. The SettingsWindow test loads the top-level window instead, to check its
 * size limits, focus and reopening. The last tests switch the installed translation, which belongs
 * to the process and not to a fixture, so those that change it put English back through a guard
 * object.
 */
#include "AppLanguage.hpp"
#include "AppTestSupport.hpp"
#include "MP3Encoder.hpp"
#include "PreferencesModel.hpp"
#include "QmlTestSupport.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using pravik::PreferencesModel;
using pravik::test::QmlView;
using pravik::test::QueueFixture;
using pravik::test::waitUntil;
namespace AppLanguage = pravik::AppLanguage;

namespace {

// A null object gives an empty string, so a missing control shows up as a failed comparison and
// not as a crash.
QString text(QObject* object) { return object ? object->property("text").toString() : QString(); }

// Searches the visual tree, which holds what views and pop-ups make at run
// time (list entries have no object parent).
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    // Lets callers pass on a property that held no item; the search then just finds nothing.
    if (!root)
        return nullptr;
    // The root itself counts, and a parent is tested before its children, so the first match in
    // depth-first order wins.
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// The settings pane over a real queue and a preferences model whose facts
// (start-up language, shipped languages, MP3) the test gives.
struct SettingsPane {
    // Declared first so that it is destroyed last: the view holds a plain pointer to the
    // preferences model, and both work on the fixture's queue, services and settings.
    QueueFixture f;
    int quitRequests = 0;
    // The answer the quit callback gives. It is read when the callback runs, so a test can set it
    // after the pane is built.
    bool quitAccepted = false;
    std::unique_ptr<PreferencesModel> prefs;
    std::unique_ptr<QmlView> view;

    // The defaults mean no language chosen at start-up, German and English shipped, and MP3
    // available.
    explicit SettingsPane(PreferencesModel::Environment environment = {"", {"de", "en"}, true},
                          const std::function<void(QueueFixture&)>& before = {}) {
        // Runs when the fixture already has its queue and language but before the preferences
        // model and the form exist, so values stored here are seen by those two from their start.
        // An empty function must be skipped, as calling it would throw.
        if (before)
            before(f);
        // The callback captures this, so the pane must stay where it was built; its unique_ptr
        // members and its own destructor leave it neither copyable nor movable.
        prefs = std::make_unique<PreferencesModel>(f.services, std::move(environment), [this] {
            ++quitRequests;
            return quitAccepted;
        });
        view = std::make_unique<QmlView>(f, "SettingsRoot",
                                         QVariantMap{{"prefs", QVariant::fromValue<QObject*>(prefs.get())}},
                                         QSize(500, 760));
        // Draws one frame so that the items have their positions before a test computes where to
        // click.
        view->grab();
    }
    // The relaunch request lives outside the pane, so it would otherwise carry over into the next
    // pane or test.
    ~SettingsPane() { AppLanguage::setRelaunchRequested(false); }

    // Follows QObject parents, so it does not reach the entries of an opened list; those need
    // findItem. An unknown name gives null.
    QQuickItem* find(const QString& name) const { return view->find<QQuickItem>(name); }

    // The settings as stored, read back from their stored form.
    tesmo::BatchSettings stored() const {
        // Reads the settings and not the queue's own state, so a check through here also proves
        // that the change was written.
        return tesmo::decodeBatchSettings(f.settings.value(pravik::QueueModel::settingsKey).toByteArray().toStdString());
    }

    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
    // failure recorded.
    void click(QQuickItem* item) const {
        ASSERT_NE(item, nullptr);
        // A pop-up or row may have just appeared; drawing first brings the layout up to date
        // before the position is taken.
        view->grab();
        // The centre is in the item's own coordinates, (40, 10) for an item of 80 by 20, and is
        // mapped to the scene because the mouse event is sent to the window.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view->window(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Opens a picker's list and gives its entry at `index`.
    QQuickItem* openEntry(const QString& picker, int index) const {
        // Gives null if the picker is missing, its list does not open or no entry has the wanted
        // name; callers assert on that.
        QQuickItem* combo = find(picker);
        if (!combo)
            return nullptr;
        auto* popup = combo->property("popup").value<QObject*>();
        // Clicks only when the list is closed, since a click meant for the picker would otherwise
        // go to the open list. Several entries can thus be fetched in a row from one opened list.
        if (!popup->property("opened").toBool())
            click(combo);
        // "opened" turns true only once the opening transition is over, so the entries have come
        // to rest before anyone clicks them.
        if (!waitUntil([&] { return popup->property("opened").toBool(); }))
            return nullptr;
        // Entry names are built from picker and row: row 7 of formatPicker is
        // "formatPickerEntry7". Separators take up a row too.
        return findItem(popup->property("contentItem").value<QQuickItem*>(), picker + "Entry" + QString::number(index));
    }

    // Chooses the entry at `index` from a picker's list, as a person does.
    void choose(const QString& picker, int index) const {
        QQuickItem* entry = openEntry(picker, index);
        ASSERT_NE(entry, nullptr) << picker.toStdString() << " " << index;
        click(entry);
        auto* popup = find(picker)->property("popup").value<QObject*>();
        // Waits for "visible" because it stays true through the closing transition; a list still
        // fading out could catch the next click.
        EXPECT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));
    }

    // Escape dismisses the list without choosing an entry, so the stored settings stay as they
    // were.
    void closePopups() const {
        QTest::keyClick(&view->window(), Qt::Key_Escape);
        view->grab();
    }

    // Picks an item of the destination menu.
    void chooseDestination(const QString& item) const {
        click(find("destinationButton"));
        // The menu is a QObject but not an item, so it is looked up among the button's object
        // children; its entries are then found in the visual tree.
        auto* menu = find("destinationButton")->findChild<QObject*>("destinationMenu");
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
        click(findItem(menu->property("contentItem").value<QQuickItem*>(), item));
        EXPECT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    }
};

}  // namespace

TEST(SettingsView, PickersStoreTheChosenEntry) {
    // Each row brings its own check of the whole settings, since the fields compared have
    // different types.
    struct Case {
        const char* picker;
        int index;
        std::function<bool(const tesmo::BatchSettings&)> stored;
    };
    // Row 0 of each picker is left out because a fresh pane already shows it. The formats start at
    // 2, as row 1 is the separator.
    const Case cases[] = {
        {"stereoPicker", 1, [](const auto& s) { return s.stereo == tesmo::StereoChoice::mono; }},
        {"formatPicker", 2, [](const auto& s) { return s.format == tesmo::OutputFormat::wav; }},
        {"formatPicker", 3, [](const auto& s) { return s.format == tesmo::OutputFormat::aiff; }},
        {"formatPicker", 4, [](const auto& s) { return s.format == tesmo::OutputFormat::flac; }},
        {"formatPicker", 5, [](const auto& s) { return s.format == tesmo::OutputFormat::alac; }},
        {"formatPicker", 6, [](const auto& s) { return s.format == tesmo::OutputFormat::aac; }},
        {"formatPicker", 7, [](const auto& s) { return s.format == tesmo::OutputFormat::mp3; }},
        {"ratePicker", 1, [](const auto& s) { return s.rate == tesmo::OutputRate::bandwidthExtension; }},
    };
    for (const auto& c : cases) {
        // A new pane per case has its own temporary settings, so no choice from an earlier case
        // can satisfy the check.
        SettingsPane pane;
        pane.choose(c.picker, c.index);
        EXPECT_TRUE(c.stored(pane.stored())) << c.picker << " " << c.index;
    }
}

TEST(SettingsView, PickersListTheirEntriesInOrder) {
    SettingsPane pane;
    // An empty text marks a separator. The positions are the indices the other tests pass to
    // choose(): language 2 is German and 3 English, format 6 is AAC and 7 MP3.
    const std::pair<const char*, QStringList> cases[] = {
        {"languagePicker", {"Same as System", "", "Deutsch", "English"}},
        {"stereoPicker", {"Automatic (identical channels processed once)", "Mix to mono (faster)"}},
        {"formatPicker", {"Automatic", "", "WAV", "AIFF", "FLAC", "Apple Lossless (M4A)", "AAC (M4A)", "MP3"}},
        {"ratePicker", {"Same as original", "48 kHz (restore high frequencies)"}},
    };
    for (const auto& [picker, texts] : cases) {
        for (int i = 0; i < texts.size(); ++i) {
            QQuickItem* entry = pane.openEntry(picker, i);
            ASSERT_NE(entry, nullptr) << picker << " " << i;
            EXPECT_EQ(text(entry), texts[i]) << picker << " " << i;
            // Separators cannot be chosen.
            EXPECT_EQ(entry->isEnabled(), !texts[i].isEmpty()) << picker << " " << i;
            // Without this the open list would lie over the form when the next picker is to be
            // clicked.
            pane.closePopups();
        }
    }
}

TEST(SettingsView, ControlsFollowChangesMadeElsewhere) {
    SettingsPane pane;
    auto& queue = *pane.f.queue;
    EXPECT_EQ(pane.find("stereoPicker")->property("currentText").toString(),
              "Automatic (identical channels processed once)");
    // These changes bypass the form. The checks below follow without waiting, so the controls must
    // have updated by the time setSetting returns.
    queue.setSetting("stereo", "mono");
    queue.setSetting("format", "flac");
    queue.setSetting("rate", "bandwidthExtension");
    queue.setSetting("strength", 0.25);
    queue.setSetting("suffix", "-clean");
    EXPECT_EQ(pane.find("stereoPicker")->property("currentText").toString(), "Mix to mono (faster)");
    EXPECT_EQ(pane.find("formatPicker")->property("currentText").toString(), "FLAC");
    EXPECT_EQ(pane.find("ratePicker")->property("currentText").toString(), "48 kHz (restore high frequencies)");
    EXPECT_DOUBLE_EQ(pane.find("strengthSlider")->property("value").toDouble(), 0.25);
    EXPECT_EQ(text(pane.find("strengthText")), "25%");
    EXPECT_EQ(text(pane.find("suffixField")), "-clean");
}

TEST(SettingsView, FormatExplainsAutomaticOnlyWhileChosen) {
    SettingsPane pane;
    // The pointer stays valid throughout because the row is hidden and shown, not removed and made
    // again.
    QQuickItem* subtitle = pane.find("formatRowSubtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->isVisible());
    EXPECT_EQ(text(subtitle), "Lossless stays as is, lossy becomes AAC");
    pane.choose("formatPicker", 6);
    EXPECT_FALSE(subtitle->isVisible());
    pane.choose("formatPicker", 0);
    EXPECT_TRUE(subtitle->isVisible());
}

TEST(SettingsView, MP3CanOnlyBeChosenWhenTheLibraryIsThere) {
    for (const bool available : {false, true}) {
        // Only the MP3 fact differs between the two rounds.
        SettingsPane pane({"", {"en"}, available});
        QQuickItem* mp3 = pane.openEntry("formatPicker", 7);
        ASSERT_NE(mp3, nullptr);
        EXPECT_EQ(mp3->isEnabled(), available);
        // Row 1 is missing because it is the separator, which is disabled in both rounds. The list
        // is still open from the call above, so nothing is clicked here.
        for (int i : {0, 2, 3, 4, 5, 6})
            EXPECT_TRUE(pane.openEntry("formatPicker", i)->isEnabled()) << i;
        pane.click(mp3);
        // A click on a disabled entry leaves the list open, so it has to be closed by hand.
        pane.closePopups();
        // Checks both directions at once: the click stores MP3 when it is available and changes
        // nothing to MP3 when it is not.
        EXPECT_EQ(pane.stored().format == tesmo::OutputFormat::mp3, available);
    }
}

TEST(SettingsView, StoredMP3WithoutTheLibraryShowsAutomatic) {
    // The queue has fallen back to automatic at start-up; the entry stays
    // disabled.
    SettingsPane pane({"", {"en"}, false});
    EXPECT_EQ(pane.find("formatPicker")->property("currentText").toString(), "Automatic");
    EXPECT_FALSE(pane.openEntry("formatPicker", 7)->isEnabled());
}

TEST(SettingsView, StrengthSliderStoresWhereItIsPressed) {
    SettingsPane pane;
    QQuickItem* slider = pane.find("strengthSlider");
    ASSERT_NE(slider, nullptr);
    // Aims at 30% of the width. The bounds below are loose because the handle takes up part of the
    // track and the point is rounded to whole pixels.
    const QPointF point = slider->mapToScene(QPointF(slider->width() * 0.3, slider->height() / 2));
    QTest::mousePress(&pane.view->window(), Qt::LeftButton, {}, point.toPoint());
    QTest::mouseRelease(&pane.view->window(), Qt::LeftButton, {}, point.toPoint());
    const double value = slider->property("value").toDouble();
    EXPECT_GT(value, 0.1);
    EXPECT_LT(value, 0.5);
    // Compared with the slider's own value, so the result does not depend on the exact pixel hit.
    EXPECT_DOUBLE_EQ(pane.stored().strength, value);
    // The label rounds to the nearest whole percentage: a value of 0.296 gives 29.6 and shows as
    // "30%".
    EXPECT_EQ(text(pane.find("strengthText")), QString::number(std::llround(value * 100)) + "%");
}

TEST(SettingsView, StrengthShowsAWholePercentageAtLeast48Wide) {
    SettingsPane pane;
    const std::pair<double, QString> cases[] = {{0.5, "50%"}, {1.0, "100%"}, {0.0, "0%"}, {0.333, "33%"}};
    for (const auto& [strength, shown] : cases) {
        pane.f.queue->setSetting("strength", strength);
        // The width is only current after a frame; the text alone would not need it.
        pane.view->grab();
        QQuickItem* label = pane.find("strengthText");
        EXPECT_EQ(text(label), shown);
        EXPECT_GE(label->width(), 48);
        EXPECT_EQ(label->property("horizontalAlignment").toInt(), int(Qt::AlignRight));
    }
}

TEST(SettingsView, SuffixIsStoredWithEveryKeystrokeAsTyped) {
    SettingsPane pane;
    QQuickItem* field = pane.find("suffixField");
    // The click gives the field the keyboard focus that the key events below rely on.
    pane.click(field);
    // Select all and delete, so the test does not depend on the suffix the field starts with.
    QTest::keyClick(&pane.view->window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&pane.view->window(), Qt::Key_Backspace);
    EXPECT_EQ(pane.stored().suffix, "");  // an empty suffix is allowed
    QTest::keyClick(&pane.view->window(), Qt::Key_Space);
    EXPECT_EQ(pane.stored().suffix, " ");  // nor trimmed
    for (const char key : {'_', 'x'})
        QTest::keyClick(&pane.view->window(), key);
    EXPECT_EQ(pane.stored().suffix, " _x");
    EXPECT_EQ(text(field), " _x");
}

TEST(SettingsView, SaveToShowsTheFolderNameAndOffersBothChoices) {
    SettingsPane pane;
    QQuickItem* button = pane.find("destinationButton");
    EXPECT_EQ(text(button), "Next to the Original");
    // The button shows only the last part of the path, and the folder need not exist for that.
    pane.f.queue->setSetting("destination", "/Users/a/Results");
    EXPECT_EQ(text(button), "Results");

    pane.chooseDestination("besideOriginalItem");
    EXPECT_EQ(pane.stored().destination, tesmo::Destination(tesmo::Destination::BesideOriginal{}));
    EXPECT_EQ(text(button), "Next to the Original");

    const auto folder = pane.f.dir / "Out";
    std::filesystem::create_directories(folder);
    // One answer is queued although the panel is opened twice; the second time there is none left,
    // which counts as cancelling.
    pane.f.services.panelAnswers.push_back(std::vector{folder});
    pane.chooseDestination("chooseFolderItem");
    ASSERT_EQ(pane.f.services.panelRequests.size(), 1u);
    EXPECT_TRUE(pane.f.services.panelRequests[0].canChooseDirectories);
    EXPECT_EQ(pane.stored().destination, tesmo::Destination(tesmo::Destination::Folder{folder.string()}));
    EXPECT_EQ(text(button), "Out");

    // A cancelled panel keeps the folder.
    pane.chooseDestination("chooseFolderItem");
    EXPECT_EQ(text(button), "Out");
}

TEST(SettingsView, LanguageChoiceIsStoredAndAsksForARestart) {
    SettingsPane pane({"", {"de", "en"}, true});
    QQuickItem* restartRow = pane.find("restartRow");
    ASSERT_NE(restartRow, nullptr);
    EXPECT_EQ(pane.find("languagePicker")->property("currentText").toString(), "Same as System");
    EXPECT_FALSE(restartRow->isVisible());

    pane.choose("languagePicker", 2);
    // The choice is stored as a list holding one language code.
    EXPECT_EQ(pane.f.settings.value(AppLanguage::key).toStringList(), QStringList{"de"});
    EXPECT_EQ(pane.find("languagePicker")->property("currentText").toString(), "Deutsch");
    EXPECT_TRUE(restartRow->isVisible());
    EXPECT_EQ(text(pane.find("restartRowLabel")), "Takes effect after Pravik restarts.");

    // Back to the language the program started with: no restart needed.
    pane.choose("languagePicker", 0);
    // Following the system is expressed by the key being absent, not by an empty value.
    EXPECT_FALSE(pane.f.settings.contains(AppLanguage::key));
    EXPECT_FALSE(restartRow->isVisible());
}

TEST(SettingsView, LeavingTheStartUpLanguageForTheSystemsRemovesTheChoice) {
    // The start-up language is given twice, as a fact for the model and as the stored choice, and
    // the two must agree. The restart row depends on comparing them: choosing the system's
    // language differs from "de" and shows it, choosing German again hides it.
    SettingsPane pane({"de", {"de", "en"}, true},
                      [](QueueFixture& f) { f.settings.setValue(AppLanguage::key, QStringList{"de"}); });
    QQuickItem* restartRow = pane.find("restartRow");
    EXPECT_EQ(pane.find("languagePicker")->property("currentText").toString(), "Deutsch");
    EXPECT_FALSE(restartRow->isVisible());
    pane.choose("languagePicker", 0);
    EXPECT_FALSE(pane.f.settings.contains(AppLanguage::key));
    EXPECT_TRUE(restartRow->isVisible());
    pane.choose("languagePicker", 2);
    EXPECT_EQ(pane.f.settings.value(AppLanguage::key).toStringList(), QStringList{"de"});
    EXPECT_FALSE(restartRow->isVisible());
}

TEST(SettingsView, RestartNowAsksToQuitAndKeepsTheRequestOnlyIfItDoes) {
    for (const bool accepted : {false, true}) {
        SettingsPane pane;
        pane.quitAccepted = accepted;
        // English differs from the start-up state, where nothing was chosen, so the restart row
        // with its button appears and can be clicked.
        pane.choose("languagePicker", 3);
        pane.click(pane.find("restartButton"));
        EXPECT_EQ(pane.quitRequests, 1);
        // A refused quit must take the request back, so the flag ends up equal to the answer
        // given.
        EXPECT_EQ(AppLanguage::relaunchRequested(), accepted);
    }
}

TEST(SettingsRoot, OnePaneGeneralRememberedAmongTheStoredValues) {
    // The stored name matches no pane; the form must still open on its first tab, and clicking
    // that tab replaces the name.
    SettingsPane pane({"", {"en"}, true}, [](QueueFixture& f) { f.settings.setValue("settingsPane", "elsewhere"); });
    QQuickItem* tab = pane.find("generalTab");
    EXPECT_EQ(text(tab), "General");
    EXPECT_EQ(pane.find("settingsTabs")->property("currentIndex").toInt(), 0);
    EXPECT_EQ(pane.view->root()->property("paneTitle").toString(), "General");
    pane.click(tab);
    EXPECT_EQ(pane.f.settings.value("settingsPane").toString(), "general");
    EXPECT_EQ(pane.view->root()->implicitWidth(), 500);
}

TEST(SettingsWindow, FixedWidthHeightOfItsFormAndNothingBeingEdited) {
    QueueFixture f;
    QQmlEngine engine;
    pravik::ui::install(engine, *f.queue, f.menus.get());
    int quits = 0;
    // The comma expression counts the call and then refuses the quit.
    QObject* preferences = AppLanguage::makePreferences(f.services, [&] { return ++quits, false; }, &engine);
    // Set before the window is created, so that bindings find it when they are first evaluated.
    engine.rootContext()->setContextProperty("preferences", preferences);
    auto object = pravik::test::createWindow(engine, "SettingsWindow");
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr);
    QMetaObject::invokeMethod(window, "open");
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    QCoreApplication::processEvents();

    EXPECT_EQ(window->width(), 500);
    QQuickItem* root = findItem(window->contentItem(), "settingsRoot");
    ASSERT_NE(root, nullptr);
    // Window heights are whole pixels while the form's is a real number; rounding up, 612.4 to
    // 613, keeps the last row from being cut off.
    EXPECT_EQ(window->height(), qCeil(root->implicitHeight()));
    EXPECT_EQ(window->title(), "General");
    auto* suffix = root->findChild<QQuickItem*>("suffixField");
    ASSERT_NE(suffix, nullptr);
    EXPECT_FALSE(suffix->hasActiveFocus());
    // Not even when it was being edited as the window closed.
    suffix->forceActiveFocus();
    ASSERT_TRUE(suffix->hasActiveFocus());
    window->close();
    QMetaObject::invokeMethod(window, "open");
    ASSERT_TRUE(waitUntil([&] { return !suffix->hasActiveFocus(); }));

    // MP3 follows the library of this machine.
    EXPECT_EQ(preferences->property("mp3Available").toBool(), tesmo::MP3Encoder::isAvailable());

    // A size the window manager imposes does not stick: the limits are the
    // content's and the window returns to its height.
    const int fitted = window->height();
    // If the fitted height is 700, this asks for 660 and the window must come back to 700.
    window->resize(500, fitted - 40);
    EXPECT_TRUE(waitUntil([&] { return window->height() == fitted; }));
    EXPECT_EQ(window->minimumHeight(), fitted);
    EXPECT_EQ(window->maximumHeight(), fitted);

    // Reopening starts the language from the stored choice; the form grows
    // by the restart row instead of scrolling.
    const int before = window->height();
    // Writes the choice without going through the picker, which is therefore only expected to show
    // it after the next open.
    AppLanguage::setChosen(f.services, "en");
    auto* picker = root->findChild<QQuickItem*>("languagePicker");
    QMetaObject::invokeMethod(window, "open");
    QCoreApplication::processEvents();
    EXPECT_EQ(picker->property("current").toString(), "en");
    EXPECT_EQ(picker->property("currentText").toString(), "English");
    // The row appears only if the program did not start with "en", which this test does not fix,
    // so the expectation is worked out from the model.
    const bool restartShown = preferences->property("atLaunch").toString() != "en";
    EXPECT_EQ(root->findChild<QQuickItem*>("restartRow")->isVisible(), restartShown);
    EXPECT_EQ(window->height() > before, restartShown);
    EXPECT_EQ(window->height(), qCeil(root->implicitHeight()));
    // Both limits must move along with the form, or they would hold the window at its former
    // height.
    EXPECT_EQ(window->minimumHeight(), window->height());
    EXPECT_EQ(window->maximumHeight(), window->height());
    EXPECT_EQ(window->width(), 500);
}

TEST(InterfaceLanguage, TheStoredLanguagePicksTheTranslation) {
    struct Case {
        QStringList stored;
        QStringList arguments;
        QString language;
        QString restartNow;
    };
    // Covers a stored choice, a language from the command line, and a stored code that is not
    // shipped, which falls back to English.
    const Case cases[] = {
        {{"de"}, {}, "de", "Jetzt neu starten"},
        {{}, {"pravik", "-AppleLanguages", "de"}, "de", "Jetzt neu starten"},
        {{"en"}, {}, "en", "Restart Now"},
        {{"xx"}, {}, "en", "Restart Now"},
    };
    for (const auto& c : cases) {
        QueueFixture f;
        // Shares the fixture's settings but carries the case's arguments. The guard below uses the
        // fixture's own services instead, so these arguments play no part in the restoring.
        pravik::test::ScriptedDesktopServices services(f.settings, c.arguments);
        // The next test runs in English again whatever happens here.
        struct Restore {
            QueueFixture& f;
            ~Restore() {
                // The key has to go first, because install reads the stored choice.
                f.settings.remove(AppLanguage::key);
                AppLanguage::install(f.services);
            }
        } restore{f};
        // An empty list means that nothing is stored, so the key is left out altogether.
        if (!c.stored.isEmpty())
            f.settings.setValue(AppLanguage::key, c.stored);
        AppLanguage::install(services);
        EXPECT_EQ(AppLanguage::interfaceLanguage(), c.language);
        EXPECT_EQ(QCoreApplication::translate("SettingsView", "Restart Now"), c.restartNow);
    }
    // The guard of the last round has already run here, so this checks that restoring works.
    EXPECT_EQ(AppLanguage::interfaceLanguage(), "en");
}

TEST(InterfaceLanguage, GermanViewsAndNumbers) {
    SettingsPane english;
    struct Restore {
        QueueFixture& f;
        ~Restore() {
            f.settings.remove(AppLanguage::key);
            AppLanguage::install(f.services);
        }
    } restore{english.f};
    english.f.settings.setValue(AppLanguage::key, QStringList{"de"});
    AppLanguage::install(english.f.services);
    // Made after the German translation is installed, so its texts are looked up in German. It
    // borrows the pane's preferences model and, being declared last, is destroyed before the guard
    // and the pane.
    QmlView view(english.f, "SettingsRoot", {{"prefs", QVariant::fromValue<QObject*>(english.prefs.get())}},
                 QSize(500, 760));
    EXPECT_EQ(text(view.find("languageRowLabel")), "Sprache");
    EXPECT_EQ(text(view.find("destinationButton")), "Neben dem Original");
    // German puts a non-breaking space before the percent sign, where English shows "50%".
    EXPECT_EQ(PreferencesModel::percent(0.5), QString::fromUtf8("50\u00a0%"));
    // Texts used outside the views are translated as well, under their own context.
    EXPECT_EQ(QCoreApplication::translate("pravik::AppDelegate", "Cancel"), "Abbrechen");
}

TEST(InterfaceLanguage, ShippedLanguagesAreGermanAndEnglishByName) {
    QueueFixture f;
    // The order counts in this comparison.
    EXPECT_EQ(AppLanguage::available(), (QStringList{"de", "en"}));
}
