#include "Kernels.hpp"
