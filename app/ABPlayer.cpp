/*
 * Plays two versions of one recording in step through a pair of PlayerPort objects, with one of
 * them muted. The ports come from open() or from the constructor that takes them, and start()
 * wires them up; the duration has to be set before that. Commands go to both ports, but time and
 * the playing state are read back from the enhanced one alone, through its signals and a timer
 * that runs while it plays. close() pauses and stops observing, yet keeps the ports.
 */
#include "ABPlayer.hpp"

#include <QLoggingCategory>
#include <QThread>

#include <cmath>

namespace pravik {

namespace {

Q_LOGGING_CATEGORY(playerLog, "app.pravik.compare", QtInfoMsg)

ABPlayer::PortFactory& portFactory() {
    // Shared by all players and built on first use; while it holds no function, makePort() falls
    // back to MediaPlayerPort.
    static ABPlayer::PortFactory factory;
    return factory;
}

std::unique_ptr<PlayerPort> makePort() {
    if (const auto& factory = portFactory())
        return factory();
    return std::make_unique<MediaPlayerPort>();
}

// Paths as the queue gives them, or URLs with a scheme.
QUrl toUrl(const QString& text) {
    if (text.isEmpty())
        return {};
    const QUrl url(text);
    // A one-letter scheme is a drive letter: "C:/a.wav" parses with scheme "c" and must be treated
    // as a local path.
    if (url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(text);
}

}  // namespace

ABPlayer::ABPlayer(QObject* parent) : QObject(parent) {
    clock_.setTimerType(Qt::PreciseTimer);
    clock_.setInterval(1000 / ticksPerSecond);
    connect(&clock_, &QTimer::timeout, this, &ABPlayer::tick);
}

ABPlayer::ABPlayer(std::unique_ptr<PlayerPort> original, std::unique_ptr<PlayerPort> enhanced, double duration,
                   QObject* parent)
    : ABPlayer(parent) {
    setDuration(duration);
    start(std::move(original), std::move(enhanced));
}

ABPlayer::~ABPlayer() {
    // Players going away may still report; nothing here listens any more.
    for (auto* port : {enhanced_.get(), original_.get()})
        if (port)
            port->disconnect(this);
    enhanced_.reset();
    original_.reset();
}

void ABPlayer::setPortFactory(PortFactory factory) { portFactory() = std::move(factory); }

void ABPlayer::setSource(const QString& source) {
    if (source_ == source)
        return;
    source_ = source;
    emit sourceChanged();
}

void ABPlayer::setResult(const QString& result) {
    if (result_ == result)
        return;
    result_ = result;
    emit resultChanged();
}

void ABPlayer::setDuration(double seconds) {
    if (isOpen()) {
        qCWarning(playerLog) << "the duration is fixed once the players are open";
        return;
    }
    // Written so that NaN also lands on the minimum.
    const double duration = seconds > minimumDuration ? seconds : minimumDuration;
    if (duration_ == duration)
        return;
    duration_ = duration;
    emit durationChanged();
}

bool ABPlayer::open() {
    if (isOpen())
        return false;
    auto original = makePort();
    auto enhanced = makePort();
    original->load(toUrl(source_));
    enhanced->load(toUrl(result_));
    start(std::move(original), std::move(enhanced));
    return true;
}

void ABPlayer::start(std::unique_ptr<PlayerPort> original, std::unique_ptr<PlayerPort> enhanced) {
    original_ = std::move(original);
    enhanced_ = std::move(enhanced);
    // Needs both members filled, since it mutes one port against the other and compares their
    // positions.
    applyMute();
    // Only the result player drives the clock; the source just follows.
    observer_ = connect(enhanced_.get(), &PlayerPort::positionChanged, this, &ABPlayer::tick);
    stateObserver_ = connect(enhanced_.get(), &PlayerPort::playingChanged, this, [this] {
        updateClock();
        tick();
    });
    // A port handed in while already playing may send no further change, so the timer is settled
    // once here.
    updateClock();
    emit isOpenChanged();
    emit isObservingChanged();
}

void ABPlayer::setListeningToEnhanced(bool enhanced) {
    if (listeningToEnhanced_ != enhanced) {
        listeningToEnhanced_ = enhanced;
        emit listeningToEnhancedChanged();
    }
    // Runs even when the choice is unchanged, so a repeated call still restores the mutes and the
    // alignment.
    applyMute();
}

void ABPlayer::applyMute() {
    if (!isOpen())
        return;
    enhanced_->setMuted(!listeningToEnhanced_);
    original_->setMuted(listeningToEnhanced_);
    realign();
}

void ABPlayer::realign() {
    // The enhanced port is the reference and is not moved; the original is sought only when it has
    // drifted beyond the tolerance, which spares a seek on every switch.
    const double target = enhanced_->position();
    if (std::abs(original_->position() - target) > alignmentTolerance)
        original_->seek(target);
}

void ABPlayer::toggle() {
    if (!isOpen())
        return;
    if (isPlaying_) {
        original_->pause();
        enhanced_->pause();
        // The enhanced port's own signal may already have cleared the flag through tick();
        // setPlaying() ignores the repeat, so listeners hear of the pause once.
        setPlaying(false);
        return;
    }
    // Starting at the very end would leave nothing to play, so playback begins again from zero.
    if (time_ >= duration_ - restartMargin)
        seek(0);
    realign();
    original_->play();
    enhanced_->play();
    setPlaying(true);
    updateClock();
}

void ABPlayer::play() {
    if (!isPlaying_)
        toggle();
}

void ABPlayer::pause() {
    if (isPlaying_)
        toggle();
}

void ABPlayer::seek(double seconds) {
    if (!isOpen())
        return;
    double s = seconds > duration_ ? duration_ : seconds;
    // The negated test also catches NaN, which passes the upper bound unchanged and becomes 0
    // here, as negative values do.
    if (!(s >= 0))
        s = 0;
    // Both players land on the same sample-exact time.
    s = std::round(s * seekTimescale) / seekTimescale;
    original_->seek(s);
    enhanced_->seek(s);
    // Updates the time at once, without waiting for a port to report; after close() no report
    // would be taken.
    setTime(s);
}

void ABPlayer::close() {
    if (!isOpen())
        return;
    original_->pause();
    enhanced_->pause();
    setPlaying(false);
    // The connection doubles as the mark of being observed: once it is cleared, tick() returns
    // early and updateClock() keeps the timer off. A second close() therefore only pauses again.
    if (observer_) {
        disconnect(observer_);
        disconnect(stateObserver_);
        observer_ = {};
        stateObserver_ = {};
        clock_.stop();
        emit isObservingChanged();
    }
}

void ABPlayer::attachVideo(QObject* output, bool enhanced) {
    // Without ports this does nothing and the output is not remembered, so it has to be attached
    // after they exist.
    if (auto* player = enhanced ? enhanced_.get() : original_.get())
        player->setVideoOutput(output);
}

void ABPlayer::tick() {
    if (!observer_)
        return;
    Q_ASSERT(QThread::currentThread() == thread());
    double t = enhanced_->position();
    if (t < 0)
        t = 0;
    if (t > duration_)
        t = duration_;
    setTime(t);
    // Playback can stop without toggle(), for instance at the end of the media; the flag follows
    // the port here.
    if (isPlaying_ && !enhanced_->isPlaying())
        setPlaying(false);
}

void ABPlayer::updateClock() {
    if (observer_ && enhanced_->isPlaying())
        clock_.start();
    else
        clock_.stop();
}

void ABPlayer::setPlaying(bool playing) {
    if (isPlaying_ == playing)
        return;
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void ABPlayer::setTime(double seconds) {
    if (time_ == seconds)
        return;
    time_ = seconds;
    emit timeChanged();
}

}  // namespace pravik
