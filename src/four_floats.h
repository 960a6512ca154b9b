// SPDX-License-Identifier: MIT
// Four floats to a vector where the compiler has vectors for the CPU (SSE2
// on x86-64, NEON on 64-bit ARM), for the spectrum's inner loops; none on
// ARMv6, whose loops are written for the scalar VFP instead.
#ifndef TARSELALSA_FOUR_FLOATS_H
#define TARSELALSA_FOUR_FLOATS_H

#if defined(__SSE2__) || defined(__ARM_NEON)
#define TARSELALSA_FOUR_FLOATS 1

#include <cstring>

typedef float four_floats __attribute__((vector_size(16)));

// Four floats from `p`, however it is aligned.
inline four_floats load_four(const void *p)
{
    four_floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

#endif
