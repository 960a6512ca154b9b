// SPDX-License-Identifier: MIT
// How the spectrum's analysis reads a band layout at one rate: which
// transforms ("readers") it runs on which rate, and which of their bins,
// with what weight, make up each band's power. A plain function of the
// layout, so it can be checked without a signal.
//
// A band B Hz wide needs about 1/B of signal to be told from its
// neighbours, and a reading that follows the sound needs no more. So each
// band is read by a transform whose bins are a little under half its width
// apart (a tone at its centre stays inside it), of the shortest block that
// gives them; the widest bands share one transform of about one meter tick
// at the full rate, which reads every frame of the tick. Where a band's
// time to settle (2/B and a tick) is mostly the tick, it shares the longer
// transform of a narrower neighbour if that still settles in as many
// ticks, for a step at any time in a tick. A transform of
// a longer block reads a signal brought down by halvings of the rate, so
// all transforms stay short. Near 20 Hz even a wide band is read in
// narrower pieces, so that what lies below its edge (rumble, DC) stays out.
//
// A plan may read a second layout beside the first (log bands, for an
// output that wants bands of its own) from the same bins: each of its
// bands is read in the pieces of the first layout's bands it overlaps, by
// their readers, so that beside the default layout it costs no transform
// and no bin more, only its bin sums. Where the first layout's bins are
// too coarse for it, or much finer (and so slow), it is read by the
// coarsest reader there is that is fine enough, or one of its own.
#ifndef TARSELALSA_SPECTRUM_PLAN_H
#define TARSELALSA_SPECTRUM_PLAN_H

#include "spectrum_bands.h"

inline constexpr unsigned spectrum_max_levels = 14;
inline constexpr unsigned spectrum_max_readers = 96;
inline constexpr unsigned spectrum_max_extra_bands = 16;
// The first layout's pieces, then the second's: at most one for each of
// the first's and a few more for each band.
inline constexpr unsigned spectrum_max_first_pieces = 2 * spectrum_max_bands + spectrum_max_readers;
inline constexpr unsigned spectrum_max_pieces =
    2 * spectrum_max_first_pieces + 8 * spectrum_max_extra_bands;
// The meter's default update rate, which sizes the transform of the widest
// bands: a block of about one tick.
inline constexpr unsigned spectrum_nominal_updates = 50;

struct spectrum_reader_plan {
    unsigned level;  // reads the signal at rate / 2^level
    unsigned points; // of its transform, even
    double bin_hz;   // rate / 2^level / points
};

// A stretch of one band that one reader reads: its bins first to last,
// the two end bins weighted by how much of them lies in the stretch.
struct spectrum_piece {
    unsigned band; // the second layout's follow the first's: bands + i
    unsigned reader;
    unsigned first;
    unsigned last;
    float first_weight;
    float last_weight;
};

struct spectrum_plan {
    unsigned rate;
    unsigned bands;
    unsigned extra_bands;                // of the second layout, log-spaced; 0 for none
    unsigned levels;                     // levels read or passed through: 0 .. levels - 1
    unsigned pairs[spectrum_max_levels]; // the filter that makes level l of level l - 1
    unsigned readers;                    // reader 0 reads the widest bands
    spectrum_reader_plan reader[spectrum_max_readers];
    unsigned pieces; // in order of band
    spectrum_piece piece[spectrum_max_pieces];
};

// Works out the plan for `bands` (at most spectrum_max_bands) bands at
// `rate`, and for `extra_bands` (at most spectrum_max_extra_bands) log
// bands beside them; false when the rate leaves no range above 20 Hz or
// there are no bands.
bool spectrum_make_plan(unsigned bands, bool log_f, unsigned rate, spectrum_plan *plan,
                        unsigned extra_bands = 0);

// The input samples (at the full rate) the reader's block spans: how long
// a band it reads takes to follow a change.
unsigned long spectrum_reader_span(const spectrum_plan &plan, unsigned reader);

#endif
