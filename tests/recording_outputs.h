// SPDX-License-Identifier: MIT
// The tests' own `meter` and `spectrum` constructors and `udp_output`:
// outputs that record every init and update call (with arguments and
// order) instead of writing a pipe or sending. Linked with the scope's object library in place of the real
// outputs. Safe to call from alsa-lib's meter thread.
#ifndef TARSELALSA_TEST_RECORDING_OUTPUTS_H
#define TARSELALSA_TEST_RECORDING_OUTPUTS_H

#include "tarselalsa.h"

#include <string>
#include <vector>

namespace recording {

enum class output { meter,
                    spectrum,
                    udp };

struct init_call {
    output which;
    std::string fifo;
    int max, show, spectrum_size, log_f, log_y, s_factor, window;
};

struct update_call {
    output which;
    int left;
    int right;
    snd_pcm_scope_tarselalsa_t *record;
};

// Forgets every call and puts the process-wide slots and flags back to
// their state before any configuration entry call.
void reset();

std::vector<init_call> inits();
std::vector<update_call> updates();
std::vector<update_call> updates_of(output which);
// How many times each constructor was called.
int constructions(output which);
// The destinations the network output was built for, in order, written
// back as numbers ("127.0.0.1:9", "[::1]:9").
std::vector<std::string> udp_destinations();

// When set, the meter records then stores each delivered level (clamped to
// 0..32767) into the record's stored levels of channels 0 and 1, as the
// real level output does, so the measurement's decay acts.
void set_meter_stores_levels(bool on);

} // namespace recording

#endif
