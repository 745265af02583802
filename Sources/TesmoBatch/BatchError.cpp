#include "BatchError.hpp"
