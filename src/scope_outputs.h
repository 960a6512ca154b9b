// SPDX-License-Identifier: MIT
// How a level scope and the outputs its configuration entry set up meet
// inside the library. The exported `device` record carries only init and
// update, and its slots are one per process; what an init builds (the pipe,
// the smoothing) belongs instead to the scope that the same entry call
// creates, so two metered streams in one process, or two scopes on one
// meter, each write the pipes their own configuration names. An update
// finds its state again through the record it receives, which is the first
// member of a `scoped_record`.
//
// An output's state, from its init to its updates:
//  1. The configuration entry (configuration_entry.cpp) holds the hand-over
//     place (`hold_handover`) and stores the output's `device` in its slot
//     (`store_slot`, level_scope.h).
//  2. It runs the output's `init`, which builds the state and leaves it,
//     with the output's `output_ops`, in the hand-over place
//     (`offer_output`); an init that fails leaves nothing there.
//  3. The entry takes what was left (`take_output`) and lets go of the
//     place, so no other entry call's init comes in between.
//  4. `open_scope` (level_scope.h) moves what was taken into the new
//     scope's `scoped_record`, or releases it when the scope cannot be
//     opened.
//  5. Each tick the scope reads the slots and hands its record to the
//     updates they hold; an update finds its state with `output_state_of`.
//     A slot whose update is not the one in the scope's `output_ops` for
//     that kind (`binding.ops->update`), or one the scope holds no state
//     for, holds someone else's output: it always gets measured levels.
//  6. The scope tells its outputs of stops and resets (`output_ops`), and
//     at close releases their state (`release_output`).
// The network output has no slot (the exported names stay those of the two
// pipe outputs): the entry builds its state itself, which goes straight to
// step 4, and each tick the scope calls the update its `output_ops` name.
#ifndef TARSELALSA_SCOPE_OUTPUTS_H
#define TARSELALSA_SCOPE_OUTPUTS_H

#include "level_measurement.h"
#include "output_types.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <type_traits>

struct spectrum_analysis;

enum output_kind { output_meter = 0,
                   output_spectrum = 1,
                   output_udp = 2,
                   output_kinds = 3 };

// What the scope tells an output beside update; any member may be null.
// All of them run in alsa-lib's meter thread except release, which runs
// where the meter closes its scopes, after that thread has ended.
struct output_ops {
    // The meter stopped the stream (pause, stop, drain's end, xrun).
    void (*stop)(void *state);
    // The stream's positions restarted: what was played before is gone.
    void (*reset)(void *state);
    void (*release)(void *state);
    // The update this state is for. A slot holding another update holds
    // someone else's output, of which the state says nothing.
    void (*update)(int left, int right, snd_pcm_scope_tarselalsa_t *record);
    // Whether this tick's levels would reach anyone through the update.
    // Null: they never do (the output uses only the tick's frames). The
    // scope measures no peak while no output it dispatches to wants one.
    bool (*wants_levels)(void *state);
};

// One output's state, owned by one scope.
struct output_binding {
    void *state;
    const output_ops *ops;
};

// The frames one update measured, as the scope found them: exactly those
// the "s16" helper converted this tick and the meter's ring still held as
// they were played.
struct output_tick {
    const int16_t *left;               // channel 0's ring of the "s16" helper
    const int16_t *right;              // channel 1's; null for a mono stream
    level_measurement::ring_runs runs; // the measured frames in those rings
    snd_pcm_uframes_t elapsed;         // frames played since the last update
    unsigned rate;
    // The spectrum output's analysis once its update has analysed this
    // tick's frames, null before (it runs before the network output's):
    // its second layout holds the network output's bands, so the two
    // share one analysis.
    const spectrum_analysis *analysed;
};

// What a scope hands its outputs' updates: `record` first, so an update
// that receives the record reaches the rest.
struct scoped_record {
    snd_pcm_scope_tarselalsa_t record;
    output_binding outputs[output_kinds];
    output_tick tick;
};
static_assert(std::is_standard_layout_v<scoped_record>);
static_assert(offsetof(scoped_record, record) == 0);

// Only for records the scope itself passes on (every record its updates
// dispatch is one).
inline scoped_record *scoped_record_of(snd_pcm_scope_tarselalsa_t *record)
{
    return reinterpret_cast<scoped_record *>(record);
}

inline void *output_state_of(snd_pcm_scope_tarselalsa_t *record, output_kind kind)
{
    return record ? scoped_record_of(record)->outputs[kind].state : nullptr;
}

inline void release_output(output_binding &binding)
{
    if (binding.state && binding.ops && binding.ops->release)
        binding.ops->release(binding.state);
    binding = output_binding{};
}

namespace scope_outputs_detail {
// One hand-over place per process. Two players may run their configuration
// entries at once: each holds the lock from its init to its take, and the
// lock is recursive because init offers under it.
inline pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
inline output_binding offered[output_kinds];
} // namespace scope_outputs_detail

// entry side: holds the hand-over place from an init to its take.
inline void hold_handover()
{
    pthread_mutex_lock(&scope_outputs_detail::lock);
}

inline void let_go_of_handover()
{
    pthread_mutex_unlock(&scope_outputs_detail::lock);
}

// init side: leaves the state just built for the entry call that runs the
// init. An earlier offer nobody took is released.
inline void offer_output(output_kind kind, output_binding binding)
{
    hold_handover();
    output_binding &slot = scope_outputs_detail::offered[kind];
    release_output(slot);
    slot = binding;
    let_go_of_handover();
}

// entry side: what the last init of `kind` built, or nothing (an output of
// someone else's, or an init that failed).
inline output_binding take_output(output_kind kind)
{
    hold_handover();
    output_binding &slot = scope_outputs_detail::offered[kind];
    output_binding taken = slot;
    slot = output_binding{};
    let_go_of_handover();
    return taken;
}

#endif
