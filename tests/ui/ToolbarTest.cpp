#include "QmlTestSupport.hpp"
