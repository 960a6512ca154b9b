// SPDX-License-Identifier: MIT
// The level scope plug-in's boundary towards alsa-lib: the scope's
// process-wide output slots, its operations and its entries. The outputs'
// constructors are exported too, declared in meter.h and spectrum.h.
#ifndef TARSELALSA_H
#define TARSELALSA_H

#include "output_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// One set per process, shared by every scope of this type. Written by the
// configuration entry, read by every update: always through
// std::atomic_ref, since a second entry call may rewrite them while another
// scope's update runs in alsa-lib's meter thread.
TARSELALSA_EXPORT extern device meter_output;
TARSELALSA_EXPORT extern device spectrum_output;
TARSELALSA_EXPORT extern int meter_enabled;
TARSELALSA_EXPORT extern int spectrum_enabled;
TARSELALSA_EXPORT extern int num_meters;
TARSELALSA_EXPORT extern int num_scopes;

TARSELALSA_EXPORT extern snd_pcm_scope_ops_t level_ops;

TARSELALSA_EXPORT int snd_pcm_scope_tarselalsa_open(snd_pcm_t *pcm,
                                                    const char *name,
                                                    unsigned int decay_ms,
                                                    snd_pcm_scope_t **scopep);

TARSELALSA_EXPORT int _snd_pcm_scope_tarselalsa_open(snd_pcm_t *pcm,
                                                     const char *name,
                                                     snd_config_t *root,
                                                     snd_config_t *conf);

#ifdef __cplusplus
}
#endif

#endif
