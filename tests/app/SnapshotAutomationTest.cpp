#include "SnapshotAutomation.hpp"
