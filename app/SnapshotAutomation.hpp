#pragma once

#include "AppDelegate.hpp"

namespace pravik::SnapshotAutomation {

// Starts the scripted run when "TesmoSnapshot" is set; does nothing
// otherwise. Returns at once; the run goes on on the main thread.
void startIfAsked(AppDelegate& delegate);

}  // namespace pravik::SnapshotAutomation
