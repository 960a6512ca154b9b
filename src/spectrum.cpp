// SPDX-License-Identifier: MIT
#include "spectrum.h"

#include "pipe_writer.h"
#include "record_format.h"
#include "report.h"
#include "scope_outputs.h"
#include "spectrum_analysis.h"
#include "spectrum_history.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct spectrum_state {
    pipe_writer *writer;
    spectrum_analysis *analysis;
    unsigned bands;
    unsigned rate;  // of the last update; 0 before the first
    spectrum_history history;
    uint16_t values[spectrum_max_bands];
    unsigned char record[spectrum_max_bands * 2];
};

void release_state(void *opaque)
{
    auto *state = static_cast<spectrum_state *>(opaque);
    pipe_writer_destroy(state->writer);
    spectrum_analysis_destroy(state->analysis);
    std::free(state);
}

void write_record(spectrum_state *state)
{
    encode_u16_le(state->values, state->bands, state->record);
    pipe_writer_write(state->writer, state->record, state->bands * 2u);
}

void forget_history(void *opaque)
{
    spectrum_history_clear(static_cast<spectrum_state *>(opaque)->history);
}

// The bars fall at once, the smoothing's too, so a stream that starts
// again rises from nothing; what was played before the stop stays in the
// history until the meter resets it.
void stop_bands(void *opaque)
{
    auto *state = static_cast<spectrum_state *>(opaque);
    if (state->rate != 0) {
        float *block = spectrum_analysis_input(state->analysis);
        unsigned n = spectrum_fft_size(state->rate);
        std::fill_n(block, n, 0.0f);
        // Silence after an endless wait: every bar at 0.
        spectrum_analyse(state->analysis, block, state->rate, ~0ul, state->values);
    }
    std::fill_n(state->values, state->bands, uint16_t{0});
    write_record(state);
}

const output_ops spectrum_output_ops = {stop_bands, forget_history, release_state};

int spectrum_init(const char *fifo, int max, int, int spectrum_size, int log_f,
                  int log_y, int s_factor, int window)
{
    offer_output(output_spectrum, {});
    if (!spectrum_window_known(window)) {
        TARSELALSA_REPORT("window %d is unknown; using 3 (Blackman)", window);
        window = spectrum_window_blackman;
    }
    if (spectrum_size <= 0) {
        TARSELALSA_REPORT("spectrum_size %d: the spectrum output writes nothing",
                          spectrum_size);
        return -EINVAL;
    }
    if (!fifo || !*fifo) {
        TARSELALSA_REPORT("spectrum: no pipe given; the spectrum output writes nothing");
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
        return -ENOMEM;
    }
    offer_output(output_spectrum, {state, &spectrum_output_ops});
    return 0;
}

// Only the frames the scope measured this tick join the history, so the
// mix costs one pass over the new frames, not over a whole block.
void spectrum_update(int, int, snd_pcm_scope_tarselalsa_t *record)
{
    auto *state = static_cast<spectrum_state *>(output_state_of(record, output_spectrum));
    if (!state)
        return;
    const output_tick &tick = scoped_record_of(record)->tick;
    if (tick.rate == 0 || !tick.left)
        return;
    const level_measurement::ring_runs &runs = tick.runs;
    spectrum_history_append(state->history, tick.left + runs.offset,
                            tick.right ? tick.right + runs.offset : nullptr, runs.size1);
    spectrum_history_append(state->history, tick.left, tick.right, runs.size2);

    state->rate = tick.rate;
    float *block = spectrum_analysis_input(state->analysis);
    spectrum_history_newest(state->history, spectrum_fft_size(tick.rate), block);
    spectrum_analyse(state->analysis, block, tick.rate, tick.elapsed, state->values);
    write_record(state);
}

} // namespace

extern "C" device spectrum(void)
{
    return device{spectrum_init, spectrum_update};
}
