// SPDX-License-Identifier: MIT
// The values both pipes carry: unsigned 16-bit little-endian, whatever the
// host's byte order. A level record is two of them (left, right); a
// spectrum record one per band, lowest band first.
//
// Shared by the plug-in's outputs, the client and the tests; header-only
// and free of the C++ runtime, since the plug-in must not need libstdc++.
#ifndef TARSELALSA_RECORD_FORMAT_H
#define TARSELALSA_RECORD_FORMAT_H

#include <stddef.h>
#include <stdint.h>

// Lays out `count` values in `bytes` (2 * count bytes).
inline void encode_u16_le(const uint16_t *values, size_t count, unsigned char *bytes)
{
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(values[i] & 0xff);
        bytes[2 * i + 1] = static_cast<unsigned char>(values[i] >> 8);
    }
}

// The value whose two bytes start at `bytes`.
inline uint16_t decode_u16_le(const unsigned char *bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

#endif
