// The spectrum output: on every update, the FFT band values of the newest
// frames in the meter's ring, written as one record into the spectrum pipe.
// A record is `spectrum_size` unsigned 16-bit little-endian values, lowest
// band first, each 0..`max` (at most 65535).
//
// Its constructor `spectrum` is declared with the library's other exported
// names in tarselalsa.h; init and update reach the output only through the
// `device` record it returns.
#ifndef TARSELALSA_SPECTRUM_H
#define TARSELALSA_SPECTRUM_H

#include "tarselalsa.h"

#endif
