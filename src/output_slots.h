// SPDX-License-Identifier: MIT
// How the configuration entry fills the process-wide output slots
// (tarselalsa.h) that the scope's updates read in alsa-lib's meter thread.
#ifndef TARSELALSA_OUTPUT_SLOTS_H
#define TARSELALSA_OUTPUT_SLOTS_H

#include "output_types.h"

// Stores both functions of `value` into `slot`, each with one atomic store.
void store_slot(device &slot, device value);

#endif
