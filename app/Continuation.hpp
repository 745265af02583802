#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>

#include <utility>

namespace pravik {

// Calls `then` with the finished future on `context`'s thread, always on a
// later turn of its event loop: a future that finished before this call
// must not run its continuation inside the caller, which would change the
// order in which the caller's own state is set.
template <typename T, typename Then>
void whenFinished(QFuture<T> future, QObject* context, Then then) {
    future.then(context, [context, then = std::move(then)](QFuture<T> finished) mutable {
        QMetaObject::invokeMethod(
            context, [then = std::move(then), finished]() mutable { then(finished); }, Qt::QueuedConnection);
    });
}

}  // namespace pravik
