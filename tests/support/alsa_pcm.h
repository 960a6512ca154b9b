// SPDX-License-Identifier: MIT
// Opens a playback PCM through real alsa-lib from an ALSA configuration
// text (alsa_config.h makes it), the way a player would open it from its
// asoundrc.
#ifndef TARSELALSA_TEST_ALSA_PCM_H
#define TARSELALSA_TEST_ALSA_PCM_H

#include "alsa_config.h"

#include <alsa/asoundlib.h>
#include <string>

namespace tarselalsa_test {

class alsa_pcm {
public:
    alsa_pcm() = default;
    ~alsa_pcm();
    alsa_pcm(const alsa_pcm &) = delete;
    alsa_pcm &operator=(const alsa_pcm &) = delete;

    // Parses `config_text` and opens `name` from it for playback. Returns 0
    // or alsa-lib's negative error code.
    int open(const std::string &config_text, const std::string &name = "meter");

    // Interleaved read/write access at the given format, channel count and
    // rate, with a period of `period_frames`. Returns 0 or an error code.
    int set_params(snd_pcm_format_t format, unsigned channels, unsigned rate = 48000,
                   snd_pcm_uframes_t period_frames = 480);

    int close();

    snd_pcm_t *get() const { return pcm_; }
    snd_pcm_format_t format() const { return format_; }
    unsigned channels() const { return channels_; }
    unsigned rate() const { return rate_; }
    snd_pcm_uframes_t period() const { return period_; }

private:
    snd_config_t *config_ = nullptr;
    snd_pcm_t *pcm_ = nullptr;
    snd_pcm_format_t format_ = SND_PCM_FORMAT_S16_LE;
    unsigned channels_ = 0;
    unsigned rate_ = 0;
    snd_pcm_uframes_t period_ = 0;
};

} // namespace tarselalsa_test

#endif
