#include "OutputPlan.hpp"
