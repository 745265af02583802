#include "MediaPlayerPort.hpp"

#include "AppTestSupport.hpp"
#include "QtTestApp.hpp"
#include "TestSupport.hpp"

#include <QMediaPlayer>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace pravik {
namespace {

// A paused player shows the frame at its position: right after loading,
// after a seek, and at the end once playback has run out. A stopped
// QMediaPlayer shows none, which left the compare view black whenever it
// was not playing.
TEST(MediaPlayerPort, ShowsTheFrameAtThePlayheadWhilePaused) {
    test::app();
    tesmo::test::TempDir dir;
    const auto video = dir / "clip.mp4";
    const std::string make = "ffmpeg -v quiet -y -f lavfi -i testsrc=size=160x90:rate=10:duration=1 "
                             "-c:v mpeg4 '" + video.string() + "'";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg cannot make a video";

    MediaPlayerPort port;
    QVideoSink sink;
    port.setVideoOutput(&sink);
    port.setMuted(true);
    port.load(QUrl::fromLocalFile(QString::fromStdString(video.string())));
    ASSERT_TRUE(test::waitUntil([&] { return sink.videoFrame().isValid(); })) << "no picture after loading";
    EXPECT_FALSE(port.isPlaying());
    EXPECT_LT(sink.videoFrame().startTime(), 50'000);

    // Seeks as a person does: once the file has been opened.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto status = port.player().mediaStatus();
        return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
    }));
    port.seek(0.5);
    ASSERT_TRUE(test::waitUntil([&] { return sink.videoFrame().startTime() >= 450'000; })) << "no picture after a seek";
    EXPECT_FALSE(port.isPlaying());
    EXPECT_TRUE(sink.videoFrame().isValid());

    port.play();
    ASSERT_TRUE(test::waitUntil([&] { return port.isPlaying(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !port.isPlaying(); })) << "playback did not end";
    // Shortly after the end the last frame is still there.
    QTest::qWait(300);
    EXPECT_FALSE(port.isPlaying()) << "playing again after the end";
    EXPECT_EQ(port.player().playbackState(), QMediaPlayer::PausedState);
    EXPECT_TRUE(sink.videoFrame().isValid()) << "no picture at the end";
    EXPECT_GE(sink.videoFrame().startTime(), 850'000);
    EXPECT_NEAR(port.position(), 1.0, 0.05);
}

}  // namespace
}  // namespace pravik
