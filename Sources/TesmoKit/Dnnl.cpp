#include "Dnnl.hpp"
