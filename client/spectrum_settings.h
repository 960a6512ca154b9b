// SPDX-License-Identifier: MIT
// What the spectrum window shows and where it reads it from.
#pragma once

#include "spectrum_bands.h"

#include <cstdint>
#include <string>

namespace spectrum_view {

inline constexpr const char *default_pipe = "/tmp/tarselalsa-spectrum";

struct spectrum_settings {
    std::string pipe = default_pipe;
    unsigned bands = spectrum_default_bands;
    std::uint32_t max = spectrum_default_max; // the value of a full bar
    bool log_f = true;                        // band edges spaced logarithmically
    bool log_y = true;                        // values are dB from -80 (0) to 0 (max)
};

} // namespace spectrum_view
