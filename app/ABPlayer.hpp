#pragma once

#include "MediaPlayerPort.hpp"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace pravik {

// The source and result players of the compare view, kept in step. Both
// always play together; the A/B choice only mutes one of them, so switching
// is instant and keeps the position. The result player is the clock: the
// playhead follows it and its stopping ends playback. Main thread only.
//
// From QML: set `source`, `result` and `duration`, then call open(). From
// C++: the constructor taking two players opens at once.
class ABPlayer : public QObject {
    Q_OBJECT
    // File paths or URLs; read when the pair is opened.
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString result READ result WRITE setResult NOTIFY resultChanged)
    // Seconds, at least 0.01; fixed once the pair is open.
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // The playhead in seconds, within 0 … duration.
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    // True: the result is heard (B); false: the source (A). Every write,
    // also of the current value, re-applies the muting and re-aligns.
    Q_PROPERTY(bool listeningToEnhanced READ listeningToEnhanced WRITE setListeningToEnhanced NOTIFY
                   listeningToEnhancedChanged)
    // Whether the clock still follows the result player (false after close()).
    Q_PROPERTY(bool isObserving READ isObserving NOTIFY isObservingChanged)

public:
    using PortFactory = std::function<std::unique_ptr<PlayerPort>()>;

    static constexpr double minimumDuration = 0.01;
    // Players further apart than this are re-aligned at play and at A/B.
    static constexpr double alignmentTolerance = 0.02;
    // A play request this close to the end starts again from 0.
    static constexpr double restartMargin = 0.05;
    static constexpr int ticksPerSecond = 30;
    static constexpr double seekTimescale = 48000;

    explicit ABPlayer(QObject* parent = nullptr);
    ABPlayer(std::unique_ptr<PlayerPort> original, std::unique_ptr<PlayerPort> enhanced, double duration,
             QObject* parent = nullptr);
    ~ABPlayer() override;

    // What open() builds its players with; null restores QMediaPlayer.
    static void setPortFactory(PortFactory factory);

    QString source() const { return source_; }
    void setSource(const QString& source);
    QString result() const { return result_; }
    void setResult(const QString& result);
    double duration() const { return duration_; }
    void setDuration(double seconds);
    bool isOpen() const { return enhanced_ != nullptr; }
    bool isPlaying() const { return isPlaying_; }
    double time() const { return time_; }
    bool listeningToEnhanced() const { return listeningToEnhanced_; }
    void setListeningToEnhanced(bool enhanced);
    bool isObserving() const { return static_cast<bool>(observer_); }

    PlayerPort* original() const { return original_.get(); }
    PlayerPort* enhanced() const { return enhanced_.get(); }

    // Builds the pair on `source` and `result`, paused at 0 and listening to
    // the result, and starts the clock. False when already open.
    Q_INVOKABLE bool open();
    // Pauses when playing, else plays from the playhead (from 0 near the end).
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Moves both players and the playhead; clamped to 0 … duration.
    Q_INVOKABLE void seek(double seconds);
    // Pauses both and stops the clock; call before letting the pair go.
    Q_INVOKABLE void close();
    // Shows a player's picture in `output` (a QML VideoOutput); null detaches.
    Q_INVOKABLE void attachVideo(QObject* output, bool enhanced = true);

    // Reads the result player's time into the playhead; ends playback when
    // it has stopped. Runs on the clock.
    void tick();

signals:
    void sourceChanged();
    void resultChanged();
    void durationChanged();
    void isOpenChanged();
    void isPlayingChanged();
    void timeChanged();
    void listeningToEnhancedChanged();
    void isObservingChanged();

private:
    void start(std::unique_ptr<PlayerPort> original, std::unique_ptr<PlayerPort> enhanced);
    void applyMute();
    void realign();
    void updateClock();
    void setPlaying(bool playing);
    void setTime(double seconds);

    QString source_;
    QString result_;
    double duration_ = minimumDuration;
    std::unique_ptr<PlayerPort> original_;
    std::unique_ptr<PlayerPort> enhanced_;
    bool isPlaying_ = false;
    double time_ = 0;
    bool listeningToEnhanced_ = true;
    // The clock: ticks 30 times a second while the result plays, and on
    // every move or start/stop of the result player.
    QTimer clock_;
    QMetaObject::Connection observer_;
    QMetaObject::Connection stateObserver_;
};

}  // namespace pravik
