// SPDX-License-Identifier: MIT
// The entry alsa-lib calls for a scope of type "tarselalsa": reads the
// configuration keys, replaces missing or out-of-range values, fills the
// output slots from the outputs' constructors and opens the scope.
#include "tarselalsa.h"

#include "level_scope.h"
#include "meter.h"
#include "meter_modes.h"
#include "report.h"
#include "scope_outputs.h"
#include "spectrum.h"
#include "spectrum_bands.h"
#include "udp_address.h"
#include "udp_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Configuration values as the entry holds them before replacement.
struct settings {
    long decay_ms = -1;
    const char *meter_fifo = "";
    int meter_max = -1;
    int meter_show = -1;
    const char *meter_mode = "peak";
    int meter_db_range = -1;
    const char *spectrum_fifo = "";
    int spectrum_max = -1;
    int spectrum_size = -1;
    int logarithmic_frequency = -1;
    int logarithmic_amplitude = -1;
    int smoothing_factor = -1;
    int window = -1;
    const char *udp = "";
    const char *udp_format = "wled";
};

// Where the value of a known key goes, by its type; exactly one is set.
// Ids are matched in this order, case included.
struct config_key {
    const char *id;
    long settings::*as_long;
    int settings::*as_int;
    const char *settings::*as_string;
};

constexpr config_key config_keys[] = {
    {"decay_ms", &settings::decay_ms, nullptr, nullptr},
    {"meter", nullptr, nullptr, &settings::meter_fifo},
    {"meter_max", nullptr, &settings::meter_max, nullptr},
    {"meter_show", nullptr, &settings::meter_show, nullptr},
    {"meter_mode", nullptr, nullptr, &settings::meter_mode},
    {"meter_db_range", nullptr, &settings::meter_db_range, nullptr},
    {"spectrum", nullptr, nullptr, &settings::spectrum_fifo},
    {"spectrum_max", nullptr, &settings::spectrum_max, nullptr},
    {"spectrum_size", nullptr, &settings::spectrum_size, nullptr},
    {"logarithmic_frequency", nullptr, &settings::logarithmic_frequency, nullptr},
    {"logarithmic_amplitude", nullptr, &settings::logarithmic_amplitude, nullptr},
    {"smoothing_factor", nullptr, &settings::smoothing_factor, nullptr},
    {"window", nullptr, &settings::window, nullptr},
    {"udp", nullptr, nullptr, &settings::udp},
    {"udp_format", nullptr, nullptr, &settings::udp_format},
};

const config_key *find_key(const char *id)
{
    for (const config_key &key : config_keys)
        if (strcmp(id, key.id) == 0)
            return &key;
    return nullptr;
}

// alsa-lib's long is 64 bits on some hosts; saturate rather than wrap so a
// huge value lands on the same side of every range check as on 32 bits.
int to_int(long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void apply_replacements(settings &s)
{
    if (s.decay_ms < 0)
        s.decay_ms = 400;
    if (s.meter_max < 0)
        s.meter_max = 100;
    if (s.meter_show == -1)
        s.meter_show = 0;
    if (s.meter_db_range < 0)
        s.meter_db_range = 0;
    if (s.spectrum_max < 0)
        s.spectrum_max = static_cast<int>(spectrum_default_max);
    s.spectrum_size = static_cast<int>(spectrum_band_count(s.spectrum_size));
    if (s.logarithmic_frequency < 0)
        s.logarithmic_frequency = 1;
    if (s.logarithmic_amplitude < 0)
        s.logarithmic_amplitude = 1;
    if (s.smoothing_factor < 0 || s.smoothing_factor > 100)
        s.smoothing_factor = 50;
    if (s.window < 0)
        s.window = 3;
}

// A number too big for an integer key, which alsa-lib's parser has kept as
// what it could: beyond 32 bits a 64-bit integer (which the integer read
// refuses), beyond 64 bits a real, beyond a double's range a string of its
// digits. Returns the value as text (in `buffer`, or the node's own string),
// or nullptr where the value is mistyped instead.
const char *out_of_range_value(snd_config_t *node, char (&buffer)[32])
{
    long long wide = 0;
    double real = 0;
    const char *text = nullptr;
    switch (snd_config_get_type(node)) {
    case SND_CONFIG_TYPE_INTEGER64:
        if (snd_config_get_integer64(node, &wide) < 0)
            return nullptr;
        snprintf(buffer, sizeof buffer, "%lld", wide);
        return buffer;
    case SND_CONFIG_TYPE_REAL:
        // A real within 64 bits was written as one (1.5, 3e9): mistyped.
        if (snd_config_get_real(node, &real) < 0 || !(std::fabs(real) >= 0x1p63))
            return nullptr;
        snprintf(buffer, sizeof buffer, "%g", real);
        return buffer;
    case SND_CONFIG_TYPE_STRING: {
        // Only a word the parser reads as a number starts so.
        if (snd_config_get_string(node, &text) < 0 || !text ||
            !((text[0] >= '0' && text[0] <= '9') || text[0] == '-'))
            return nullptr;
        char *end = nullptr;
        const int saved_errno = errno;
        errno = 0;
        strtoll(text, &end, 0);
        const bool too_big = errno == ERANGE && *end == '\0';
        errno = saved_errno;
        return too_big ? text : nullptr;
    }
    default:
        return nullptr;
    }
}

// Reads every key of the scope's configuration into `s`. An unknown key, a
// value of the wrong type or one beyond 32 bits is refused, and reported as
// coming from `entry`, the function alsa-lib called: the manual page quotes
// the messages with its name.
int read_settings(snd_config_t *conf, settings &s, const char *entry)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *node = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(node, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0)
            continue;

        const config_key *key = find_key(id);
        if (!key) {
            report_message(__FILE_NAME__, __LINE__, entry, false, "Unknown field %s", id);
            return -EINVAL;
        }

        int err;
        if (key->as_string) {
            err = snd_config_get_string(node, &(s.*key->as_string));
        } else {
            long value = 0;
            err = snd_config_get_integer(node, &value);
            if (err >= 0) {
                if (key->as_long)
                    s.*key->as_long = value;
                else
                    s.*key->as_int = to_int(value);
            }
        }
        char number[32];
        const char *too_big = err < 0 && !key->as_string ? out_of_range_value(node, number) : nullptr;
        if (too_big) {
            report_message(__FILE_NAME__, __LINE__, entry, true, "%s: the value %s is out of range", id,
                           too_big);
            return -EINVAL;
        }
        if (err < 0) {
            report_message(__FILE_NAME__, __LINE__, entry, false, "Invalid type for %s", id);
            return -EINVAL;
        }
    }
    return 0;
}

// Fills the slots of the outputs the configuration names and runs their
// inits; what each init builds goes into `outputs`, for the scope the
// entry opens, and only there.
void set_up_outputs(const settings &s, bool has_meter, bool has_spectrum,
                    output_binding (&outputs)[output_kinds])
{
    hold_handover();
    if (has_meter) {
        device output = meter();
        store_slot(meter_output, output);
        // init's result is ignored by design: a failing output reports itself
        // and writes nothing, and the scope opens all the same.
        if (output.init)
            output.init(s.meter_fifo, s.meter_max, s.meter_show, -1, -1, -1, -1, -1);
        outputs[output_meter] = take_output(output_meter);
        std::atomic_ref<int>(meter_enabled).store(1, std::memory_order_release);
    }
    if (has_spectrum) {
        device output = spectrum();
        store_slot(spectrum_output, output);
        // Its result is ignored, as the meter's above.
        if (output.init)
            output.init(s.spectrum_fifo, s.spectrum_max, -1, s.spectrum_size,
                        s.logarithmic_frequency, s.logarithmic_amplitude,
                        s.smoothing_factor, s.window);
        outputs[output_spectrum] = take_output(output_spectrum);
        std::atomic_ref<int>(spectrum_enabled).store(1, std::memory_order_release);
    }
    let_go_of_handover();
}

// The network keys, refused as a whole when either is wrong: a strip that
// stays dark for a typing error would be harder to find than a PCM that
// does not open. Sets `has_udp` when the output is configured.
int read_network_keys(const settings &s, udp_destination &destination, bool &has_udp,
                      const char *entry)
{
    has_udp = false;
    if (!s.udp_format || strcmp(s.udp_format, "wled") != 0) {
        report_message(__FILE_NAME__, __LINE__, entry, true,
                       "udp_format \"%s\" is unknown; the one format is \"wled\"",
                       s.udp_format ? s.udp_format : "");
        return -EINVAL;
    }
    if (!s.udp || s.udp[0] == '\0')
        return 0;
    char why[512];
    if (!parse_udp_destination(s.udp, destination, why, sizeof why)) {
        report_message(__FILE_NAME__, __LINE__, entry, true, "udp \"%s\": %s", s.udp, why);
        return -EINVAL;
    }
    has_udp = true;
    return 0;
}

} // namespace

extern "C" {

int _snd_pcm_scope_tarselalsa_open(snd_pcm_t *pcm, const char *name,
                                   snd_config_t *root, snd_config_t *conf)
{
    (void)root;
    // Exported for output modules to read; nothing here reads them, yet every
    // call sets both, before anything can fail.
    std::atomic_ref<int>(num_meters).store(2, std::memory_order_release);
    std::atomic_ref<int>(num_scopes).store(2, std::memory_order_release);

    settings s;
    if (int err = read_settings(conf, s, __func__); err < 0)
        return err;

    apply_replacements(s);

    meter_modes::meter_settings meter{meter_modes::meter_mode::peak, s.meter_db_range};
    if (!s.meter_mode || !meter_modes::mode_from_name(s.meter_mode, &meter.mode)) {
        report_message(__FILE_NAME__, __LINE__, __func__, true,
                       "meter_mode \"%s\" is not a meter; it takes %s",
                       s.meter_mode ? s.meter_mode : "", meter_modes::allowed_modes_text);
        return -EINVAL;
    }

    bool has_meter = s.meter_fifo && s.meter_fifo[0] != '\0';
    bool has_spectrum = s.spectrum_fifo && s.spectrum_fifo[0] != '\0';
    udp_destination destination{};
    bool has_udp = false;
    if (int err = read_network_keys(s, destination, has_udp, __func__); err < 0)
        return err;
    if (!has_meter && !has_spectrum && !has_udp) {
        TARSELALSA_REPORT_PLAIN("No output device found");
        return -EINVAL;
    }

    output_binding outputs[output_kinds] = {};
    set_up_outputs(s, has_meter, has_spectrum, outputs);
    if (has_udp)
        outputs[output_udp] = udp_output(destination, s.udp);

    // A decay_ms beyond 32 bits (possible where long is 64) saturates.
    auto decay_ms = static_cast<unsigned int>(
        std::min<unsigned long long>(static_cast<unsigned long long>(s.decay_ms), UINT_MAX));
    snd_pcm_scope_t *scope = nullptr;
    return open_scope(pcm, name, decay_ms, meter, outputs, &scope);
}

} // extern "C"
