#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace pravik {

// One media player as the compare view's A/B logic drives it. Times are in
// seconds. Behind this interface the logic runs in tests on scripted
// players, without media files or a sound card. Main thread only.
class PlayerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void load(const QUrl& url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Whether the player is advancing (the rate is not 0).
    virtual bool isPlaying() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;
    virtual double position() const = 0;
    // Starts an exact seek and returns without waiting for it to land.
    virtual void seek(double seconds) = 0;
    // Where the picture goes (a QML VideoOutput or a QVideoSink); null: nowhere.
    virtual void setVideoOutput(QObject* output) = 0;

signals:
    // The position moved: while playing, after a seek, at the end.
    void positionChanged();
    void playingChanged();
};

// A PlayerPort on QMediaPlayer, heard through its own QAudioOutput.
class MediaPlayerPort final : public PlayerPort {
    Q_OBJECT
public:
    explicit MediaPlayerPort(QObject* parent = nullptr);
    ~MediaPlayerPort() override;

    void load(const QUrl& url) override;
    void play() override;
    void pause() override;
    bool isPlaying() const override;
    void setMuted(bool muted) override;
    bool isMuted() const override;
    double position() const override;
    void seek(double seconds) override;
    void setVideoOutput(QObject* output) override;

    QMediaPlayer& player() const { return *player_; }

private:
    std::unique_ptr<QAudioOutput> audio_;
    std::unique_ptr<QMediaPlayer> player_;
    bool opening_ = false;  // a file was loaded and has not been shown yet
};

}  // namespace pravik
