#include "ABPlayer.hpp"
