// SPDX-License-Identifier: MIT
#include "wled_packet.h"

#include <cstring>

namespace {

constexpr unsigned char header[8] = {'0', '0', '0', '0', '2', '\0', 0, 0};

// NaN fails every comparison, so it lands on `low`.
float clamped(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// Shifting the value instead of copying its memory puts the lowest byte first on any host: 1.0f,
// bits 0x3F800000, goes out as 00 00 80 3F.
void put_float(unsigned char *at, float value)
{
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
}

} // namespace

void wled_encode(const wled_sound &sound, unsigned char (&packet)[wled_packet_size])
{
    // Just under the largest finite float, so an infinite figure goes out as a finite one.
    constexpr float unbounded = 3.4e38f;
    // Bytes 17, 34 and 35 are written nowhere below and get their zeros here; packet is a
    // reference to an array, so sizeof gives all 44 bytes.
    std::memset(packet, 0, sizeof packet);
    std::memcpy(packet, header, sizeof header);
    put_float(packet + 8, clamped(sound.sample_raw, 0.0f, wled_volume_top));
    put_float(packet + 12, clamped(sound.sample_smooth, 0.0f, wled_volume_top));
    packet[16] = sound.peak ? 1 : 0;
    // Unsigned bands need only the upper limit: 255 goes out as 254.
    for (unsigned i = 0; i < wled_bands; ++i)
        packet[18 + i] = sound.bands[i] > wled_band_top ? wled_band_top : sound.bands[i];
    put_float(packet + 36, clamped(sound.magnitude, 0.0f, unbounded));
    put_float(packet + 40, clamped(sound.major_peak_hz, 0.0f, unbounded));
}
