#include "QueueModel.hpp"
