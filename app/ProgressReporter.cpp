#include "ProgressReporter.hpp"
