#include "BatchProcessor.hpp"
