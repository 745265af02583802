#include "MediaPlayerPort.hpp"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <cmath>
#include <utility>

namespace pravik {

MediaPlayerPort::MediaPlayerPort(QObject* parent)
    : PlayerPort(parent), audio_(std::make_unique<QAudioOutput>()), player_(std::make_unique<QMediaPlayer>()) {
    player_->setAudioOutput(audio_.get());
    connect(player_.get(), &QMediaPlayer::positionChanged, this, &PlayerPort::positionChanged);
    connect(player_.get(), &QMediaPlayer::playbackStateChanged, this, &PlayerPort::playingChanged);
    // Reaching the end stops the player; the position is then reported at
    // the end (see position()), so the playhead stays there.
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // A pause asked for while the file was still opening may leave the
        // picture empty; a seek to where the player stands shows the frame.
        if (status == QMediaPlayer::LoadedMedia && std::exchange(opening_, false) &&
            player_->playbackState() != QMediaPlayer::PlayingState) {
            player_->pause();
            player_->setPosition(player_->position());
        }
        if (status == QMediaPlayer::EndOfMedia) {
            // A stopped player shows no picture; paused at the end it
            // shows the last frame.
            player_->pause();
            player_->setPosition(player_->duration());
            emit positionChanged();
        }
    });
}

MediaPlayerPort::~MediaPlayerPort() {
    // Let go of the picture's sink while both still exist.
    player_->setVideoOutput(nullptr);
    player_.reset();
}

void MediaPlayerPort::load(const QUrl& url) {
    opening_ = true;
    player_->setSource(url);
    // Paused rather than stopped, so the first frame shows.
    player_->pause();
}

void MediaPlayerPort::play() { player_->play(); }

void MediaPlayerPort::pause() { player_->pause(); }

bool MediaPlayerPort::isPlaying() const {
    return player_->playbackState() == QMediaPlayer::PlayingState && player_->playbackRate() != 0;
}

void MediaPlayerPort::setMuted(bool muted) { audio_->setMuted(muted); }

bool MediaPlayerPort::isMuted() const { return audio_->isMuted(); }

double MediaPlayerPort::position() const {
    if (player_->mediaStatus() == QMediaPlayer::EndOfMedia && player_->duration() > 0)
        return double(player_->duration()) / 1000.0;
    return double(player_->position()) / 1000.0;
}

void MediaPlayerPort::seek(double seconds) {
    // QMediaPlayer positions are whole milliseconds.
    player_->setPosition(qint64(std::llround(seconds * 1000.0)));
}

void MediaPlayerPort::setVideoOutput(QObject* output) { player_->setVideoOutput(output); }

}  // namespace pravik
