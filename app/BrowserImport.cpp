#include "BrowserImport.hpp"
