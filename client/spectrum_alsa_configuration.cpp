// SPDX-License-Identifier: MIT
#include "spectrum_alsa_configuration.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace spectrum_view {

namespace {

// Reads an integer key the way the plug-in does. Absent: `fallback`.
long integer_key(snd_config_t *node, const char *key, long fallback,
                 std::vector<std::string> &notes)
{
    snd_config_t *entry = nullptr;
    // An absent key is normal and leaves no note; only a key that is present but unusable is
    // reported.
    if (snd_config_search(node, key, &entry) < 0)
        return fallback;
    long value = 0;
    if (snd_config_get_integer(entry, &value) < 0) {
        notes.push_back(std::string(scope_node) + "." + key +
                        " is not an integer the plug-in accepts; using " +
                        std::to_string(fallback));
        return fallback;
    }
    return value;
}

// Overwrites only what the node sets. A bad or empty value leaves the field at the default it
// already has, so `lookup.settings` can be used afterwards whatever the node holds.
void read_node(snd_config_t *node, configuration_lookup &lookup)
{
    spectrum_settings &s = lookup.settings;
    snd_config_t *entry = nullptr;
    if (snd_config_search(node, "spectrum", &entry) >= 0) {
        // `path` points into the configuration node's own storage, so it is valid only while the
        // tree is held.
        const char *path = nullptr;
        if (snd_config_get_string(entry, &path) < 0 || !path)
            lookup.notes.push_back(std::string(scope_node) + ".spectrum is not a string; using " +
                                   s.pipe);
        else if (*path == '\0')
            lookup.no_pipe = true;
        else
            s.pipe = path;
    }

    // The same replacements as the plug-in's: a negative value takes the
    // default, and more than 256 bands are 256.
    const long max = integer_key(node, "spectrum_max", spectrum_default_max, lookup.notes);
    // The minimum is taken as a long, before the narrowing cast, so an oversized value is capped
    // instead of wrapping. Zero is not negative and stays 0.
    s.max = max < 0 ? spectrum_default_max
                    : static_cast<std::uint32_t>(std::min<long>(max, spectrum_largest_max));
    const long bands = integer_key(node, "spectrum_size", spectrum_default_bands, lookup.notes);
    s.bands = static_cast<unsigned>(spectrum_band_count(bands));
    // Zero bands is passed on as a flag, while the count goes back to the default so that later
    // code never sees 0.
    if (s.bands == 0) {
        lookup.no_bands = true;
        s.bands = spectrum_default_bands;
    }
    const long log_f = integer_key(node, "logarithmic_frequency", 1, lookup.notes);
    // Any non-zero integer turns the scale on, negative ones included; an absent or mistyped key
    // gives 1, also on.
    s.log_f = log_f != 0;
    const long log_y = integer_key(node, "logarithmic_amplitude", 1, lookup.notes);
    s.log_y = log_y != 0;
}

} // namespace

// Failure is never returned as such: the result always carries settings, with problems in `notes`.
// `found` is set only for a compound node, and a missing node adds no note.
configuration_lookup look_up_alsa_configuration()
{
    configuration_lookup lookup;
    snd_config_t *top = nullptr;
    const int loaded = snd_config_update_ref(&top);
    if (loaded < 0) {
        lookup.notes.push_back(std::string("cannot load the ALSA configuration (") +
                               snd_strerror(loaded) + "); using the defaults");
        // A failed load hands out no reference, so there is nothing to release here.
        return lookup;
    }
    snd_config_t *node = nullptr;
    if (snd_config_search(top, scope_node, &node) >= 0) {
        if (snd_config_get_type(node) == SND_CONFIG_TYPE_COMPOUND) {
            lookup.found = true;
            read_node(node, lookup);
        } else {
            lookup.notes.push_back(std::string(scope_node) +
                                   " is not a compound; using the defaults");
        }
    }
    // `node` and the strings read from it belong to this tree and must not be used from here on.
    snd_config_unref(top);
    // The cache alsa-lib keeps for the next reader; nothing else here reads.
    snd_config_update_free_global();
    return lookup;
}

} // namespace spectrum_view
