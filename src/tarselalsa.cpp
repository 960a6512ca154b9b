// Placeholder until the scope lands.
#include "tarselalsa.h"
