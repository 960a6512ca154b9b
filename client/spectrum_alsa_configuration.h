// SPDX-License-Identifier: MIT
// The spectrum output's settings as the player's alsa-lib sees them: the
// scope node pcm_scope.tarselalsa of the ALSA configuration (alsa.conf or
// ALSA_CONFIG_PATH, its conf.d directories, ~/.asoundrc), read through
// alsa-lib's own configuration functions.
#pragma once

#include <string>
#include <vector>

#include "spectrum_settings.h"

namespace spectrum_view {

struct configuration_lookup {
    // What to use where nothing overrides it: the node's keys with the
    // plug-in's replacements, or the defaults for keys it does not have.
    spectrum_settings settings;
    // The node turns the spectrum output off: no pipe path ("") or no bands
    // (spectrum_size 0). The pipe or band count then has to be given.
    bool no_pipe = false;
    bool no_bands = false;
    // Problems met on the way, one line each (a key of the wrong type, a
    // configuration alsa-lib cannot load); the defaults stand in for them.
    std::vector<std::string> notes;
    bool found = false; // the node exists
};

configuration_lookup look_up_alsa_configuration();

inline constexpr const char *scope_node = "pcm_scope.tarselalsa";

} // namespace spectrum_view
