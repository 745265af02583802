/*
 * Checks that two media players behave as one pair: the result player sets the clock, the source
 * player is pulled to it, and just one of them is heard. Most tests build a Pair on fake players,
 * whose media time moves only when a test writes it, seeks or calls advance(), so positions can be
 * compared exactly and without waiting. The fakes emit their signals synchronously, so an effect
 * can be checked right after its cause; the periodic clock is what needs the event loop. One test
 * goes through the properties and the port factory instead, and the last two play real files,
 * skipping when sox or ffmpeg can't make them.
 */
#include "ABPlayer.hpp"
#include "ABPlayerFakes.hpp"
#include "AppTestSupport.hpp"
#include "MediaPlayerPort.hpp"
#include "QtTestApp.hpp"
#include "TestSupport.hpp"

#include <QMediaPlayer>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <limits>
#include <memory>

namespace pravik {
namespace {

using test::FakePlayerPort;

// A pair on fake players, opened the way C++ callers open it.
struct Pair {
    // Ownership of both ports passes to the ABPlayer in the constructor, so these plain pointers
    // must not be used once player has been reset.
    FakePlayerPort* original;
    FakePlayerPort* enhanced;
    std::unique_ptr<ABPlayer> player;

    explicit Pair(double duration = 10) {
        test::app();
        auto o = std::make_unique<FakePlayerPort>();
        auto e = std::make_unique<FakePlayerPort>();
        // Taken before the moves below, which leave o and e null.
        original = o.get();
        enhanced = e.get();
        player = std::make_unique<ABPlayer>(std::move(o), std::move(e), duration);
    }
    // Exactly one of the two is heard, the one the A/B choice names.
    void expectOneAudible() const {
        // Each side is compared with the choice on its own, so both muted fails as surely as both
        // heard.
        EXPECT_EQ(enhanced->isMuted(), !player->listeningToEnhanced());
        EXPECT_EQ(original->isMuted(), player->listeningToEnhanced());
    }
};

TEST(ABPlayer, OpensPausedAtZeroListeningToTheResult) {
    struct Case {
        double given, duration;
    };
    // Anything under 0.01 s is raised to it. NaN has its own case because it compares false with
    // every number, so a plain "less than the minimum" test would let it through.
    for (const auto& c : {Case{185.4, 185.4}, Case{0.02, 0.02}, Case{0.01, 0.01}, Case{0, 0.01}, Case{-3, 0.01},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0.01}}) {
        SCOPED_TRACE(c.given);
        Pair pair(c.given);
        EXPECT_DOUBLE_EQ(pair.player->duration(), c.duration);
        EXPECT_FALSE(pair.player->isPlaying());
        EXPECT_EQ(pair.player->time(), 0);
        EXPECT_TRUE(pair.player->listeningToEnhanced());
        EXPECT_TRUE(pair.player->isObserving());
        EXPECT_TRUE(pair.original->isMuted());
        EXPECT_FALSE(pair.enhanced->isMuted());
        // A sum of zero shows that opening started neither player, not even briefly.
        EXPECT_EQ(pair.original->plays + pair.enhanced->plays, 0);
    }
}

TEST(ABPlayer, EveryAssignmentMutesTheOtherAndRealignsTheSource) {
    struct Case {
        bool listen;
        double sourceTime;    // the result is at 5 s
        bool sourceMoves;
    };
    // A gap of up to about 0.02 s is left alone: with the result at 5 s, a source at 5.02 stays
    // and one at 5.021 is moved. The moved cases lie both behind (4.5) and ahead (7.0). A new pair
    // already listens to the result, so the cases with true also show that assigning an unchanged
    // choice still realigns.
    for (const auto& c : {Case{false, 5.0, false}, Case{true, 5.0, false}, Case{false, 5.02, false},
                          Case{true, 4.99, false}, Case{false, 5.021, true}, Case{true, 4.5, true},
                          Case{true, 7.0, true}}) {
        SCOPED_TRACE(testing::Message() << c.listen << " " << c.sourceTime);
        Pair pair;
        pair.enhanced->time = 5.0;
        pair.original->time = c.sourceTime;
        // Drops whatever was recorded since opening, so the checks below count only seeks made by
        // the assignment.
        pair.original->seeks.clear();
        pair.player->setListeningToEnhanced(c.listen);
        pair.expectOneAudible();
        if (c.sourceMoves) {
            // Has to stop the test on failure, because the next line would read past the end of an
            // empty vector.
            ASSERT_EQ(pair.original->seeks.size(), 1u);
            EXPECT_EQ(pair.original->seeks[0], 5.0);
        } else {
            EXPECT_TRUE(pair.original->seeks.empty());
        }
        EXPECT_TRUE(pair.enhanced->seeks.empty()) << "the result player is never moved by A/B";
    }
}

TEST(ABPlayer, AssigningTheCurrentChoiceNotifiesNobodyButStillMutes) {
    Pair pair;
    QSignalSpy changed(pair.player.get(), &ABPlayer::listeningToEnhancedChanged);
    // Writing the field emits nothing, so the pair can't have noticed; only the assignment below
    // can put the mute back.
    pair.original->muted = false;  // somebody unmuted it behind our back
    pair.player->setListeningToEnhanced(true);
    EXPECT_EQ(changed.count(), 0);
    pair.expectOneAudible();
    // The first call is a real change and the second repeats it, which makes one signal in all.
    pair.player->setListeningToEnhanced(false);
    pair.player->setListeningToEnhanced(false);
    EXPECT_EQ(changed.count(), 1);
    pair.expectOneAudible();
}

TEST(ABPlayer, SwitchingWhilePlayingKeepsPositionAndPlayback) {
    Pair pair;
    pair.player->toggle();
    // Both players move by the same amount, so no drift builds up and none of the switches below
    // has a reason to seek.
    pair.original->advance(2.5);
    pair.enhanced->advance(2.5);
    for (bool listen : {false, true, false}) {
        pair.player->setListeningToEnhanced(listen);
        pair.expectOneAudible();
        EXPECT_TRUE(pair.player->isPlaying());
        EXPECT_TRUE(pair.original->isPlaying());
        EXPECT_TRUE(pair.enhanced->isPlaying());
        EXPECT_EQ(pair.player->time(), 2.5);
    }
    EXPECT_TRUE(pair.original->seeks.empty());
}

TEST(ABPlayer, PlayAndPauseDriveBothPlayersTogether) {
    Pair pair;
    QSignalSpy playing(pair.player.get(), &ABPlayer::isPlayingChanged);
    pair.original->time = 3.0;  // drifted: play brings it back to the result's time
    pair.player->toggle();
    EXPECT_TRUE(pair.player->isPlaying());
    EXPECT_TRUE(pair.original->isPlaying());
    EXPECT_TRUE(pair.enhanced->isPlaying());
    EXPECT_EQ(pair.original->time, 0);
    pair.player->toggle();
    EXPECT_FALSE(pair.player->isPlaying());
    EXPECT_FALSE(pair.original->isPlaying());
    EXPECT_FALSE(pair.enhanced->isPlaying());
    // One signal for the start and one for the stop, although two players each report their own
    // change.
    EXPECT_EQ(playing.count(), 2);

    // play() and pause() only act when they change something.
    pair.player->pause();
    pair.player->play();
    pair.player->play();
    // One play came from the first toggle and one from the first play() above; the repeated call
    // never reached the port.
    EXPECT_EQ(pair.enhanced->plays, 2);
    EXPECT_TRUE(pair.player->isPlaying());
    pair.player->pause();
    pair.player->pause();
    // Counted over the whole test: the second toggle and the first of the last two calls. Pausing
    // a pair that was already paused added nothing.
    EXPECT_EQ(pair.enhanced->pauses, 2);
    EXPECT_FALSE(pair.player->isPlaying());
}

TEST(ABPlayer, PlayNearTheEndStartsAgainFromZero) {
    struct Case {
        double at, from;
    };
    const double d = 10;
    // With 0.04 s left of 10 s the pair starts over, with 0.06 s left it carries on from 9.94, so
    // the limit lies between the two.
    for (const auto& c : {Case{d - 0.04, 0}, Case{d, 0}, Case{d - 0.06, d - 0.06}, Case{4, 4}}) {
        SCOPED_TRACE(c.at);
        Pair pair(d);
        pair.player->seek(c.at);
        pair.player->toggle();
        EXPECT_TRUE(pair.player->isPlaying());
        // A value such as 9.94 has no exact binary form, so times are compared within 0.0001 s.
        EXPECT_NEAR(pair.player->time(), c.from, 1e-4);
        EXPECT_NEAR(pair.enhanced->time, c.from, 1e-4);
        EXPECT_NEAR(pair.original->time, c.from, 1e-4);
    }
}

TEST(ABPlayer, SeekClampsAndMovesBothPlayersAndThePlayhead) {
    struct Case {
        double to, expected;
    };
    const double d = 185.4;
    // Targets outside the media are pulled to the nearer end: -3 becomes 0 and 190.4 becomes
    // 185.4, while NaN becomes 0. The expected value for a third of a second is written in steps
    // of 1/48000 s: 16000 steps.
    for (const auto& c : {Case{-3, 0}, Case{d + 5, d}, Case{d, d}, Case{0, 0}, Case{42.5, 42.5},
                          Case{1.0 / 3.0, std::round(48000.0 / 3.0) / 48000.0},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.to);
        Pair pair(d);
        pair.player->seek(c.to);
        EXPECT_DOUBLE_EQ(pair.player->time(), c.expected);
        // One seek each, already clamped: the raw target must not reach a player first and be
        // corrected afterwards.
        ASSERT_EQ(pair.original->seeks.size(), 1u);
        ASSERT_EQ(pair.enhanced->seeks.size(), 1u);
        EXPECT_DOUBLE_EQ(pair.original->seeks[0], c.expected);
        EXPECT_DOUBLE_EQ(pair.enhanced->seeks[0], c.expected);
    }
}

TEST(ABPlayer, SeekingWhilePlayingKeepsPlaying) {
    Pair pair;
    pair.player->toggle();
    pair.player->seek(7);
    EXPECT_TRUE(pair.player->isPlaying());
    EXPECT_TRUE(pair.enhanced->isPlaying());
    EXPECT_EQ(pair.player->time(), 7);
}

TEST(ABPlayer, TheResultReachingItsEndStopsPlaybackAtTheEnd) {
    Pair pair(10);
    // A fake's media ends at 1e9 s unless told otherwise, so advance() would never stop at 10 by
    // itself.
    pair.enhanced->end = 10;
    pair.original->end = 10;
    pair.player->toggle();
    pair.original->advance(9.9);
    pair.enhanced->advance(9.9);
    EXPECT_TRUE(pair.player->isPlaying());
    EXPECT_DOUBLE_EQ(pair.player->time(), 9.9);
    // 9.9 + 0.5 passes the end, so the fake sets its time to 10, reports stopping and then reports
    // its position. The source stays at 9.9 and still plays at that moment, so the result alone
    // ends playback.
    pair.enhanced->advance(0.5);
    EXPECT_FALSE(pair.player->isPlaying());
    EXPECT_EQ(pair.player->time(), 10);
    // Playing again from the end starts over.
    pair.player->toggle();
    EXPECT_EQ(pair.player->time(), 0);
    EXPECT_TRUE(pair.player->isPlaying());
}

TEST(ABPlayer, SomethingElsePausingTheResultEndsPlayback) {
    Pair pair;
    pair.player->toggle();
    // Goes straight to the port and not through the pair, which can learn of it only from the
    // port's playingChanged signal.
    pair.enhanced->pause();
    EXPECT_FALSE(pair.player->isPlaying());
}

TEST(ABPlayer, TheClockFollowsOnlyTheResultWithinTheDuration) {
    struct Case {
        double result, expected;
    };
    for (const auto& c : {Case{3.25, 3.25}, Case{-1, 0}, Case{12, 10}, Case{10, 10}}) {
        SCOPED_TRACE(c.result);
        Pair pair(10);
        QSignalSpy times(pair.player.get(), &ABPlayer::timeChanged);
        pair.enhanced->time = c.result;
        emit pair.enhanced->positionChanged();
        EXPECT_EQ(pair.player->time(), c.expected);
        emit pair.enhanced->positionChanged();
        // The second report carries the same time and must stay silent. For -1 the clamped time is
        // 0, where the clock already stood, so even the first report counts as no change.
        EXPECT_EQ(times.count(), c.expected == 0 ? 0 : 1) << "an unchanged time notifies nobody";
        // 5 differs from every expected value above, so a clock that listened to the source would
        // show it.
        pair.original->time = 5;
        emit pair.original->positionChanged();
        EXPECT_EQ(pair.player->time(), c.expected);
    }
}

TEST(ABPlayer, TheClockTicksWhileTheResultPlays) {
    Pair pair;
    pair.player->toggle();
    // Media time passes without the player telling: the periodic clock reads it.
    pair.enhanced->time = 2.0;
    // No signal was emitted for the new time, so it can only arrive through the event loop, which
    // waitUntil() keeps running.
    EXPECT_TRUE(test::waitUntil([&] { return pair.player->time() == 2.0; }));
}

TEST(ABPlayer, CloseStopsBothAndRemovesTheClock) {
    Pair pair;
    pair.player->toggle();
    QSignalSpy observing(pair.player.get(), &ABPlayer::isObservingChanged);
    pair.player->close();
    EXPECT_FALSE(pair.player->isPlaying());
    EXPECT_FALSE(pair.original->isPlaying());
    EXPECT_FALSE(pair.enhanced->isPlaying());
    EXPECT_FALSE(pair.player->isObserving());
    EXPECT_EQ(observing.count(), 1);
    // The ports outlive close() and are still used here. A new position, a fresh start and a turn
    // of the event loop all try to move the clock; any connection left behind would show as 4
    // instead of 0.
    pair.enhanced->time = 4;
    emit pair.enhanced->positionChanged();
    pair.enhanced->play();
    QCoreApplication::processEvents();
    EXPECT_EQ(pair.player->time(), 0);
    // Closing twice is allowed, and the second time tells nobody.
    pair.player->close();
    EXPECT_EQ(observing.count(), 1);
}

TEST(ABPlayer, GoesAwayQuietlyWhilePlaying) {
    Pair pair;
    pair.player->toggle();
    QSignalSpy playing(pair.player.get(), &ABPlayer::isPlayingChanged);
    // Each fake reports stopping from its destructor while it is still playing. That report
    // arrives in the middle of the teardown and must not be passed on as a change of the pair.
    pair.player.reset();
    EXPECT_EQ(playing.count(), 0);
}

TEST(ABPlayer, OpensFromItsPropertiesOnTheInstalledPlayers) {
    test::app();
    // Must be in place before open(), which asks it for the ports. Declared before the player, it
    // is also destroyed after it.
    test::FakePortFactory factory;
    ABPlayer player;
    EXPECT_FALSE(player.isOpen());
    // Before open() there are no ports to drive, so toggling and seeking must do nothing.
    player.toggle();
    player.seek(3);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.time(), 0);

    // The source is given as a plain path and the result as a file URL; both have to end up as the
    // same kind of local URL.
    player.setSource(QStringLiteral("/media/talk one.wav"));
    player.setResult(QStringLiteral("file:///media/talk one (Enhanced).wav"));
    player.setDuration(0);
    EXPECT_EQ(player.duration(), ABPlayer::minimumDuration);
    player.setDuration(12.5);
    QSignalSpy opened(&player, &ABPlayer::isOpenChanged);
    ASSERT_TRUE(player.open());
    EXPECT_EQ(opened.count(), 1);
    // The source port is made first, so index 0 is the source and index 1 the result in all that
    // follows.
    ASSERT_EQ(factory.made.size(), 2u);
    EXPECT_EQ(factory.made[0]->url, QUrl::fromLocalFile(QStringLiteral("/media/talk one.wav")));
    EXPECT_EQ(factory.made[1]->url, QUrl::fromLocalFile(QStringLiteral("/media/talk one (Enhanced).wav")));
    EXPECT_EQ(player.original(), factory.made[0]);
    EXPECT_EQ(player.enhanced(), factory.made[1]);
    EXPECT_TRUE(factory.made[0]->isMuted());
    EXPECT_FALSE(factory.made[1]->isMuted());
    // An open pair refuses to open again and keeps its duration: 99 is ignored and 12.5 stays.
    EXPECT_FALSE(player.open());
    player.setDuration(99);
    EXPECT_EQ(player.duration(), 12.5);

    QObject surface;
    // Without a second argument the surface goes to the result player; false picks the source
    // player.
    player.attachVideo(&surface);
    EXPECT_EQ(factory.made[1]->videoOutput, &surface);
    EXPECT_EQ(factory.made[0]->videoOutput, nullptr);
    player.attachVideo(&surface, false);
    EXPECT_EQ(factory.made[0]->videoOutput, &surface);
    player.attachVideo(nullptr);
    EXPECT_EQ(factory.made[1]->videoOutput, nullptr);
}

// The real players on a real file; needs no sound card, since nothing here
// waits for audio to come out.
TEST(ABPlayer, DrivesRealMediaPlayers) {
    test::app();
    tesmo::test::TempDir dir;
    const auto source = dir / "tone.wav";
    // The space and brackets have to survive both the shell, where makeTone() puts the path in
    // single quotes, and the conversion to a file URL.
    const auto result = dir / "tone (Enhanced).wav";
    if (!test::makeTone(source, 1.0) || !test::makeTone(result, 1.0))
        GTEST_SKIP() << "sox is not available";
    ABPlayer player;
    player.setSource(QString::fromStdString(source.string()));
    player.setResult(QString::fromStdString(result.string()));
    player.setDuration(1.0);
    ASSERT_TRUE(player.open());
    // With no factory installed, open() is expected to build the real port type; a null here would
    // mean it made something else.
    auto* enhanced = dynamic_cast<MediaPlayerPort*>(player.enhanced());
    ASSERT_NE(enhanced, nullptr);
    EXPECT_EQ(enhanced->player().source(), QUrl::fromLocalFile(QString::fromStdString(result.string())));
    EXPECT_TRUE(player.original()->isMuted());
    EXPECT_FALSE(player.enhanced()->isMuted());
    player.setListeningToEnhanced(false);
    EXPECT_FALSE(player.original()->isMuted());
    EXPECT_TRUE(player.enhanced()->isMuted());
    player.seek(0.5);
    EXPECT_EQ(player.time(), 0.5);
    player.close();
    EXPECT_FALSE(player.isObserving());
    EXPECT_FALSE(player.isPlaying());
}

// Played to the end on real players, the pair stops there and shows it.
TEST(ABPlayer, RealPlayersStopAtTheEnd) {
    test::app();
    tesmo::test::TempDir dir;
    const auto source = dir / "clip.mp4";
    const auto result = dir / "clip (Enhanced).mp4";
    // The result runs 0.1 s longer than the duration of 1.0 s set below, so its own clock can pass
    // the pair's end.
    for (const auto& [file, seconds] : {std::pair{source, "1"}, std::pair{result, "1.1"}}) {
        const std::string make = std::string("ffmpeg -v quiet -y -f lavfi -i testsrc=size=160x90:rate=10:duration=") +
                                 seconds + " -f lavfi -i sine=duration=" + seconds + " -c:v mpeg4 -c:a aac '" +
                                 file.string() + "'";
        if (std::system(make.c_str()) != 0)
            GTEST_SKIP() << "ffmpeg cannot make a video";
    }
    ABPlayer player;
    player.setSource(QString::fromStdString(source.string()));
    player.setResult(QString::fromStdString(result.string()));
    player.setDuration(1.0);
    ASSERT_TRUE(player.open());
    player.original()->setMuted(true);
    // Real players load while the event loop runs, so they get some time before the seek.
    QTest::qWait(300);
    player.seek(0.6);
    player.toggle();
    EXPECT_TRUE(player.isPlaying());
    // Bounds the loop below: a pair that never stops fails the next check after ten seconds
    // instead of hanging.
    QDeadlineTimer deadline(10'000);
    while (player.isPlaying() && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_FALSE(player.isPlaying());
    // Exact although the file lasts 1.1 s, because the clock is held within the duration.
    EXPECT_EQ(player.time(), 1.0);
    // Late reports from the real players get a chance to arrive; none of them may start playback
    // again.
    QTest::qWait(300);
    EXPECT_FALSE(player.isPlaying());
    player.close();
}

}  // namespace
}  // namespace pravik
