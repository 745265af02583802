#include "QueueItem.hpp"

namespace pravik {

namespace {
template <typename T, typename Signal>
void assign(QueueItem* item, T& field, const T& value, Signal signal) {
    if (field == value)
        return;
    field = value;
    emit(item->*signal)();
}
}  // namespace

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

QString QueueItem::outputString() const {
    return output_ ? QString::fromStdString(output_->string()) : QString();
}

double QueueItem::overallProgress(const State& state) {
    if (std::holds_alternative<Done>(state))
        return 1;
    const auto* processing = std::get_if<Processing>(&state);
    if (!processing)
        return 0;
    switch (processing->stage) {
    case tesmo::Stage::loadingModel: return 0;
    case tesmo::Stage::reading: return 0.05 * processing->fraction;
    case tesmo::Stage::enhancing: return 0.05 + 0.9 * processing->fraction;
    case tesmo::Stage::saving: return 0.95 + 0.05 * processing->fraction;
    }
    return 0;
}

}  // namespace pravik
