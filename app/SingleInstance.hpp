#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <functional>

namespace pravik {

// Keeps one running instance per user: a later launch hands its arguments
// to the first over a local socket and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QStringList& arguments)>;

    explicit SingleInstance(QString name, QObject* parent = nullptr);

    // True when another instance took the arguments; this one should end.
    bool forward(const QStringList& arguments);
    // Serves later launches; false when the name cannot be taken.
    bool listen(Receiver receiver);

    // Per user, so two accounts on one machine never meet.
    static QString defaultName();

private:
    QString name_;
    QLocalServer server_;
    Receiver receiver_;
};

}  // namespace pravik
