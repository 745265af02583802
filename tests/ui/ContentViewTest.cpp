/*
 * Opens the ContentView component in a window and checks it against the queue behind it: card
 * layout, selection by mouse and keyboard, the compare sheet, and drag and drop. The tests build a
 * QueueFixture first and a QmlView on it second, so the view is destroyed before the queue it
 * shows. QML items are found by objectName, and settled() has to hold before positions are read or
 * clicks are sent, because the cells are still scaling until then. Input goes in as synthesized
 * window events, and the outcome is read from f.queue as well as from properties of the QML
 * objects.
 */
#include "AppTestSupport.hpp"
#include "QmlTestSupport.hpp"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using pravik::QueueItem;
using pravik::test::QmlView;
using pravik::test::QueueFixture;
using pravik::test::waitUntil;

// Every item below `root` in the visual tree whose objectName is `name`, in
// the order the tree holds them.
void collect(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found) {
    for (auto* child : root->childItems()) {
        // A match is stored before its own children are searched, which gives pre-order. `root`
        // itself is not tested, only what lies below it.
        if (child->objectName() == name)
            found.push_back(child);
        collect(child, name, found);
    }
}

// Walks the tree afresh on every call and returns an empty vector when nothing matches. The result
// is a snapshot: its pointers must not be used once the view has destroyed the delegates behind
// them.
std::vector<QQuickItem*> itemsNamed(const QmlView& view, const QString& name) {
    std::vector<QQuickItem*> found;
    collect(view.root(), name, found);
    return found;
}

// Cards in reading order: by row, then by column.
std::vector<QQuickItem*> cardsByPosition(const QmlView& view) {
    auto cards = itemsNamed(view, "fileCard");
    std::sort(cards.begin(), cards.end(), [](QQuickItem* a, QQuickItem* b) {
        // Scene coordinates are needed because a card sits inside a cell of its own, so its local
        // position does not tell its row or column. The pairs compare y first and x only on equal
        // y, so cards of one row must have exactly the same y to sort from left to right.
        const QPointF pa = a->mapToScene({0, 0}), pb = b->mapToScene({0, 0});
        return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    return cards;
}

// Tones queued and probed; returns them in queue order.
std::vector<QueueItem*> addTones(QueueFixture& f, int count) {
    std::vector<QUrl> urls;
    for (int i = 0; i < count; ++i) {
        const auto path = f.dir / ("tone" + std::to_string(i) + ".wav");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // therefore do not compile in a function that returns a vector.
        EXPECT_TRUE(pravik::test::makeTone(path));
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    }
    f.queue->add(QList<QUrl>(urls.begin(), urls.end()));
    EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(*f.queue); }));
    // Collects the whole queue, not just the new tones. The queue keeps owning the items; a
    // pointer from here must not be followed after its item has been removed.
    std::vector<QueueItem*> items;
    for (const auto& item : f.queue->items())
        items.push_back(item.get());
    return items;
}

// Waits until the view shows a card for each of `cards` items and the add
// card, all done entering.
bool settled(const QmlView& view, size_t cards) {
    return waitUntil([&] {
        // Looked up again at each poll, since delegates may appear while the event loop runs and
        // an earlier list would miss them.
        auto cells = itemsNamed(view, "fileCard");
        const auto adds = itemsNamed(view, "addCard");
        if (cells.size() != cards || adds.size() != 1)
            return false;
        cells.insert(cells.end(), adds.begin(), adds.end());
        // The entering animation scales the cell around a card, not the card, hence parentItem().
        // The exact comparison works because the scale ends on 1.0.
        return std::all_of(cells.begin(), cells.end(), [](QQuickItem* c) { return c->parentItem()->scale() == 1.0; });
    });
}

QQuickItem* grid(const QmlView& view) { return view.find("cardGrid"); }

// Searches the QObject children instead of the visual tree, because a popup is a QObject but not a
// QQuickItem. The result is null when no object has that name.
QObject* sheet(const QmlView& view) { return view.root()->findChild<QObject*>("compareSheet"); }

// A failed ASSERT in here leaves only this helper. The calling test carries on, though it is
// already marked as failed.
void focusGrid(const QmlView& view) {
    grid(view)->forceActiveFocus();
    ASSERT_TRUE(grid(view)->hasActiveFocus());
}

// QTest takes whole window pixels, so the scene position is rounded. A card 212 wide at x 22 gives
// 128.
QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Sends a drag with `urls` into the window at its centre.
class Drag {
public:
    // Construction brings the drag in and leaves it hovering, so a test can look at the hover
    // state before it ends the drag with leave() or drop(). Nothing is sent on destruction, and
    // the view must outlive this object because only a reference is kept.
    Drag(QmlView& view, const QList<QUrl>& urls) : view_(view) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view_.window()));
        // The events carry just a pointer to the mime data, so it lives in a member that lasts for
        // the whole drag.
        mime_.setUrls(urls);
        QDragEnterEvent enter(point().toPoint(), Qt::CopyAction, &mime_, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so bindings such as isTargeted can be checked as
        // soon as the constructor is done.
        QCoreApplication::sendEvent(&view_.window(), &enter);
        QDragMoveEvent move(point().toPoint(), Qt::CopyAction, &mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view_.window(), &move);
    }

    void leave() {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&view_.window(), &leave);
    }

    // Whether the drop was accepted.
    bool drop() {
        QDropEvent drop(point(), Qt::CopyAction, &mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view_.window(), &drop);
        // The handlers have already run at this point, so the flag holds their answer.
        return drop.isAccepted();
    }

private:
    // Worked out from the current window size: a window of 1000 by 600 gives (500, 300).
    QPointF point() const { return QPointF(view_.window().width() / 2.0, view_.window().height() / 2.0); }

    QmlView& view_;
    QMimeData mime_;
};

TEST(ContentViewTest, EmptyQueueShowsTheDropStageThenTheGridWithOneCardAndTheAddCard) {
    QueueFixture f;
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    auto* stage = view.find("dropStage");
    ASSERT_NE(stage, nullptr);
    EXPECT_TRUE(stage->isVisible());
    EXPECT_FALSE(grid(view)->isVisible());
    EXPECT_NE(view.find("bottomBar"), nullptr);

    addTones(f, 1);
    // The change from stage to grid is a fade, so both ends are awaited: the stage hidden and the
    // grid fully opaque.
    ASSERT_TRUE(waitUntil([&] { return !stage->isVisible() && grid(view)->opacity() == 1.0; }));
    EXPECT_TRUE(grid(view)->isVisible());
    EXPECT_EQ(itemsNamed(view, "fileCard").size(), 1u);
    ASSERT_EQ(itemsNamed(view, "addCard").size(), 1u);
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    // The add card follows the file card, at its own height of 176, centred
    // in the row beside it.
    auto* add = itemsNamed(view, "addCard")[0];
    auto* card = itemsNamed(view, "fileCard")[0];
    EXPECT_GT(add->mapToScene({0, 0}).x(), card->mapToScene({0, 0}).x());
    EXPECT_EQ(add->height(), 176);
    // Compares the vertical middles, not the tops, since the two cards may differ in height and
    // still share a centre line.
    EXPECT_NEAR(add->mapToScene({0, add->height() / 2}).y(), card->mapToScene({0, card->height() / 2}).y(), 0.01);

    // Emptying the queue brings the drop stage back.
    f.queue->remove(f.queue->items().front().get());
    EXPECT_TRUE(waitUntil([&] { return stage->opacity() == 1.0 && !grid(view)->isVisible(); }));
}

TEST(ContentViewTest, ColumnsFillTheWidthUpToTheWidestCardAndStandCentred) {
    struct Case {
        int gridWidth;  // inside the padding of 22 on either side
        std::vector<double> columnsX;
        double columnWidth;
    };
    // The gap between columns is 16. At 440 two columns get (440 - 16) / 2 = 212 each. At 400 two
    // would get only 192, so there is a single column, held at 250 and centred with 75 on either
    // side. At 716 three columns get (716 - 32) / 3 = 228.
    const std::vector<Case> cases = {
        {440, {22, 22 + 212 + 16}, 212},
        {400, {22 + (400 - 250) / 2.0}, 250},
        {716, {22, 22 + 228 + 16, 22 + 2 * (228 + 16)}, 228},
    };
    QueueFixture f;
    addTones(f, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gridWidth);
        // The window is wider than the grid by the padding, 2 * 22 = 44, so the first case opens
        // at 484. The queue is shared by the cases, while the view is built anew for each width.
        QmlView view(f, "ContentView", {}, QSize(c.gridWidth + 44, 900));
        ASSERT_TRUE(settled(view, f.queue->items().size()));
        const auto cards = cardsByPosition(view);
        ASSERT_EQ(cards.size(), 3u);
        for (size_t i = 0; i < cards.size(); ++i) {
            // Cards fill row by row. With two columns, card 2 lands in column 2 % 2 = 0 of row 2 /
            // 2 = 1.
            const size_t column = i % c.columnsX.size();
            EXPECT_DOUBLE_EQ(cards[i]->width(), c.columnWidth);
            EXPECT_NEAR(cards[i]->mapToScene({0, 0}).x(), c.columnsX[column], 0.01);
            // Rows are 16 apart below a padding of 18; cards stand centred in their row.
            const double rowHeight = grid(view)->property("rowHeight").toDouble();
            // The division is done on integers before the conversion, which is what rounds down to
            // a whole row.
            const double row = double(i / c.columnsX.size());
            EXPECT_NEAR(cards[i]->mapToScene({0, 0}).y(), 18 + row * (rowHeight + 16) + (rowHeight - cards[i]->height()) / 2,
                        0.01);
        }
    }
}

TEST(ContentViewTest, ClicksOnCardsSelectWithTheModifiersHeldAndFocusTheGrid) {
    QueueFixture f;
    const auto items = addTones(f, 3);
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    const auto cards = cardsByPosition(view);
    ASSERT_EQ(cards.size(), 3u);

    QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::NoModifier, centreOf(cards[0]));
    // Queue order and reading order agree, so cards[0] stands for items[0].
    EXPECT_EQ(f.queue->selection(), QSet<QUuid>({items[0]->id()}));
    EXPECT_TRUE(grid(view)->hasActiveFocus());
    EXPECT_TRUE(view.root()->property("gridFocused").toBool());
    EXPECT_TRUE(cards[0]->property("isSelected").toBool());

    // With Ctrl held, the click adds to the selection, so the first card stays selected and the
    // middle one is left out.
    QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::ControlModifier, centreOf(cards[2]));
    EXPECT_EQ(f.queue->selection(), QSet<QUuid>({items[0]->id(), items[2]->id()}));
    EXPECT_TRUE(cards[2]->property("isSelected").toBool());
    EXPECT_FALSE(cards[1]->property("isSelected").toBool());

    // A plain click after the modifier click selects only that card.
    QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::NoModifier, centreOf(cards[1]));
    EXPECT_EQ(f.queue->selection(), QSet<QUuid>({items[1]->id()}));
}

TEST(ContentViewTest, SelectAllThenDeleteRemovesAllButTheItemBeingProcessed) {
    QueueFixture f;
    const auto items = addTones(f, 3);
    items[1]->setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.5});
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    ASSERT_TRUE(settled(view, f.queue->items().size()));

    // The click is there for the focus as much as for the selection: Ctrl+A and Delete act only
    // while the grid has the focus.
    QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::NoModifier, centreOf(cardsByPosition(view)[0]));
    QTest::keyClick(&view.window(), Qt::Key_A, Qt::ControlModifier);
    // The item being processed can be selected like the others; it is only spared by the removal.
    EXPECT_EQ(f.queue->selectedCount(), 3);

    QTest::keyClick(&view.window(), Qt::Key_Delete);
    ASSERT_EQ(f.queue->items().size(), 1u);
    EXPECT_EQ(f.queue->items().front().get(), items[1]);
    // The survivor stays selected, which is why Backspace below can remove it without another
    // click.
    EXPECT_TRUE(f.queue->isSelected(items[1]));

    // Backspace does the same once the item is no longer processed.
    items[1]->setState(QueueItem::Ready{});
    QTest::keyClick(&view.window(), Qt::Key_Backspace);
    EXPECT_TRUE(f.queue->items().empty());
}

TEST(ContentViewTest, GridCommandsActOnlyWhileTheGridHasTheFocus) {
    QueueFixture f;
    addTones(f, 2);
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    view.root()->forceActiveFocus();
    ASSERT_FALSE(grid(view)->hasActiveFocus());
    QTest::keyClick(&view.window(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.queue->selectedCount(), 0);
    // Selected through the queue, because a click on the card would give the grid the focus and
    // defeat the check.
    f.queue->select(*f.queue->items().front());
    QTest::keyClick(&view.window(), Qt::Key_Delete);
    EXPECT_EQ(f.queue->items().size(), 2u);
}

TEST(ContentViewTest, ClickOnTheEmptyBackgroundClearsTheSelection) {
    QueueFixture f;
    const auto items = addTones(f, 2);
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    const auto cards = cardsByPosition(view);
    const QPointF first = cards[0]->mapToScene({0, 0});
    const QPointF second = cards[1]->mapToScene({0, 0});
    // The second place is halfway between the right edge of the first card and the left edge of
    // the second, 40 below the top of the cards, so it hits the gap and neither card.
    const std::vector<QPoint> places = {
        {10, 10},                                                          // in the padding
        {int((first.x() + cards[0]->width() + second.x()) / 2), int(first.y() + 40)},  // between two cards
        {int(first.x() + 20), int(first.y() + cards[0]->height() + 60)},   // below the cards
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.x());
        f.queue->select(*items[0]);
        // Each round selects both items again, since the click of the round before cleared them.
        // The plain select() replaces the selection and the Ctrl one extends it.
        f.queue->select(*items[1], Qt::ControlModifier);
        QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::NoModifier, place);
        EXPECT_TRUE(f.queue->selection().isEmpty());
        EXPECT_TRUE(grid(view)->hasActiveFocus());
    }
    // A click on a card is the card's, not the background's.
    QTest::mouseClick(&view.window(), Qt::LeftButton, Qt::NoModifier, centreOf(cards[1]));
    EXPECT_EQ(f.queue->selection(), QSet<QUuid>({items[1]->id()}));
}

TEST(ContentViewTest, SpaceOpensTheCompareSheetOnlyForASelectedResult) {
    struct Case {
        const char* name;
        bool done;
        bool output;
        bool opens;
    };
    // Both conditions matter: the middle case is done but has no output to compare with, and Space
    // must then do nothing.
    const std::vector<Case> cases = {
        {"ready", false, false, false},
        {"done without output", true, false, false},
        {"done with output", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture f;
        const auto items = addTones(f, 1);
        if (c.done)
            items[0]->setState(QueueItem::Done{});
        // Only the path is set. The test does not write a file there, so opening the sheet does
        // not depend on its being readable.
        if (c.output)
            items[0]->setOutput(f.dir / "tone0 (enhanced).wav");
        QmlView view(f, "ContentView", {}, QSize(1000, 600));
        ASSERT_TRUE(settled(view, f.queue->items().size()));
        f.queue->select(*items[0]);
        focusGrid(view);
        QTest::keyClick(&view.window(), Qt::Key_Space);
        EXPECT_EQ(f.queue->comparing(), c.opens ? items[0] : nullptr);
        // A popup is `visible` as soon as it starts to open, so no waiting is needed here;
        // `opened` would turn true only after its enter transition.
        EXPECT_EQ(sheet(view)->property("visible").toBool(), c.opens);
    }
}

TEST(ContentViewTest, TheSheetFollowsComparingAndClosingItClearsIt) {
    QueueFixture f;
    const auto items = addTones(f, 1);
    items[0]->setState(QueueItem::Done{});
    items[0]->setOutput(f.dir / "tone0 (enhanced).wav");
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    auto* popup = sheet(view);
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->property("visible").toBool());

    // Anyone may open it by naming the item.
    f.queue->setComparing(items[0]);
    EXPECT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
    EXPECT_EQ(popup->property("shown").value<QObject*>(), items[0]);
    f.queue->setComparing(static_cast<QueueItem*>(nullptr));
    EXPECT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));

    // Closing the sheet clears comparing, and Space opens it again.
    f.queue->select(*items[0]);
    focusGrid(view);
    QTest::keyClick(&view.window(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
    QMetaObject::invokeMethod(popup, "close");
    // Comparing is cleared at once, while the sheet may still be fading out; the next line waits
    // for that to end.
    EXPECT_EQ(f.queue->comparing(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));
    // The focus must come back to the grid by itself, or the Space below would not reach it.
    EXPECT_TRUE(grid(view)->hasActiveFocus());
    QTest::keyClick(&view.window(), Qt::Key_Space);
    EXPECT_EQ(f.queue->comparing(), items[0]);
    EXPECT_TRUE(popup->property("visible").toBool());

    // The compare view's own dismissal closes it too.
    auto* compareView = popup->property("view").value<QObject*>();
    ASSERT_NE(compareView, nullptr);
    // invokeMethod on an unknown name merely warns and returns false, so the signal is looked up
    // first. indexOfSignal gives -1 when it is absent.
    ASSERT_GE(compareView->metaObject()->indexOfSignal("dismissed()"), 0);
    QMetaObject::invokeMethod(compareView, "dismissed");
    EXPECT_EQ(f.queue->comparing(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));
}

TEST(ContentViewTest, TheOverlayShowsOnlyWhileFilesAreDraggedOverANonEmptyQueue) {
    QueueFixture f;
    const auto file = f.dir / "drag.wav";
    ASSERT_TRUE(pravik::test::makeTone(file));
    const QList<QUrl> urls = {QUrl::fromLocalFile(QString::fromStdString(file.string()))};
    QmlView view(f, "ContentView", {}, QSize(1000, 600));
    auto* overlay = view.find("dropOverlay");
    auto* stage = view.find("dropStage");
    ASSERT_NE(overlay, nullptr);

    // Over an empty queue the drop stage reacts instead.
    {
        Drag drag(view, urls);
        EXPECT_TRUE(view.root()->property("isTargeted").toBool());
        EXPECT_TRUE(stage->property("isTargeted").toBool());
        // Gives a wrongly triggered overlay the chance to appear before the check that it does
        // not.
        QCoreApplication::processEvents();
        EXPECT_FALSE(overlay->isVisible());
        drag.leave();
        EXPECT_FALSE(view.root()->property("isTargeted").toBool());
    }

    addTones(f, 1);
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    {
        Drag drag(view, urls);
        EXPECT_TRUE(view.root()->property("isTargeted").toBool());
        // The target flag flips at once but the overlay fades in, so its geometry and text are
        // checked after it has become opaque.
        ASSERT_TRUE(waitUntil([&] { return overlay->opacity() == 1.0; }));
        EXPECT_TRUE(overlay->isVisible());
        // Inset 14 from the content on every side.
        EXPECT_EQ(overlay->mapToScene({0, 0}), QPointF(14, 14));
        EXPECT_EQ(overlay->size(), QSizeF(1000 - 28, 600 - 28));
        auto* text = view.find("dropOverlayText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("text").toString(), "Release to add to the queue");
        auto* glyph = view.find("dropOverlayGlyph");
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->size(), QSizeF(96, 52));
        EXPECT_TRUE(glyph->property("active").toBool());
        drag.leave();
        EXPECT_FALSE(view.root()->property("isTargeted").toBool());
        EXPECT_TRUE(waitUntil([&] { return !overlay->isVisible(); }));
    }
}

TEST(ContentViewTest, DropsGoToTheQueueAndAreAlwaysAccepted) {
    QueueFixture f;
    const auto folder = f.dir / "folder";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(pravik::test::makeTone(folder / "a.wav"));
    ASSERT_TRUE(pravik::test::makeTone(folder / "b.wav"));
    const auto text = f.dir / "notes.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is dropped.
    std::ofstream(text) << "not a recording\n";
    auto url = [](const std::filesystem::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); };
    QmlView view(f, "ContentView", {}, QSize(1000, 600));

    // A text document adds nothing, yet the drop counts as taken.
    {
        Drag drag(view, {url(text)});
        EXPECT_TRUE(drag.drop());
        EXPECT_FALSE(view.root()->property("isTargeted").toBool());
        EXPECT_TRUE(f.queue->items().empty());
    }
    // A folder is handed over whole and expanded by the queue.
    {
        Drag drag(view, {url(folder), url(text)});
        EXPECT_TRUE(drag.drop());
        EXPECT_FALSE(view.root()->property("isTargeted").toBool());
        ASSERT_TRUE(waitUntil([&] { return pravik::test::allProbed(*f.queue); }));
        // The two are a.wav and b.wav from the folder; the text document dropped beside it adds no
        // item.
        EXPECT_EQ(f.queue->items().size(), 2u);
    }
    ASSERT_TRUE(settled(view, f.queue->items().size()));
    EXPECT_EQ(itemsNamed(view, "fileCard").size(), 2u);
}

}  // namespace
