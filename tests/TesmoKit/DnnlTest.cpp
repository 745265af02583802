#include "Dnnl.hpp"

#include <gtest/gtest.h>
