// SPDX-License-Identifier: MIT
// The spectrum's bands as both ends of the spectrum pipe know them: how
// many values a record holds (the scope's spectrum_size), the value of a
// full-scale band (spectrum_max), and the frequencies each band covers.
//
// Shared by the plug-in's entry and spectrum output, tarselalsa-spectrum
// and the tests; header-only and free of the C++ runtime, since the
// plug-in must not need libstdc++.
#ifndef TARSELALSA_SPECTRUM_BANDS_H
#define TARSELALSA_SPECTRUM_BANDS_H

#include <cmath>

inline constexpr unsigned spectrum_default_bands = 30;
inline constexpr unsigned spectrum_max_bands = 256;
inline constexpr unsigned spectrum_default_max = 100;
inline constexpr unsigned spectrum_largest_max = 65535;

// The bands run from 20 Hz up to the smaller of 20 kHz and half the
// stream's rate.
inline constexpr double spectrum_lowest_hz = 20.0;
inline constexpr double spectrum_highest_hz = 20000.0;

// The band count a configured spectrum_size gives: a negative one (not
// configured) the default, more than spectrum_max_bands that many. 0 stays
// 0, for which the spectrum output writes nothing.
inline constexpr long spectrum_band_count(long spectrum_size)
{
    if (spectrum_size < 0)
        return spectrum_default_bands;
    if (spectrum_size > static_cast<long>(spectrum_max_bands))
        return spectrum_max_bands;
    return spectrum_size;
}

// The upper edge of the top band for a stream played at `rate`.
inline double spectrum_top_hz(unsigned rate)
{
    const double half = rate / 2.0;
    return half < spectrum_highest_hz ? half : spectrum_highest_hz;
}

// Edge `i` (0 to `bands`) of `bands` bands from 20 Hz up to `top_hz`,
// spaced logarithmically or linearly; band i spans [edge i, edge i + 1).
// The top edge is `top_hz` exactly, whatever pow's rounding.
inline double spectrum_band_edge(unsigned i, unsigned bands, bool log_f, double top_hz)
{
    if (i >= bands)
        return top_hz;
    const double t = static_cast<double>(i) / bands;
    return log_f ? spectrum_lowest_hz * std::pow(top_hz / spectrum_lowest_hz, t)
                 : spectrum_lowest_hz + (top_hz - spectrum_lowest_hz) * t;
}

// The `bands` + 1 band edges of a stream played at `rate`, lowest first.
// False when the rate leaves no range above 20 Hz, or there are no bands.
inline bool spectrum_band_edges(unsigned bands, bool log_f, unsigned rate, double *edges)
{
    const double top = spectrum_top_hz(rate);
    if (bands == 0 || top <= spectrum_lowest_hz)
        return false;
    for (unsigned i = 0; i <= bands; ++i)
        edges[i] = spectrum_band_edge(i, bands, log_f, top);
    return true;
}

#endif
