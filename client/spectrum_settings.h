// SPDX-License-Identifier: MIT
// What the spectrum window shows and where it reads it from.
#pragma once

#include <cstdint>
#include <string>

namespace spectrum_view {

inline constexpr const char *default_pipe = "/tmp/tarselalsa-spectrum";
inline constexpr unsigned default_bands = 30;
inline constexpr unsigned most_bands = 256;
inline constexpr std::uint32_t default_max = 100;
inline constexpr std::uint32_t largest_max = 65535;

struct spectrum_settings {
    std::string pipe = default_pipe;
    unsigned bands = default_bands;
    std::uint32_t max = default_max; // the value of a full bar
    bool log_f = true;               // band edges spaced logarithmically
    bool log_y = true;               // values are dB from -80 (0) to 0 (max)
};

} // namespace spectrum_view
