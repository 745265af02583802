#pragma once

#include "DesktopServices.hpp"
#include "QueueModel.hpp"

#include <QObject>
#include <QString>

namespace pravik {

// The File and Process menu commands: when each is enabled and what it
// does, read afresh from the queue so the menus follow its changes.
class MenuCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCompare READ canCompare NOTIFY changed)
    Q_PROPERTY(bool canShowResult READ canCompare NOTIFY changed)
    Q_PROPERTY(bool canShowOriginal READ canShowOriginal NOTIFY changed)
    Q_PROPERTY(bool canProcessAgain READ canProcessAgain NOTIFY changed)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    Q_PROPERTY(bool canStop READ canStop NOTIFY changed)
    Q_PROPERTY(bool canClearFinished READ canClearFinished NOTIFY changed)
    Q_PROPERTY(QString model READ model NOTIFY changed)
    Q_PROPERTY(QString speed READ speed NOTIFY changed)
    // "Keep Laughter" is offered only while its weights are installed.
    Q_PROPERTY(bool canKeepLaughter READ canKeepLaughter NOTIFY changed)

public:
    MenuCommands(QueueModel& queue, DesktopServices& services, QObject* parent = nullptr);

    bool canCompare() const;
    bool canShowOriginal() const;
    bool canProcessAgain() const;
    bool canRemove() const;
    bool canStart() const;
    bool canStop() const;
    bool canClearFinished() const;
    QString model() const;
    QString speed() const;
    bool canKeepLaughter() const { return isModelAvailable(QStringLiteral("laughter")); }
    // Whether a model's weights are installed ("general", "laughter").
    Q_INVOKABLE bool isModelAvailable(const QString& model) const;

    Q_INVOKABLE void addFiles();
    Q_INVOKABLE void compare();
    Q_INVOKABLE void showResult();
    Q_INVOKABLE void showOriginal();
    Q_INVOKABLE void processAgain();
    Q_INVOKABLE void remove();
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void setModel(const QString& model);
    Q_INVOKABLE void setSpeed(const QString& speed);
    Q_INVOKABLE void clearFinished();

signals:
    void changed();

private:
    QueueModel& queue_;
    DesktopServices& services_;
};

}  // namespace pravik
