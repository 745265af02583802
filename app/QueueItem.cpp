#include "QueueItem.hpp"
