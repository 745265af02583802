#include "BatchSettings.hpp"
