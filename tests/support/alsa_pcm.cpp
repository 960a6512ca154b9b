// SPDX-License-Identifier: MIT
#include "alsa_pcm.h"

namespace tarselalsa_test {

// Owns one playback PCM together with the configuration tree it was opened from. open() closes an
// earlier PCM first, so an object can be reused, and it must succeed before set_params() is
// called. close() releases the PCM before its tree and nulls both pointers, so calling it again
// does nothing and returns 0.
alsa_pcm::~alsa_pcm()
{
    close();
}

int alsa_pcm::open(const std::string &config_text, const std::string &name)
{
    close();
    int err = 0;
    // Ownership passes to the raw pointer here; it is null exactly when `err` is negative.
    config_ = config_from_text(config_text, &err).release();
    if (err >= 0)
        err = snd_pcm_open_lconf(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0, config_);
    if (err < 0) {
        pcm_ = nullptr;
        if (config_)
            snd_config_delete(config_);
        config_ = nullptr;
    }
    return err;
}

int alsa_pcm::set_params(snd_pcm_format_t format, unsigned channels, unsigned rate,
                         snd_pcm_uframes_t period_frames)
{
    snd_pcm_hw_params_t *hw = nullptr;
    int err = snd_pcm_hw_params_malloc(&hw);
    if (err < 0)
        return err;
    snd_pcm_uframes_t period = period_frames;
    // Four periods, so 480 frames ask for a buffer of 1920. The `near` calls below may settle on
    // other sizes.
    snd_pcm_uframes_t buffer = period_frames * 4;
    unsigned exact_rate = rate;
    int dir = 0;
    if ((err = snd_pcm_hw_params_any(pcm_, hw)) >= 0 &&
        (err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
        (err = snd_pcm_hw_params_set_format(pcm_, hw, format)) >= 0 &&
        (err = snd_pcm_hw_params_set_channels(pcm_, hw, channels)) >= 0 &&
        (err = snd_pcm_hw_params_set_rate_near(pcm_, hw, &exact_rate, &dir)) >= 0 &&
        (err = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir)) >= 0 &&
        (err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer)) >= 0)
        err = snd_pcm_hw_params(pcm_, hw);
    snd_pcm_hw_params_free(hw);
    // The getters change on success alone, and rate() and period() then report what alsa-lib
    // chose, not what was asked for.
    if (err >= 0) {
        format_ = format;
        channels_ = channels;
        rate_ = exact_rate;
        period_ = period;
    }
    return err;
}

int alsa_pcm::close()
{
    int err = 0;
    if (pcm_)
        err = snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (config_)
        snd_config_delete(config_);
    config_ = nullptr;
    return err;
}

} // namespace tarselalsa_test
