// SPDX-License-Identifier: MIT
// What the configuration entry asks of the level scope (tarselalsa.cpp):
// fill a process-wide output slot that the scope's updates read in
// alsa-lib's meter thread, and open a scope that owns the outputs' state.
// The steps between the two are listed in scope_outputs.h.
#ifndef TARSELALSA_LEVEL_SCOPE_H
#define TARSELALSA_LEVEL_SCOPE_H

#include "meter_modes.h"
#include "output_types.h"
#include "scope_outputs.h"

// Stores both functions of `value` into `slot`, each with one atomic store.
void store_slot(device &slot, device value);

// Opens a level scope (as snd_pcm_scope_tarselalsa_open does) that owns
// `outputs` from then on and measures its levels with `meter`; when it
// cannot be opened, releases them.
int open_scope(snd_pcm_t *pcm, const char *name, unsigned int decay_ms,
               const meter_modes::meter_settings &meter,
               output_binding (&outputs)[output_kinds], snd_pcm_scope_t **scopep);

#endif
