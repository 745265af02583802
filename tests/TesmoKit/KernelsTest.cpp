#include "Kernels.hpp"

#include <gtest/gtest.h>
