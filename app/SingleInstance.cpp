/*
 * Passes launch arguments between processes through a local socket named after the user. A launch
 * calls forward first and may call listen only after forward has failed, because listen removes
 * whatever holds the name when its first attempt does not succeed.
 */
#include "SingleInstance.hpp"

#include <QDataStream>
#include <QLocalSocket>

#include <unistd.h>

namespace pravik {

namespace {
// Applies to connecting and to writing separately, so forward can block for about two seconds.
constexpr int timeoutMs = 1000;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

QString SingleInstance::defaultName() { return QStringLiteral("pravik-%1").arg(::getuid()); }

bool SingleInstance::forward(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << arguments;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(Receiver receiver) {
    receiver_ = std::move(receiver);
    // Only this user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_)) {
        // A socket left by a crashed instance: nobody answered forward().
        QLocalServer::removeServer(name_);
        if (!server_.listen(name_))
            return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The message carries no length of its own: the sender's disconnect marks its end, so
            // it is read whole here. A cut-off message leaves the stream's status other than Ok
            // and is dropped.
            connect(socket, &QLocalSocket::readChannelFinished, this, [this, socket] {
                QStringList arguments;
                QDataStream stream(socket->readAll());
                stream >> arguments;
                if (stream.status() == QDataStream::Ok && receiver_)
                    receiver_(arguments);
            });
        }
    });
    return true;
}

}  // namespace pravik
