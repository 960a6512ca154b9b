// SPDX-License-Identifier: MIT
// The level scope: its record and lifecycle under alsa-lib's meter, the
// process-wide output slots and the per-update measurement. The entry that
// alsa-lib calls for a scope of type "tarselalsa" is configuration_entry.cpp.
#include "tarselalsa.h"

#include "level_scope.h"

#include "level_measurement.h"
#include "loudness_meter.h"
#include "measurable_stream.h"
#include "meter_modes.h"
#include "report.h"
#include "scope_outputs.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <type_traits>

extern "C" {
device meter_output = {nullptr, nullptr};
device spectrum_output = {nullptr, nullptr};
int meter_enabled = -1;
int spectrum_enabled = -1;
// Kept for output modules that read them; the plug-in only ever sets them.
int num_meters = 0;
int num_scopes = 0;
}

namespace {

// What alsa-lib and the outputs see is `scoped.record`; with it go the
// scope's own outputs. Behind them the scope keeps the length its channel
// array was allocated with, since the meter's count may change between
// enable and a later reset or update.
struct scope_state {
    scoped_record scoped;
    unsigned int channel_count;
    // Set at each enable: until the first reset after it has checked the
    // stream's format and access, updates measure nothing and nothing
    // reads the helper's ring.
    bool format_unchecked;
    // The stream's buffer: the most the "s16" helper converts per tick.
    // Read with the format, from the same parameters, at that reset (0
    // until then).
    snd_pcm_uframes_t buffer_size;
    bool told_nothing_measurable;
    // Updates have written records since the last stop: the outputs are
    // told of a stop once, even when the meter ends without one.
    bool playing;
    // The meter the levels follow, and the scale they are handed on in.
    // Its coefficients are made when levels are first wanted at a rate.
    meter_modes::mode_meter meter;
    int db_range;
    // The last tick measured levels: a reader that comes later starts
    // from nothing, as with the plain peak's stored levels.
    bool measured_last_tick;
    // Where the frames the meter measured last ended.
    snd_pcm_uframes_t measured_end;
    // "loudness": built in this thread when levels are wanted after a
    // tick that measured none (a reader came) or after a reset, and for a
    // new rate or channel count, since building allocates; kept while
    // nobody reads, freed at disable. Null before, and after a build that
    // failed, which reads silence until the next of those moments.
    loudness_meter *loudness;
    unsigned loudness_rate;
    unsigned loudness_channels;
    bool loudness_restart;
    bool told_no_loudness;
};
static_assert(std::is_standard_layout_v<scope_state>);
static_assert(offsetof(scope_state, scoped) == 0);

scope_state *state_of(snd_pcm_scope_t *scope)
{
    return static_cast<scope_state *>(snd_pcm_scope_get_callback_private(scope));
}

using update_fn = decltype(device::update);
using init_fn = decltype(device::init);

// The update an output kind goes to this tick, or null: read once per tick,
// both to ask whether its levels are wanted and to call it.
update_fn dispatched_update(device &slot, int &flag)
{
    if (std::atomic_ref<int>(flag).load(std::memory_order_acquire) != 1)
        return nullptr;
    return std::atomic_ref<update_fn>(slot.update).load(std::memory_order_acquire);
}

// An output without a slot is the scope's alone: its update comes with
// its state.
update_fn own_update(const scope_state *state, output_kind kind)
{
    const output_binding &binding = state->scoped.outputs[kind];
    return binding.state && binding.ops ? binding.ops->update : nullptr;
}

// Whether a level measured now would reach anyone: the scope's own outputs
// say so themselves; an output that is not the scope's (a program's own,
// in a slot) always wants it.
bool any_output_wants_levels(const scope_state *state, const update_fn (&updates)[output_kinds])
{
    for (int kind = 0; kind < output_kinds; ++kind) {
        if (!updates[kind])
            continue;
        const output_binding &binding = state->scoped.outputs[kind];
        if (!binding.state || !binding.ops || binding.ops->update != updates[kind])
            return true;
        if (binding.ops->wants_levels && binding.ops->wants_levels(binding.state))
            return true;
    }
    return false;
}

void release_channels(scope_state *state)
{
    free(state->scoped.record.channels);
    state->scoped.record.channels = nullptr;
    state->channel_count = 0;
}

void release_loudness(scope_state *state)
{
    loudness_meter_destroy(state->loudness);
    state->loudness = nullptr;
    state->loudness_rate = 0;
    state->loudness_channels = 0;
}

int level_enable(snd_pcm_scope_t *scope)
{
    scope_state *state = state_of(scope);
    if (!state)
        return -EINVAL;
    // alsa-lib's meter enables its scopes from its own thread, which it
    // starts inside snd_pcm_hw_params, and marks the parameters as set
    // before it fills them in: read here they may be the previous stream's
    // (or zeros, which read as S8) and pass a stream the helper declined,
    // and the read races the player's writes. The first reset checks
    // (level_reset says why that one is safe).
    state->format_unchecked = true;
    state->buffer_size = 0;
    // An enable that follows a failed one (no disable in between) must not
    // leak the earlier array.
    release_channels(state);
    unsigned int count = snd_pcm_meter_get_channels(state->scoped.record.pcm);
    if (count > 0) {
        void *array = calloc(count, sizeof(snd_pcm_scope_tarselalsa_channel_t));
        if (!array)
            return -ENOMEM;
        state->scoped.record.channels = static_cast<snd_pcm_scope_tarselalsa_channel_t *>(array);
        state->channel_count = count;
    }
    snd_pcm_scope_set_callback_private(scope, state);
    return 0;
}

// Each of the scope's outputs that wants to know (all of ours do).
void tell_outputs(scope_state *state, void (*output_ops::*which)(void *))
{
    for (output_binding &binding : state->scoped.outputs)
        if (binding.state && binding.ops && binding.ops->*which)
            (binding.ops->*which)(binding.state);
}

void level_disable(snd_pcm_scope_t *scope)
{
    scope_state *state = state_of(scope);
    if (!state)
        return;
    // A player that closes its device while it plays: the meter's thread
    // ends without a stop, and the bars would stay up.
    if (state->playing) {
        state->playing = false;
        tell_outputs(state, &output_ops::stop);
    }
    release_channels(state);
    release_loudness(state);
}

// Blocking SIGINT here is part of the scope's contract: the thread that
// starts it (alsa-lib's meter thread) leaves Ctrl-C to the player's threads.
void level_start(snd_pcm_scope_t *)
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

void level_stop(snd_pcm_scope_t *scope)
{
    scope_state *state = state_of(scope);
    if (state && state->scoped.record.channels) {
        state->playing = false;
        tell_outputs(state, &output_ops::stop);
    }
}

void restart_measuring(scope_state *state, snd_pcm_uframes_t now)
{
    for (unsigned int i = 0; i < state->channel_count; ++i)
        state->scoped.record.channels[i].levelchan = 0;
    meter_modes::clear(state->meter);
    state->loudness_restart = true;
    state->scoped.record.old = now;
    tell_outputs(state, &output_ops::reset);
}

void level_reset(snd_pcm_scope_t *scope)
{
    scope_state *state = state_of(scope);
    // No array: not enabled, so the stream may have no parameters and the
    // meter's position getter would assert.
    if (!state || !state->scoped.record.channels)
        return;
    snd_pcm_t *pcm = state->scoped.record.pcm;
    if (state->format_unchecked) {
        // The first point after an enable at which the stream's parameters
        // stay still. snd_pcm_hw_params fills them in and only then
        // prepares the stream, which counts a reset in the meter (an atomic
        // the meter's thread reads before it calls this); a stream that was
        // not running is started after that, under the mutex the meter's
        // thread takes before each tick. Either way the parameters were
        // written before this reads them, and nothing changes them until
        // the disable that hw_free's join orders. An update, by contrast,
        // may run while they are still being written: the meter's thread
        // runs on while the slave still says "running" from the stream
        // before hw_free.
        int err = check_measurable(pcm, "level_reset", &state->buffer_size);
        if (err == -EBADFD)
            return;
        state->format_unchecked = false;
        if (err < 0) {
            release_channels(state);
            return;
        }
    }
    restart_measuring(state, snd_pcm_meter_get_now(pcm));
}

void level_close(snd_pcm_scope_t *scope)
{
    scope_state *state = state_of(scope);
    if (!state)
        return;
    // alsa-lib disables before it closes; an array still here would leak.
    release_channels(state);
    release_loudness(state);
    for (output_binding &binding : state->scoped.outputs)
        release_output(binding);
    snd_pcm_scope_set_callback_private(scope, nullptr);
    free(state);
}

int get_channel_level(const int16_t *ring, unsigned int channel, const scope_state *state,
                      const level_measurement::ring_runs &runs, int max_decay)
{
    const snd_pcm_scope_tarselalsa_t &record = state->scoped.record;
    int peak = level_measurement::run_peak(ring, runs);
    int stored = channel < state->channel_count ? record.channels[channel].levelchan : 0;
    return level_measurement::decayed_level(peak, stored, max_decay);
}

// The plain peak on the linear scale keeps the levels the level output
// stored back in the record, exactly as it always has.
bool plain_peak(const scope_state *state)
{
    return state->meter.mode == meter_modes::meter_mode::peak && state->db_range == 0;
}

// Both channels into one loudness, written on both sides.
int measure_loudness(scope_state *state, const output_tick &tick)
{
    unsigned channels = tick.right ? 2 : 1;
    if (!state->measured_last_tick || state->loudness_restart ||
        state->loudness_rate != tick.rate || state->loudness_channels != channels) {
        release_loudness(state);
        state->loudness = loudness_meter_create(channels, tick.rate);
        state->loudness_rate = tick.rate;
        state->loudness_channels = channels;
        state->loudness_restart = false;
        if (!state->loudness && !state->told_no_loudness) {
            state->told_no_loudness = true;
            report_message(__FILE_NAME__, __LINE__, "level_update", true,
                           "the loudness meter could not be set up for %u channel(s) at "
                           "%u Hz (no memory?); the level output reads silence",
                           channels, tick.rate);
        }
    }
    if (!state->loudness)
        return 0;
    float reading = loudness_meter_measure(state->loudness, tick.left, tick.right, tick.runs);
    return meter_modes::reading_to_level(reading, state->db_range);
}

// Every other meter, or scale, keeps its own state.
void measure_modes(scope_state *state, const output_tick &tick,
                   const level_measurement::tick_span &span, snd_pcm_uframes_t boundary,
                   int &left, int &right)
{
    meter_modes::mode_meter &meter = state->meter;
    if (meter.mode == meter_modes::meter_mode::loudness) {
        left = right = measure_loudness(state, tick);
        return;
    }
    if (meter.c.rate != tick.rate)
        meter_modes::build(meter, tick.rate);
    else if (!state->measured_last_tick)
        meter_modes::clear(meter);
    unsigned decay_ms = state->scoped.record.decay_ms;
    bool continuous = state->measured_last_tick && span.first == state->measured_end;
    state->measured_end = span.first + span.frames;
    if (boundary != 0 && state->measured_end >= boundary)
        state->measured_end -= boundary;
    float l = meter_modes::measure(meter, 0, tick.left, tick.runs, tick.elapsed, continuous,
                                   decay_ms);
    left = meter_modes::reading_to_level(l, state->db_range);
    if (tick.right) {
        float r = meter_modes::measure(meter, 1, tick.right, tick.runs, tick.elapsed,
                                       continuous, decay_ms);
        right = meter_modes::reading_to_level(r, state->db_range);
    } else {
        right = left;
    }
}

// A ring no larger than the stream's buffer keeps no frame as it was
// played once the player keeps its buffer full: say so once, with the way
// out, instead of showing audio before it is heard.
void tell_nothing_measurable(scope_state *state, snd_pcm_uframes_t ring_size, unsigned rate)
{
    if (state->told_nothing_measurable || ring_size > state->buffer_size)
        return;
    state->told_nothing_measurable = true;
    unsigned long ms = rate ? static_cast<unsigned long>(state->buffer_size * 1000 / rate) : 0;
    report_message(__FILE_NAME__, __LINE__, "level_update", true,
                   "the stream's buffer of %lu ms leaves alsa-lib's meter no frame as it "
                   "was played, so the meter shows nothing; choose a buffer below one "
                   "second (aplay --buffer-time=500000, mpd: buffer_time \"500000\"), or, "
                   "where the player has no such setting (ffmpeg, VLC), play with one that "
                   "asks for less (SDL_AUDIODRIVER=alsa ffplay; see tarselalsa(7))",
                   ms);
}

void level_update(snd_pcm_scope_t *scope)
{
    scope_state *state = state_of(scope);
    if (!state)
        return;
    snd_pcm_scope_tarselalsa_t *record = &state->scoped.record;
    // Without an array enable has not run (or failed): the stream may have
    // no parameters yet (alsa-lib's meter getters assert on that) and the
    // helper's ring may not exist. Measure nothing.
    if (!record->channels)
        return;
    snd_pcm_t *pcm = record->pcm;
    // Not judged yet: the parameters may still be being written, and the
    // helper's ring may not exist.
    if (state->format_unchecked)
        return;
    snd_pcm_uframes_t now = snd_pcm_meter_get_now(pcm);
    unsigned int channels = snd_pcm_meter_get_channels(pcm);
    if (channels == 0) {
        record->old = now;
        return;
    }
    snd_pcm_uframes_t ring_size = snd_pcm_meter_get_bufsize(pcm);
    unsigned int rate = snd_pcm_meter_get_rate(pcm);
    snd_pcm_uframes_t boundary = snd_pcm_meter_get_boundary(pcm);
    level_measurement::tick_span span = level_measurement::measurable_span(
        record->old, now, boundary, state->buffer_size, ring_size);
    if (span.moved_back) {
        // snd_pcm_reset on a running stream: alsa-lib tells the scopes
        // nothing, and what the ring holds belongs to the old positions.
        restart_measuring(state, now);
        return;
    }
    tell_nothing_measurable(state, ring_size, rate);

    output_tick &tick = state->scoped.tick;
    tick.left = snd_pcm_scope_s16_get_channel_buffer(record->s16, 0);
    tick.right = channels >= 2 ? snd_pcm_scope_s16_get_channel_buffer(record->s16, 1) : nullptr;
    tick.runs = level_measurement::locate_runs(span.first, span.frames, ring_size);
    tick.elapsed = span.elapsed;
    tick.rate = rate;
    tick.analysed = nullptr;
    // Most of the time nobody watches. The levels handed on then are
    // silence, which the level output stores, so a reader that comes later
    // starts from nothing rather than from a decay of what it never saw.
    update_fn updates[output_kinds];
    updates[output_meter] = dispatched_update(meter_output, meter_enabled);
    updates[output_spectrum] = dispatched_update(spectrum_output, spectrum_enabled);
    updates[output_udp] = own_update(state, output_udp);
    int left = 0;
    int right = 0;
    bool wanted = any_output_wants_levels(state, updates);
    if (wanted && plain_peak(state)) {
        int max_decay = level_measurement::decay_budget(span.elapsed, rate, record->decay_ms);
        left = get_channel_level(tick.left, 0, state, tick.runs, max_decay);
        right = tick.right ? get_channel_level(tick.right, 1, state, tick.runs, max_decay) : left;
    } else if (wanted) {
        measure_modes(state, tick, span, boundary, left, right);
    }
    state->measured_last_tick = wanted;

    state->playing = true;
    for (update_fn update : updates)
        if (update)
            update(left, right, record);

    // The meter sets its position once a tick, before the scopes' updates:
    // what `now` said is where the next tick starts.
    record->old = now;
}

} // namespace

// Slots and flags are read in the meter thread while a later entry call may
// rewrite them; each member is one atomic word, so no reader sees a torn one.
void store_slot(device &slot, device value)
{
    std::atomic_ref<init_fn>(slot.init).store(value.init, std::memory_order_release);
    std::atomic_ref<update_fn>(slot.update).store(value.update, std::memory_order_release);
}

extern "C" {

snd_pcm_scope_ops_t level_ops = {
    level_enable,
    level_disable,
    level_start,
    level_stop,
    level_update,
    level_reset,
    level_close,
};

} // extern "C"

// Opens a scope that owns `outputs` from then on, or releases them if it
// cannot be opened.
int open_scope(snd_pcm_t *pcm, const char *name, unsigned int decay_ms,
               const meter_modes::meter_settings &meter,
               output_binding (&outputs)[output_kinds], snd_pcm_scope_t **scopep)
{
    snd_pcm_scope_t *scope = nullptr;
    scope_state *state = nullptr;
    auto give_up = [&](int err) {
        free(scope);
        free(state);
        for (output_binding &binding : outputs)
            release_output(binding);
        return err;
    };
    int err = snd_pcm_scope_malloc(&scope);
    if (err < 0)
        return give_up(err);
    state = static_cast<scope_state *>(calloc(1, sizeof(scope_state)));
    if (!state)
        return give_up(-ENOMEM);
    state->scoped.record.pcm = pcm;
    state->scoped.record.decay_ms = decay_ms;
    state->meter.mode = meter.mode;
    state->db_range = meter.db_range;

    snd_pcm_scope_t *s16 = snd_pcm_meter_search_scope(pcm, "s16");
    if (!s16) {
        err = snd_pcm_scope_s16_open(pcm, "s16", &s16);
        if (err < 0)
            return give_up(err);
    }
    state->scoped.record.s16 = s16;
    for (int kind = 0; kind < output_kinds; ++kind) {
        state->scoped.outputs[kind] = outputs[kind];
        outputs[kind] = output_binding{};
    }

    snd_pcm_scope_set_ops(scope, &level_ops);
    snd_pcm_scope_set_callback_private(scope, state);
    if (name) {
        // alsa-lib 1.2.8 copies the name itself; older ones keep our pointer.
        // Hand over only a copy that exists, and drop it where alsa-lib
        // made its own.
        if (char *copy = strdup(name)) {
            snd_pcm_scope_set_name(scope, copy);
            if (snd_pcm_scope_get_name(scope) != copy)
                free(copy);
        }
    }
    snd_pcm_meter_add_scope(pcm, scope);
    if (scopep)
        *scopep = scope;
    return 0;
}

extern "C" {

int snd_pcm_scope_tarselalsa_open(snd_pcm_t *pcm, const char *name,
                                  unsigned int decay_ms, snd_pcm_scope_t **scopep)
{
    // Outputs a program sets up itself are reached through the slots alone.
    output_binding none[output_kinds] = {};
    return open_scope(pcm, name, decay_ms, meter_modes::meter_settings{}, none, scopep);
}

} // extern "C"
