// The level scope plug-in's boundary: the records alsa-lib's meter and the
// two outputs share, and every name the library exports.
#ifndef TARSELALSA_H
#define TARSELALSA_H

#include <alsa/asoundlib.h>
#include <stdint.h>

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

// The output constructors; defined in meter.cpp and spectrum.cpp (or, in
// the configuration tests, by recording stand-ins).
TARSELALSA_EXPORT device meter(void);
TARSELALSA_EXPORT device spectrum(void);

#ifdef __cplusplus
}
#endif

#endif
