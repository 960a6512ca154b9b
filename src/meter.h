// The level output: turns the scope's two levels into level records on the
// level pipe. Its constructor `meter` is declared with the other exported
// names in tarselalsa.h.
//
// A level record is 4 bytes: left then right, each an unsigned 16-bit
// little-endian value, `max` (100 unless configured) for a full-scale peak.
#ifndef TARSELALSA_METER_H
#define TARSELALSA_METER_H

#include "tarselalsa.h"

#endif
