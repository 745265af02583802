#include "AppLanguage.hpp"
