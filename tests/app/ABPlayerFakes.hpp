#pragma once

#include "ABPlayer.hpp"
#include "MediaPlayerPort.hpp"

#include <QUrl>

#include <memory>
#include <vector>

namespace pravik::test {

// A player that does exactly what it is told, at once, and reports it like
// a real one; tests move its media time by hand.
class FakePlayerPort : public PlayerPort {
public:
    QUrl url;
    bool playing = false;
    bool muted = false;
    double time = 0;
    double end = 1e9;  // where the media ends
    std::vector<double> seeks;
    int plays = 0;
    int pauses = 0;
    QObject* videoOutput = nullptr;

    // Like a real player, one going away while playing reports stopping.
    ~FakePlayerPort() override { setPlaying(false); }

    void load(const QUrl& u) override { url = u; }
    void play() override {
        ++plays;
        setPlaying(true);
    }
    void pause() override {
        ++pauses;
        setPlaying(false);
    }
    bool isPlaying() const override { return playing; }
    void setMuted(bool m) override { muted = m; }
    bool isMuted() const override { return muted; }
    double position() const override { return time; }
    void seek(double seconds) override {
        seeks.push_back(seconds);
        time = seconds;
        emit positionChanged();
    }
    void setVideoOutput(QObject* output) override { videoOutput = output; }

    // Media time passes while playing; at the end the player stops there.
    void advance(double seconds) {
        if (!playing)
            return;
        time += seconds;
        if (time >= end) {
            time = end;
            setPlaying(false);
        }
        emit positionChanged();
    }

private:
    void setPlaying(bool p) {
        if (playing == p)
            return;
        playing = p;
        emit playingChanged();
    }
};

// Makes ABPlayer::open() build fake players for as long as it lives, and
// keeps hold of them: the source player first, then the result player.
class FakePortFactory {
public:
    std::vector<FakePlayerPort*> made;

    FakePortFactory() {
        ABPlayer::setPortFactory([this] {
            auto port = std::make_unique<FakePlayerPort>();
            made.push_back(port.get());
            return port;
        });
    }
    ~FakePortFactory() { ABPlayer::setPortFactory(nullptr); }
    FakePortFactory(const FakePortFactory&) = delete;
    FakePortFactory& operator=(const FakePortFactory&) = delete;
};

}  // namespace pravik::test
