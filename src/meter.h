// SPDX-License-Identifier: MIT
// The level output: turns the scope's two levels into level records on the
// level pipe.
//
// A level record is 4 bytes: left then right, each an unsigned 16-bit
// little-endian value, `max` (100 unless configured) for a full-scale peak.
#ifndef TARSELALSA_METER_H
#define TARSELALSA_METER_H

#include "output_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Defined in meter.cpp (or, in the configuration tests, by a recording
// stand-in).
TARSELALSA_EXPORT device meter(void);

#ifdef __cplusplus
}
#endif

#endif
