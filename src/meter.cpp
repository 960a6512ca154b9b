// Placeholder until the level output lands.
#include "tarselalsa.h"
extern "C" device meter(void) { return device{}; }
