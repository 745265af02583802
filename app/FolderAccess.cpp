#include "FolderAccess.hpp"
