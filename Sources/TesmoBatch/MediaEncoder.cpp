#include "MediaEncoder.hpp"
