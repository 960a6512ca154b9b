// SPDX-License-Identifier: MIT
// The records the scope and its outputs share: the scope record an output's
// update receives, and the `device` record through which the scope reaches
// an output. Types only; their layout is part of the ABI.
#ifndef TARSELALSA_OUTPUT_TYPES_H
#define TARSELALSA_OUTPUT_TYPES_H

#include <alsa/asoundlib.h>
#include <stdint.h>

// Marks the names the library exports; everything else stays hidden.
#define TARSELALSA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _snd_pcm_scope_tarselalsa_channel {
    int16_t levelchan;
} snd_pcm_scope_tarselalsa_channel_t;

typedef struct _snd_pcm_scope_tarselalsa {
    snd_pcm_t *pcm;
    snd_pcm_scope_t *s16;
    snd_pcm_scope_tarselalsa_channel_t *channels;
    snd_pcm_uframes_t old;
    unsigned int decay_ms;
} snd_pcm_scope_tarselalsa_t;

// An output module as the scope sees it. The layout is part of the ABI.
typedef struct device {
    int (*init)(const char *fifo, int max, int show, int spectrum_size,
                int log_f, int log_y, int s_factor, int window);
    void (*update)(int left, int right, snd_pcm_scope_tarselalsa_t *record);
} device;

#ifdef __cplusplus
}
#endif

#endif
