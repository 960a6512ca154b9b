// SPDX-License-Identifier: MIT
// WLED's Audio Sync packet, version 2: what the audioreactive usermod of
// WLED 0.14 and later (and its sound-reactive forks) takes from the
// network. 44 bytes, little-endian whatever the host's byte order:
//
//   0  "00002" and a NUL      6  two zero bytes
//   8  float sampleRaw        12 float sampleSmth     (volume, 0..255)
//   16 uint8 samplePeak       17 a zero byte          (1 on a beat)
//   18 16 x uint8 fftResult                           (GEQ bands, 0..254)
//   34 two zero bytes
//   36 float FFT_Magnitude    40 float FFT_MajorPeak  (Hz)
//
// A receiver drops anything that is not exactly 44 bytes with that header.
#ifndef TARSELALSA_WLED_PACKET_H
#define TARSELALSA_WLED_PACKET_H

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t wled_packet_size = 44;
inline constexpr unsigned wled_bands = 16;
// WLED's own sender never sends 255 in a band.
inline constexpr unsigned wled_band_top = 254;
inline constexpr float wled_volume_top = 255.0f;

// What one packet says, before it is laid out.
struct wled_sound {
    float sample_raw;    // 0..255
    float sample_smooth; // 0..255
    bool peak;
    uint8_t bands[wled_bands]; // lowest first, 0..254
    float magnitude;
    float major_peak_hz;
};

// Lays out `sound` as a packet. Values outside their ranges are clamped
// (bands to 254, volumes to 0..255, the two FFT figures to 0 and above),
// and NaN goes out as 0, so a receiver never gets what its own sender
// would not send.
void wled_encode(const wled_sound &sound, unsigned char (&packet)[wled_packet_size]);

#endif
