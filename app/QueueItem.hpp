#pragma once

#include "BatchProcessor.hpp"
#include "MediaInfo.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace pravik {

// One queued file. Every setter emits only when the value really changes,
// so views redraw no more than needed. Main thread only.
class QueueItem : public QObject {
    Q_OBJECT
public:
    struct Probing {
        bool operator==(const Probing&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Processing {
        tesmo::Stage stage = tesmo::Stage::loadingModel;
        double fraction = 0;
        bool operator==(const Processing&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using State = std::variant<Probing, Ready, Processing, Done, Failed>;
    using Peaks = std::optional<std::vector<float>>;

    // What the views read: paths as text, levels as lists of numbers (or
    // undefined for none), the probed facts as a map (empty until probed).
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString url READ urlString CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(QVariantMap info READ infoMap NOTIFY infoChanged)
    Q_PROPERTY(QVariant peaks READ peaksValue NOTIFY peaksChanged)
    Q_PROPERTY(QVariant enhancedPeaks READ enhancedPeaksValue NOTIFY enhancedPeaksChanged)
    Q_PROPERTY(QString output READ outputString NOTIFY outputChanged)
    Q_PROPERTY(QString outputLabel READ outputLabelString NOTIFY outputLabelChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QImage thumbnail READ thumbnail WRITE setThumbnail NOTIFY thumbnailChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY stateChanged)
    // The state spelled out for the views: its case's name, and for the
    // cases with a payload, the stage, fraction or failure text.
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
    Q_PROPERTY(QString stage READ stageName NOTIFY stateChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)

public:
    explicit QueueItem(std::filesystem::path url, QObject* parent = nullptr);

    const QUuid& id() const { return id_; }
    const std::filesystem::path& url() const { return url_; }
    QString urlString() const;
    QString fileName() const;

    const State& state() const { return state_; }
    void setState(const State& state);
    const std::optional<tesmo::MediaInfo>& info() const { return info_; }
    void setInfo(const std::optional<tesmo::MediaInfo>& info);
    const Peaks& peaks() const { return peaks_; }
    void setPeaks(const Peaks& peaks);
    const Peaks& enhancedPeaks() const { return enhancedPeaks_; }
    void setEnhancedPeaks(const Peaks& peaks);
    const std::optional<std::filesystem::path>& output() const { return output_; }
    QString outputString() const;
    QString outputLabelString() const { return outputLabel_.value_or(QString()); }
    // Keys: kind ("audio", "video"), duration, sampleRate, channels, codec,
    // container, isLossless, bitsPerSample, isFloat, videoWidth, videoHeight.
    QVariantMap infoMap() const;
    QVariant peaksValue() const;
    QVariant enhancedPeaksValue() const;
    void setOutput(const std::optional<std::filesystem::path>& output);
    const std::optional<QString>& outputLabel() const { return outputLabel_; }
    void setOutputLabel(const std::optional<QString>& label);
    double elapsed() const { return elapsed_; }
    void setElapsed(double seconds);
    // Null while there is none (audio files, frames that cannot be made).
    const QImage& thumbnail() const { return thumbnail_; }
    // Signals unless it is the very same image.
    void setThumbnail(const QImage& image);

    QString stateName() const;
    QString stageName() const;
    // A stage's case name, as the views and the run summary spell it.
    static QString stageName(tesmo::Stage stage);
    double fraction() const;
    QString message() const;

    bool isReady() const { return std::holds_alternative<Ready>(state_); }
    bool isDone() const { return std::holds_alternative<Done>(state_); }
    bool isFailed() const { return std::holds_alternative<Failed>(state_); }
    bool isProcessing() const { return std::holds_alternative<Processing>(state_); }
    bool isProbing() const { return std::holds_alternative<Probing>(state_); }

    // Share of one file's work that is done, weighted by how long each
    // stage usually takes.
    static double overallProgress(const State& state);
    double overallProgress() const { return overallProgress(state_); }

signals:
    void stateChanged();
    void infoChanged();
    void peaksChanged();
    void enhancedPeaksChanged();
    void outputChanged();
    void outputLabelChanged();
    void elapsedChanged();
    void thumbnailChanged();

private:
    const QUuid id_;
    const std::filesystem::path url_;
    State state_ = Probing{};
    std::optional<tesmo::MediaInfo> info_;
    Peaks peaks_;
    Peaks enhancedPeaks_;
    std::optional<std::filesystem::path> output_;
    std::optional<QString> outputLabel_;
    double elapsed_ = 0;
    QImage thumbnail_;
};

}  // namespace pravik
