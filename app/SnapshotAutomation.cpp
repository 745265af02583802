#include "SnapshotAutomation.hpp"

namespace pravik::SnapshotAutomation {

void startIfAsked(AppDelegate&) {}

}  // namespace pravik::SnapshotAutomation
