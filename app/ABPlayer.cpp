#include "ABPlayer.hpp"

namespace pravik {

ABPlayer::ABPlayer(QObject* parent) : QObject(parent) {}

}  // namespace pravik
