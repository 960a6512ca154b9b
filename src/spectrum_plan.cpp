// SPDX-License-Identifier: MIT
#include "spectrum_plan.h"

#include "spectrum_decimator.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

namespace {

// Bins at most 1/2.1 of a band's width apart: a tone at its centre keeps
// about 95% of its power inside (the Hann window's main lobe), and the
// block is no longer than the band needs.
constexpr double bins_per_band = 2.5;
// Near a band's lower edge at f, bins at most f / 4 apart, so what lies
// below the edge (the steep low end of pink noise, rumble) stays out.
constexpr double edge_bins = 0.25;
// Pieces of one band read by readers whose bins differ by at most this
// factor, so a tone where they meet reads within half a dB.
constexpr double piece_step = 1.25;
// A reader whose bins are at most this much closer than a band asks for
// reads it too: a little longer than needed, one transform fewer.
constexpr double share = 1.06;
// A Hann block of T seconds reads a step within 1 dB after about 0.73 T,
// and 20 dB down after about as long; with the halvings' delay, within
// this many blocks.
constexpr double settle_blocks = 0.85;
// A band of the second layout is read in the first layout's pieces where
// their bins are at most this much finer than it asks for: beside the
// default layout, about twice; narrower bands' long blocks would make it
// slow.
constexpr double finest_share = 3.0;
// Readers below the full rate use their signal up to this fraction of its
// rate (with the kernel of their window), where the halvings' filters
// stay short and late by little.
constexpr double usable = 0.15;
// Bins of the window's main lobe on either side of a tone.
constexpr double lobe_bins = 2.0;

// Bin k's share of the power of a tone `bins` bins up (not a whole
// number), through a periodic Hann window of n points: the window's three
// terms, each a geometric sum over the block.
double tone_share(unsigned n, double bins, unsigned k)
{
    using std::numbers::pi;
    auto sum = [n](double y) { // sum over m of e^(-2 pi i y m / n)
        return std::polar(std::sin(pi * y) / std::sin(pi * y / n), -pi * y * (n - 1) / n);
    };
    const double y = k - bins;
    const std::complex<double> z = 0.5 * sum(y) - 0.25 * (sum(y - 1) + sum(y + 1));
    return std::norm(z) / (n * 0.375 * n);
}

// The weight of bin `k` (the one holding the display's lowest edge, at
// `edge` bins) that makes a tone at the edge read half its power in the
// bins from k up.
float lowest_edge_weight(unsigned n, double edge, unsigned k)
{
    if (edge == std::floor(edge))
        return 0.5f; // a tone on a bin: half of it is the bin's own
    double above = 0.0;
    for (unsigned j = k + 1; j <= k + 64 && j < n / 2; ++j)
        above += tone_share(n, edge, j);
    const double at = tone_share(n, edge, k);
    return static_cast<float>(std::clamp((0.5 - above) / at, 0.0, 1.0));
}

// The smallest even number at least x whose only prime factors are 2, 3
// and 5: sizes KissFFT transforms quickly.
unsigned smooth_size(double x)
{
    auto n = static_cast<unsigned>(std::max(8.0, std::ceil(x)));
    for (;; ++n) {
        if (n % 2)
            continue;
        unsigned m = n;
        for (unsigned p : {2u, 3u, 5u})
            while (m % p == 0)
                m /= p;
        if (m == 1)
            return n;
    }
}

// A band B Hz wide is to settle within 2 / B and a tick of the first tick
// after a step: within this many ticks, however late in its tick the step
// came.
double ticks_for(double width) { return std::floor(2.0 / width * spectrum_nominal_updates) + 1.0; }

// Ticks until a reader of bins `bin_hz` apart reads a step that came just
// before a tick ended. A band takes a reader of closer bins than it needs
// (a longer block) when these are no more than its own: where the tick is
// most of the band's time, a block of a tick or two.
double ticks_to_settle(double bin_hz)
{
    return std::ceil(settle_blocks / bin_hz * spectrum_nominal_updates);
}

double level_rate(unsigned rate, unsigned level) { return rate / static_cast<double>(1u << level); }

struct stretch {
    unsigned band;
    unsigned reader;
    double lo, hi;
};

struct planner {
    spectrum_plan *plan;
    double bin_hz[spectrum_max_readers]; // at most this far apart
    double reach[spectrum_max_readers];  // highest frequency each reader must see
    stretch stretches[spectrum_max_pieces];
    unsigned count;

    // A reader for bins at most `limit` Hz apart, for a band whose reading
    // is to settle within `ticks` meter ticks of a step: one there is when
    // its bins are close enough, or when the coarsest of those fine enough
    // still settles in time; else a new one (or, past the most there may
    // be, the coarsest of those fine enough).
    unsigned reader_for(double limit, double ticks)
    {
        spectrum_plan &p = *plan;
        unsigned finer = 0;
        for (unsigned r = 1; r < p.readers; ++r) {
            if (bin_hz[r] <= limit && bin_hz[r] * share >= limit)
                return r;
            if (bin_hz[r] <= limit && (finer == 0 || bin_hz[r] > bin_hz[finer]))
                finer = r;
        }
        if (finer && ticks_to_settle(bin_hz[finer]) <= ticks)
            return finer;
        if (p.readers == spectrum_max_readers && finer)
            return finer;
        return new_reader(limit);
    }

    unsigned new_reader(double limit)
    {
        if (plan->readers >= spectrum_max_readers)
            return plan->readers - 1; // never with the layouts there are
        bin_hz[plan->readers] = limit;
        reach[plan->readers] = 0.0;
        return plan->readers++;
    }

    // A band of the second layout, in the stretches of the first it
    // overlaps, each read by the same reader over the same bins: no bin
    // to work out that the first layout does not read already.
    // Where the first layout's bins there are too coarse for the band (a
    // layout of few or linear bands), or so fine that their blocks would
    // make it slow (one of many narrow bands), the band is read as a band
    // of its own would be, by the readers there are where they are fine
    // enough.
    void lay_out_second(unsigned band, double lo, double hi, unsigned first_stretches)
    {
        const double own = (hi - lo) / bins_per_band;
        bool fits = true;
        for (unsigned i = 0; i < first_stretches; ++i) {
            const stretch s = stretches[i];
            const double from = std::max(lo, s.lo), to = std::min(hi, s.hi);
            const double limit = std::min(own, edge_bins * from);
            if (from < to && s.reader != 0 &&
                (bin_hz[s.reader] > limit || bin_hz[s.reader] * finest_share < limit))
                fits = false;
        }
        if (!fits) {
            lay_out_range(band, lo, hi, hi - lo, true);
            return;
        }
        for (unsigned i = 0; i < first_stretches; ++i) {
            const stretch s = stretches[i];
            const double from = std::max(lo, s.lo), to = std::min(hi, s.hi);
            if (from < to)
                add_stretch(band, s.reader, from, to);
        }
    }

    // For the second layout: the coarsest reader there is whose bins are
    // at most `limit` apart and whose rate carries `upto` already, so that
    // it adds no transform and lengthens none; a new one only where there
    // is no such reader.
    unsigned reader_there_for(double limit, double upto)
    {
        unsigned coarsest = 0;
        for (unsigned r = 1; r < plan->readers; ++r)
            if (bin_hz[r] <= limit && (coarsest == 0 || bin_hz[r] > bin_hz[coarsest]) &&
                level_for(bin_hz[r], std::max(reach[r], upto)) == level_for(bin_hz[r], reach[r]))
                coarsest = r;
        if (coarsest)
            return coarsest;
        return plan->readers < spectrum_max_readers ? new_reader(limit) : reader_for(limit, 0.0);
    }

    void add_stretch(unsigned band, unsigned reader, double lo, double hi)
    {
        if (count == spectrum_max_pieces)
            return;
        stretches[count++] = stretch{band, reader, lo, hi};
        reach[reader] = std::max(reach[reader], hi);
    }

    void lay_out_band(unsigned band, double lo, double hi) { lay_out_range(band, lo, hi, hi - lo, false); }

    // [lo, hi) of a band `width` Hz wide.
    void lay_out_range(unsigned band, double lo, double hi, double width, bool second)
    {
        const double widest = bin_hz[0];
        const double own = width / bins_per_band;
        const double ticks = ticks_for(width);
        double from = lo;
        while (from < hi) {
            double limit = std::min(own, edge_bins * from);
            if (limit >= widest) {
                add_stretch(band, 0, from, hi);
                return;
            }
            // Up to where the edge's limit has grown by a step; to the end
            // when the band's own width binds.
            double to = limit < own ? std::min(hi, limit * piece_step / edge_bins) : hi;
            add_stretch(band, second ? reader_there_for(limit, to) : reader_for(limit, ticks), from,
                        to);
            from = to;
        }
    }

    // The lowest rate on which bins `bin` apart still see up to `upto`.
    unsigned level_for(double bin, double upto) const
    {
        unsigned level = spectrum_max_levels - 1;
        for (; level > 0; --level) {
            double lr = level_rate(plan->rate, level);
            unsigned n = smooth_size(lr / bin);
            if (upto + lobe_bins * lr / n <= usable * lr)
                break;
        }
        return level;
    }

    // Each reader on the lowest rate that carries what it must see, then
    // the bins of each stretch.
    void place_readers()
    {
        spectrum_plan &p = *plan;
        for (unsigned r = 1; r < p.readers; ++r) {
            unsigned level = level_for(bin_hz[r], reach[r]);
            double lr = level_rate(p.rate, level);
            unsigned n = smooth_size(lr / bin_hz[r]);
            p.reader[r] = spectrum_reader_plan{level, n, lr / n};
        }
        for (unsigned i = 0; i < count; ++i)
            p.piece[p.pieces++] = piece_of(stretches[i]);
    }

    spectrum_piece piece_of(const stretch &s) const
    {
        const spectrum_reader_plan &rd = plan->reader[s.reader];
        const double d = rd.bin_hz;
        const unsigned nyquist_bin = rd.points / 2;
        // Bin k spans [(k - 1/2) d, (k + 1/2) d).
        auto first = static_cast<unsigned>(std::floor(s.lo / d + 0.5));
        auto last = static_cast<unsigned>(std::floor(s.hi / d + 0.5));
        auto overlap = [&](unsigned k) {
            double a = std::max(s.lo, (k - 0.5) * d), b = std::min(s.hi, (k + 0.5) * d);
            return static_cast<float>(std::max(0.0, b - a) / d);
        };
        last = std::min(last, nyquist_bin);
        if (last > first && overlap(last) <= 0.0f)
            --last;
        // At the display's lowest edge no band below takes the rest of the
        // bin there: it is weighted so that a tone at the edge reads half
        // its power, as a tone at an inner edge does in the two bands
        // together. (By how much of the bin lies above, that tone could
        // read 0.3 dB less.)
        const float first_weight = s.lo <= spectrum_lowest_hz && last > first
                                       ? lowest_edge_weight(rd.points, s.lo / d, first)
                                       : overlap(first);
        return spectrum_piece{s.band, s.reader, first, last, first_weight,
                              last > first ? overlap(last) : 0.0f};
    }
};

} // namespace

unsigned long spectrum_reader_span(const spectrum_plan &plan, unsigned reader)
{
    const spectrum_reader_plan &r = plan.reader[reader];
    return static_cast<unsigned long>(r.points) << r.level;
}

bool spectrum_make_plan(unsigned bands, bool log_f, unsigned rate, spectrum_plan *plan,
                        unsigned extra_bands)
{
    *plan = spectrum_plan{};
    plan->rate = rate;
    plan->bands = bands = std::min(bands, spectrum_max_bands);
    plan->extra_bands = extra_bands = std::min(extra_bands, spectrum_max_extra_bands);
    double edges[spectrum_max_bands + 1];
    double extra_edges[spectrum_max_extra_bands + 1];
    if (!spectrum_band_edges(bands, log_f, rate, edges))
        return false;
    if (extra_bands && !spectrum_band_edges(extra_bands, true, rate, extra_edges))
        return false;

    auto *p = static_cast<planner *>(std::calloc(1, sizeof(planner)));
    if (!p)
        return false;
    p->plan = plan;
    // Reader 0: a block of about one tick, on the lowest rate that carries
    // the top band.
    const double tick = static_cast<double>(rate) / spectrum_nominal_updates;
    unsigned top_level = 0;
    for (unsigned level = spectrum_max_levels - 1; level > 0; --level) {
        double lr = level_rate(rate, level);
        unsigned n = smooth_size(tick / (1u << level));
        if (spectrum_top_hz(rate) + lobe_bins * lr / n <= usable * lr) {
            top_level = level;
            break;
        }
    }
    unsigned n = smooth_size(tick / (1u << top_level));
    plan->reader[0] = spectrum_reader_plan{top_level, n, level_rate(rate, top_level) / n};
    plan->readers = 1;
    p->bin_hz[0] = plan->reader[0].bin_hz;

    for (unsigned b = 0; b < bands; ++b)
        p->lay_out_band(b, edges[b], edges[b + 1]);
    const unsigned first_stretches = p->count;
    for (unsigned b = 0; b < extra_bands; ++b)
        p->lay_out_second(bands + b, extra_edges[b], extra_edges[b + 1], first_stretches);
    p->place_readers();

    // The filters: each halving passes what any reader at or below its
    // output's rate must see.
    unsigned deepest = 0;
    for (unsigned r = 0; r < plan->readers; ++r)
        deepest = std::max(deepest, plan->reader[r].level);
    plan->levels = deepest + 1;
    for (unsigned level = 1; level <= deepest; ++level) {
        double pass = 0.0;
        for (unsigned r = 0; r < plan->readers; ++r)
            if (plan->reader[r].level >= level)
                pass = std::max(pass, p->reach[r] + lobe_bins * plan->reader[r].bin_hz);
        plan->pairs[level] = spectrum_decimator_pairs(pass / level_rate(rate, level - 1));
    }
    std::free(p);
    return true;
}
