// SPDX-License-Identifier: MIT
// Whether the scope can measure a stream at all. alsa-lib's "s16" helper,
// whose rings the scope reads, converts only some formats, and stays off
// for native S16 that the meter's slave takes with non-interleaved mmap
// access; reading a disabled helper's ring aborts the host.
#ifndef TARSELALSA_MEASURABLE_STREAM_H
#define TARSELALSA_MEASURABLE_STREAM_H

#include <alsa/asoundlib.h>

// The access of the meter's slave as a meter's snd_pcm_dump text gives it:
// the first access line after "Slave: ", since the meter's own setup comes
// first and a slave's own slaves follow later. False when the text does
// not say, or names no access alsa-lib knows.
bool slave_access_in_dump(const char *dump, snd_pcm_access_t *access);

// 0 when the helper converts the stream the meter `pcm` plays, with
// `buffer_size` the stream's buffer, read from the same parameters.
// Otherwise reports why the scope stays off (`operation` names the caller)
// and returns -EINVAL, or the error that kept the parameters from being
// read; -EBADFD, the parameters are not readable yet, is not reported.
int check_measurable(snd_pcm_t *pcm, const char *operation, snd_pcm_uframes_t *buffer_size);

#endif
