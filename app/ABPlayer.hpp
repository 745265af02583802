#pragma once

#include <QObject>

namespace pravik {

// The source and result players of the compare view, kept in step.
class ABPlayer : public QObject {
    Q_OBJECT
public:
    explicit ABPlayer(QObject* parent = nullptr);
};

}  // namespace pravik
