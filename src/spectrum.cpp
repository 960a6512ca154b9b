// SPDX-License-Identifier: MIT
#include "spectrum.h"

#include "level_measurement.h"
#include "output_state.h"
#include "pipe_writer.h"
#include "record_format.h"
#include "report.h"
#include "spectrum_analysis.h"
#include "spectrum_block.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct spectrum_state {
    pipe_writer *writer;
    spectrum_analysis *analysis;
    unsigned bands;
    bool primed;                           // the analysis has seen the ring since it was last cleared
    float fresh[spectrum_max_span_frames]; // frames new since the last update
    uint16_t values[spectrum_max_bands];
    unsigned char record[spectrum_max_bands * 2];
};

void release_state(spectrum_state *state)
{
    pipe_writer_destroy(state->writer);
    spectrum_analysis_destroy(state->analysis);
    std::free(state);
}

// Constant-initialised: no constructor runs when the host loads us.
output_state<spectrum_state, release_state> current;

int spectrum_init(const char *fifo, int max, int, int spectrum_size, int log_f,
                  int log_y, int s_factor, int window)
{
    if (!spectrum_window_known(window)) {
        TARSELALSA_REPORT("window %d is unknown; using 3 (Blackman)", window);
        window = spectrum_window_blackman;
    }
    if (spectrum_size <= 0) {
        TARSELALSA_REPORT("spectrum_size %d: the spectrum output writes nothing",
                          spectrum_size);
        current.publish(nullptr);
        return -EINVAL;
    }
    if (!fifo || !*fifo) {
        TARSELALSA_REPORT("spectrum: no pipe given; the spectrum output writes nothing");
        current.publish(nullptr);
        return -EINVAL;
    }

    spectrum_settings settings{};
    settings.bands = std::min(static_cast<unsigned>(spectrum_size),
                              spectrum_max_bands);
    settings.max = max;
    settings.log_f = log_f != 0;
    settings.log_y = log_y != 0;
    settings.s_factor = s_factor;
    settings.window = window;

    auto *state = static_cast<spectrum_state *>(
        std::calloc(1, sizeof(spectrum_state)));
    if (state) {
        state->bands = settings.bands;
        state->analysis = spectrum_analysis_create(settings);
        state->writer = state->analysis ? pipe_writer_create(fifo) : nullptr;
    }
    if (!state || !state->analysis || !state->writer) {
        if (state)
            release_state(state);
        TARSELALSA_REPORT("%s: out of memory for the spectrum output", fifo);
        current.publish(nullptr);
        return -ENOMEM;
    }
    current.publish(state);
    return 0;
}

// alsa-lib may unload the plug-in once no PCM uses it; the state would be
// lost with the pointer to it, and every later load would leak another.
__attribute__((destructor)) void release_on_unload()
{
    current.publish(nullptr);
}

void write_record(spectrum_state *state)
{
    encode_u16_le(state->values, state->bands, state->record);
    pipe_writer_write(state->writer, state->record, state->bands * 2u);
}

void analyse_and_write(spectrum_state *state, snd_pcm_scope_tarselalsa_t *record)
{
    snd_pcm_t *pcm = record->pcm;
    if (!pcm || !record->s16)
        return;
    // Most of the time nobody watches: then nothing is analysed at all, and
    // a reader that comes later sees bars that start from nothing.
    if (!pipe_writer_ready(state->writer)) {
        if (state->primed)
            spectrum_analysis_clear(state->analysis);
        state->primed = false;
        return;
    }
    unsigned rate = snd_pcm_meter_get_rate(pcm);
    unsigned channels = snd_pcm_meter_get_channels(pcm);
    snd_pcm_uframes_t ring = snd_pcm_meter_get_bufsize(pcm);
    if (rate == 0 || channels == 0 || ring == 0)
        return;
    const int16_t *left = snd_pcm_scope_s16_get_channel_buffer(record->s16, 0);
    const int16_t *right = channels >= 2
                               ? snd_pcm_scope_s16_get_channel_buffer(record->s16, 1)
                               : nullptr;
    if (!left)
        return;
    snd_pcm_uframes_t now = snd_pcm_meter_get_now(pcm);
    // The calling scope's `old` still holds where its previous update ended.
    snd_pcm_uframes_t played = level_measurement::frames_since(
        record->old, now, snd_pcm_meter_get_boundary(pcm));
    // A fresh analysis starts from the whole span the ring holds; after
    // that each update filters only what is new.
    auto fresh = static_cast<unsigned>(std::min<snd_pcm_uframes_t>(
        state->primed ? played : ring, spectrum_span_frames(rate)));
    state->primed = true;
    spectrum_gather(left, right, ring, now, fresh, state->fresh);
    spectrum_analysis_feed(state->analysis, state->fresh, fresh);
    spectrum_analyse(state->analysis, rate, played, state->values);
    write_record(state);
}

void spectrum_update(int, int, snd_pcm_scope_tarselalsa_t *record)
{
    if (!record)
        return;
    spectrum_state *state = current.enter();
    if (!state)
        return;
    analyse_and_write(state, record);
    current.leave();
}

} // namespace

extern "C" device spectrum(void)
{
    return device{spectrum_init, spectrum_update};
}
