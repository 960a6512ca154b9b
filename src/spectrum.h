// SPDX-License-Identifier: MIT
// The spectrum output: on every update, the FFT band values of the newest
// frames its scope measured, written as one record into the spectrum pipe.
// A record is `spectrum_size` unsigned 16-bit little-endian values, lowest
// band first, each 0..`max` (at most 65535).
//
// init and update reach the output only through the `device` record its
// constructor returns.
#ifndef TARSELALSA_SPECTRUM_H
#define TARSELALSA_SPECTRUM_H

#include "output_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Defined in spectrum.cpp (or, in the configuration tests, by a recording
// stand-in).
TARSELALSA_EXPORT device spectrum(void);

#ifdef __cplusplus
}
#endif

#endif
