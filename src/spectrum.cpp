// Placeholder until the spectrum output lands.
#include "tarselalsa.h"
extern "C" device spectrum(void) { return device{}; }
