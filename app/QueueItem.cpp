/*
 * Holds the state and results of one queued file and presents them to the views as text, numbers,
 * lists and maps. Most setters go through one helper that stores a changed value and then signals
 * it. The state is a variant, and its name, stage, fraction, message and overall progress are all
 * derived from it on demand, so they cannot disagree and share one change signal.
 */
#include "QueueItem.hpp"

#include "PathText.hpp"

namespace pravik {

namespace {
// The field is updated before the signal goes out, so a directly connected slot already reads the
// new value. Comparison is by value, which for peaks means element by element.
template <typename T, typename Signal>
void assign(QueueItem* item, T& field, const T& value, Signal signal) {
    if (field == value)
        return;
    field = value;
    emit(item->*signal)();
}
}  // namespace

// Each item gets a fresh id, so the same file queued twice still makes two distinct items.
QueueItem::QueueItem(std::filesystem::path url, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid()), url_(std::move(url)) {}

void QueueItem::setState(const State& state) { assign(this, state_, state, &QueueItem::stateChanged); }
void QueueItem::setInfo(const std::optional<tesmo::MediaInfo>& info) { assign(this, info_, info, &QueueItem::infoChanged); }
void QueueItem::setPeaks(const Peaks& peaks) { assign(this, peaks_, peaks, &QueueItem::peaksChanged); }
void QueueItem::setEnhancedPeaks(const Peaks& peaks) {
    assign(this, enhancedPeaks_, peaks, &QueueItem::enhancedPeaksChanged);
}
void QueueItem::setOutput(const std::optional<std::filesystem::path>& output) {
    assign(this, output_, output, &QueueItem::outputChanged);
}
void QueueItem::setOutputLabel(const std::optional<QString>& label) {
    assign(this, outputLabel_, label, &QueueItem::outputLabelChanged);
}
void QueueItem::setElapsed(double seconds) { assign(this, elapsed_, seconds, &QueueItem::elapsedChanged); }

void QueueItem::setThumbnail(const QImage& image) {
    // Compares keys instead of pixels, which is cheap. Unmodified copies of an image share its
    // key, while an equal picture built separately has another and does signal.
    if (thumbnail_.cacheKey() == image.cacheKey())
        return;
    thumbnail_ = image;
    emit thumbnailChanged();
}

QString QueueItem::stateName() const {
    // Indexed by the variant's position, so the order must match the alternatives of State:
    // Processing is at index 2 and gives "processing". A new or moved alternative needs the same
    // change here.
    static constexpr const char* names[] = {"probing", "ready", "processing", "done", "failed"};
    return QString::fromLatin1(names[state_.index()]);
}

QString QueueItem::stageName() const {
    const auto* processing = std::get_if<Processing>(&state_);
    return processing ? stageName(processing->stage) : QString();
}

QString QueueItem::stageName(tesmo::Stage stage) {
    // There is no default case, so a compiler can warn when a new stage is not handled.
    switch (stage) {
    case tesmo::Stage::loadingModel: return QStringLiteral("loadingModel");
    case tesmo::Stage::reading: return QStringLiteral("reading");
    case tesmo::Stage::enhancing: return QStringLiteral("enhancing");
    case tesmo::Stage::saving: return QStringLiteral("saving");
    }
    return {};
}

// Progress within the current stage only. It is 0 outside Processing, even for a finished item,
// where overallProgress() gives 1.
double QueueItem::fraction() const {
    const auto* processing = std::get_if<Processing>(&state_);
    return processing ? processing->fraction : 0;
}

QString QueueItem::message() const {
    const auto* failed = std::get_if<Failed>(&state_);
    return failed ? failed->message : QString();
}

QString QueueItem::urlString() const { return toQString(url_); }
QString QueueItem::fileName() const { return toQString(url_.filename()); }

QString QueueItem::outputString() const { return output_ ? toQString(*output_) : QString(); }

QVariantMap QueueItem::infoMap() const {
    if (!info_)
        return {};
    const auto& info = *info_;
    QVariantMap map{
        {QStringLiteral("kind"), info.kind == tesmo::MediaInfo::Kind::video ? QStringLiteral("video") : QStringLiteral("audio")},
        {QStringLiteral("duration"), info.duration},
        {QStringLiteral("sampleRate"), info.sampleRate},
        {QStringLiteral("channels"), info.channels},
        {QStringLiteral("codec"), QString::fromStdString(info.codec)},
        {QStringLiteral("container"), QString::fromStdString(info.container())},
        {QStringLiteral("isLossless"), info.isLossless},
        {QStringLiteral("bitsPerSample"), info.bitsPerSample},
        {QStringLiteral("isFloat"), info.isFloat},
    };
    // The size keys exist only when a video size is known, so readers must allow for their
    // absence.
    if (info.videoSize) {
        map.insert(QStringLiteral("videoWidth"), info.videoSize->width);
        map.insert(QStringLiteral("videoHeight"), info.videoSize->height);
    }
    return map;
}

namespace {
QVariant levels(const QueueItem::Peaks& peaks) {
    // No peaks gives an invalid QVariant, which QML sees as undefined; peaks that are present but
    // empty give an empty list.
    if (!peaks)
        return {};
    QVariantList list;
    list.reserve(qsizetype(peaks->size()));
    for (float value : *peaks)
        list.push_back(double(value));
    return list;
}
}  // namespace

QVariant QueueItem::peaksValue() const { return levels(peaks_); }
QVariant QueueItem::enhancedPeaksValue() const { return levels(enhancedPeaks_); }

// Probing, ready and failed items count as 0, so an item that fails midway drops back.
double QueueItem::overallProgress(const State& state) {
    if (std::holds_alternative<Done>(state))
        return 1;
    const auto* processing = std::get_if<Processing>(&state);
    if (!processing)
        return 0;
    // Reading takes the first 5 percent, enhancing the next 90 and saving the last 5. The ranges
    // meet at 0.05 and 0.95, so the value does not jump between stages; enhancing at 0.5 gives
    // 0.05 + 0.45 = 0.5. Fractions are not clamped and are expected to lie between 0 and 1.
    switch (processing->stage) {
    case tesmo::Stage::loadingModel: return 0;
    case tesmo::Stage::reading: return 0.05 * processing->fraction;
    case tesmo::Stage::enhancing: return 0.05 + 0.9 * processing->fraction;
    case tesmo::Stage::saving: return 0.95 + 0.05 * processing->fraction;
    }
    return 0;
}

}  // namespace pravik
