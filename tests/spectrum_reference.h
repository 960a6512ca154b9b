// SPDX-License-Identifier: MIT
// The bands as the tests work them out from first principles, apart from
// the plug-in's header: their edges, the band a frequency falls in, the
// loudest band of a record. What a band should read is spectrum_signals.h's.
#ifndef TARSELALSA_TESTS_SPECTRUM_REFERENCE_H
#define TARSELALSA_TESTS_SPECTRUM_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace spectrum_reference {

constexpr double pi = std::numbers::pi;

inline std::vector<double> band_edges(unsigned bands, bool log_f, unsigned rate)
{
    double lo = 20.0, hi = std::min(20000.0, rate / 2.0);
    std::vector<double> edges(bands + 1);
    for (unsigned i = 0; i <= bands; ++i)
        edges[i] = log_f ? lo * std::exp(std::log(hi / lo) * i / bands)
                         : lo + (hi - lo) * i / bands;
    return edges;
}

// The band whose edges (as band_edges gives them) hold `hz`.
inline size_t band_holding(const std::vector<double> &edges, double hz)
{
    return static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), hz) -
                               edges.begin() - 1);
}

// The first of the loudest bands of a record.
inline size_t loudest_band(const std::vector<uint16_t> &values)
{
    return static_cast<size_t>(std::max_element(values.begin(), values.end()) -
                               values.begin());
}

} // namespace spectrum_reference

#endif
