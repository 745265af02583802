#include "MP3Encoder.hpp"
