// SPDX-License-Identifier: MIT
#include "spectrum.h"

#include "pipe_writer.h"
#include "record_format.h"
#include "report.h"
#include "scope_outputs.h"
#include "spectrum_analysis.h"
#include "wled_packet.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct spectrum_state {
    pipe_writer *writer;
    spectrum_settings settings;
    // Built for the stream's rate when the first reader comes, kept while
    // the stream lives: an open that nobody watches pays nothing for it.
    spectrum_analysis *analysis;
    unsigned bands;
    bool fed;      // the analysis has been fed since it was last cleared
    bool reported; // that there was no memory for the analysis
    uint16_t values[spectrum_max_bands];
    unsigned char record[spectrum_max_bands * 2];
};

void spectrum_release(void *opaque)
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

void forget_signal(void *opaque)
{
    auto *state = static_cast<spectrum_state *>(opaque);
    if (state->analysis)
        spectrum_analysis_clear(state->analysis);
    state->fed = false;
}

// The bars fall at once, the smoothing's too, so a stream that starts
// again rises from nothing; what was played before the stop stays in the
// analysis until the meter resets it.
void stop_bands(void *opaque)
{
    auto *state = static_cast<spectrum_state *>(opaque);
    if (state->analysis)
        spectrum_analysis_rest_bars(state->analysis);
    std::fill_n(state->values, state->bands, uint16_t{0});
    write_record(state);
}

void spectrum_update(int, int, snd_pcm_scope_tarselalsa_t *record);

const output_ops spectrum_output_ops = {stop_bands, forget_signal, spectrum_release,
                                        spectrum_update, nullptr};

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
    settings.bands = static_cast<unsigned>(spectrum_size);
    settings.max = max;
    settings.log_f = log_f != 0;
    settings.log_y = log_y != 0;
    settings.s_factor = s_factor;
    settings.window = window;

    auto *state = static_cast<spectrum_state *>(
        std::calloc(1, sizeof(spectrum_state)));
    if (state) {
        state->settings = settings;
        state->bands = static_cast<unsigned>(spectrum_band_count(spectrum_size));
        state->writer = pipe_writer_create(fifo);
    }
    if (!state || !state->writer) {
        if (state)
            spectrum_release(state);
        TARSELALSA_REPORT("%s: out of memory for the spectrum output", fifo);
        return -ENOMEM;
    }
    offer_output(output_spectrum, {state, &spectrum_output_ops});
    return 0;
}

// An analysis for the stream's rate: the one there is, or a new one when
// there is none yet or the rate changed; null when memory runs out.
// With a network output beside it, the analysis also reads that output's
// bands.
spectrum_analysis *analysis_for(spectrum_state *state, unsigned rate, bool strip)
{
    if (state->analysis && spectrum_analysis_rate(state->analysis) == rate)
        return state->analysis;
    spectrum_analysis_destroy(state->analysis);
    spectrum_settings settings = state->settings;
    settings.extra_bands = strip ? wled_bands : 0;
    state->analysis = spectrum_analysis_create(settings, rate);
    state->fed = false;
    if (!state->analysis && !state->reported) {
        state->reported = true;
        TARSELALSA_REPORT("out of memory for the spectrum analysis at %u Hz; "
                          "the spectrum output writes nothing",
                          rate);
    }
    return state->analysis;
}

// Only the frames the scope measured this tick are fed, so the filters
// cost one pass over the new frames.
void spectrum_update(int, int, snd_pcm_scope_tarselalsa_t *record)
{
    auto *state = static_cast<spectrum_state *>(output_state_of(record, output_spectrum));
    if (!state)
        return;
    // Most of the time nobody watches: then nothing is analysed at all, and
    // a reader that comes later sees bars that start from nothing. A strip
    // on the network output always watches.
    const bool strip = output_state_of(record, output_udp) != nullptr;
    const bool watched = pipe_writer_ready(state->writer);
    if (!watched && !strip) {
        if (state->fed)
            forget_signal(state);
        return;
    }
    output_tick &tick = scoped_record_of(record)->tick;
    if (tick.rate == 0 || !tick.left)
        return;
    spectrum_analysis *analysis = analysis_for(state, tick.rate, strip);
    if (!analysis)
        return;
    const level_measurement::ring_runs &runs = tick.runs;
    spectrum_analysis_feed(analysis, tick.left + runs.offset,
                           tick.right ? tick.right + runs.offset : nullptr, runs.size1);
    spectrum_analysis_feed(analysis, tick.left, tick.right, runs.size2);
    state->fed = true;
    spectrum_analyse(analysis, tick.elapsed, state->values);
    tick.analysed = analysis;
    if (watched)
        write_record(state);
}

} // namespace

extern "C" device spectrum(void)
{
    return device{spectrum_init, spectrum_update};
}
