#include "DesktopServices.hpp"
