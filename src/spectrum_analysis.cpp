// SPDX-License-Identifier: MIT
#include "spectrum_analysis.h"

#include "four_floats.h"
#include "spectrum_bins.h"
#include "spectrum_decimator.h"
#include "spectrum_plan.h"
#include "spectrum_sliding.h"

#include <kissfft/kiss_fft.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

// The newest samples of one level, written twice over so that any block
// of them lies contiguous, oldest first.
struct level_ring {
    kiss_fft_cpx *samples; // 2 x size, null for a level no reader reads
    unsigned size;         // a power of two
    unsigned position;
    unsigned long count; // samples pushed since the last clear
    // The reader of this level nearest to losing samples it has not read
    // (none while no reader has analysed): the count when it last read,
    // and how many samples more the ring keeps for it. Counts wrap (32
    // bits on ARM), so only their differences are compared.
    bool guarded;
    unsigned long guard_seen;
    unsigned guard_room;

    void guard(unsigned long seen, unsigned room)
    {
        if (!guarded || seen + room - count < guard_seen + guard_room - count) {
            guarded = true;
            guard_seen = seen;
            guard_room = room;
        }
    }

    void push(const kiss_fft_cpx *x, size_t n)
    {
        count += n;
        if (!samples)
            return;
        while (n > 0) {
            size_t m = std::min<size_t>(n, size - position);
            std::memcpy(samples + position, x, m * sizeof *x);
            std::memcpy(samples + position + size, x, m * sizeof *x);
            position = (position + static_cast<unsigned>(m)) & (size - 1);
            x += m;
            n -= m;
        }
    }
    // The `n` samples that end `back` samples before the newest.
    const kiss_fft_cpx *block(unsigned n, unsigned back) const
    {
        return samples + position + size - back - n;
    }
};

struct reader_state {
    // The reader's transform, or null where its few bins are cheaper read
    // directly, from a block windowed in time (`window`, Hann), or kept up
    // to date sample by sample (`slides`; the window then on the bins),
    // where its block is many times what an update brings.
    kiss_fft_cfg transform;
    spectrum_bins direct;
    float *window;
    bool slides;
    spectrum_sliding sliding;
    // Per bin, both channels, summed over the blocks of the last transform;
    // times `scale`, 1.0 for a full-scale sine in it. Only the bins some
    // piece reads, `first` to `last`, are worked out.
    float *power;
    float scale;
    unsigned first, last;
    unsigned long seen; // the level's count when it last read
    unsigned blocks;    // read into `power` since the last analysis
    bool valid;
};

} // namespace

struct spectrum_analysis {
    spectrum_settings settings;
    unsigned rate;
    bool valid; // the rate leaves bands to read
    spectrum_plan plan;
    level_ring ring[spectrum_max_levels];
    spectrum_decimator stage[spectrum_max_levels]; // stage l makes level l
    reader_state reader[spectrum_max_readers];
    kiss_fft_cpx *bins;
    float powers[spectrum_max_bands + spectrum_max_extra_bands];
    float bars[spectrum_max_bands];
};

bool spectrum_window_known(int window)
{
    return window >= spectrum_window_rectangular && window <= spectrum_window_blackman_harris;
}

namespace {

bool allocate(spectrum_analysis *a)
{
    const spectrum_plan &p = a->plan;
    unsigned largest = 0;
    unsigned longest[spectrum_max_levels] = {};
    for (unsigned r = 0; r < p.readers; ++r) {
        const spectrum_reader_plan &rp = p.reader[r];
        largest = std::max(largest, rp.points);
        longest[rp.level] = std::max(longest[rp.level], rp.points);
        reader_state &rs = a->reader[r];
        rs.power = static_cast<float *>(std::calloc(rp.points / 2 + 1, sizeof(float)));
        if (!rs.power)
            return false;
        rs.first = rp.points / 2;
        rs.last = 0;
    }
    for (unsigned i = 0; i < p.pieces; ++i) {
        reader_state &rs = a->reader[p.piece[i].reader];
        rs.first = std::min(rs.first, p.piece[i].first);
        rs.last = std::max(rs.last, p.piece[i].last);
    }
    for (unsigned r = 0; r < p.readers; ++r) {
        const unsigned n = p.reader[r].points;
        reader_state &rs = a->reader[r];
        // Windowed in time, the bins read are all there is to work out;
        // on the transform's bins the window takes their neighbours too.
        if (spectrum_bins_init(&rs.direct, n, rs.first, rs.last) && spectrum_bins_cheaper(rs.direct)) {
            const double per_update = a->rate / static_cast<double>(spectrum_nominal_updates) /
                                      static_cast<double>(1u << p.reader[r].level);
            if (rs.first >= 2 && rs.last + 2 < n / 2 &&
                spectrum_sliding_cheaper(n, rs.direct.count, per_update)) {
                rs.slides = spectrum_sliding_init(&rs.sliding, n, rs.first - 1, rs.last + 1);
                if (!rs.slides)
                    return false;
                continue;
            }
            rs.window = static_cast<float *>(std::calloc(n, sizeof(float)));
            if (!rs.window)
                return false;
            for (unsigned i = 0; i < n; ++i)
                rs.window[i] =
                    static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
            continue;
        }
        rs.transform = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
        if (!rs.transform)
            return false;
    }
    for (unsigned level = 0; level < p.levels; ++level) {
        if (level > 0)
            spectrum_decimator_init(&a->stage[level], p.pairs[level]);
        if (!longest[level])
            continue;
        // Room for two blocks, and for a chunk of feeding beyond the
        // longest: the samples a reader has not read yet stay until it has.
        level_ring &ring = a->ring[level];
        ring.size = std::bit_ceil(
            std::max(2 * longest[level], longest[level] + spectrum_decimator_chunk + 1));
        ring.samples = static_cast<kiss_fft_cpx *>(std::calloc(2 * ring.size, sizeof(kiss_fft_cpx)));
        if (!ring.samples)
            return false;
    }
    a->bins = static_cast<kiss_fft_cpx *>(std::calloc(largest, sizeof(kiss_fft_cpx)));
    return a->bins != nullptr;
}

// Adds the powers of the bins `rs` reads in the block `x`, windowed in
// time, both channels together (left + i right: |Z(k)|^2 + |Z(n - k)|^2 is
// twice the sum of their powers at bin k).
void read_directly(spectrum_analysis *a, reader_state &rs, const kiss_fft_cpx *x)
{
    const unsigned n = rs.direct.points, half = n / 2;
    spectrum_bins_read(rs.direct, x, rs.window, a->bins);
    const kiss_fft_cpx *z = a->bins;
    auto power_of = [](const kiss_fft_cpx &c) { return c.r * c.r + c.i * c.i; };
    for (unsigned k = rs.first; k <= rs.last; ++k)
        rs.power[k] += k == 0 || k == half ? power_of(z[k]) : power_of(z[k]) + power_of(z[n - k]);
}

// Bin k's power with the periodic Hann window applied on the bins:
// |Z(k) / 2 - (Z(k - 1) + Z(k + 1)) / 4|^2.
inline float windowed_power(const kiss_fft_cpx &below, const kiss_fft_cpx &at,
                            const kiss_fft_cpx &above)
{
    const float re = 0.5f * at.r - 0.25f * (below.r + above.r);
    const float im = 0.5f * at.i - 0.25f * (below.i + above.i);
    return re * re + im * im;
}

#ifdef TARSELALSA_FOUR_FLOATS
// The same for bins k and k + 1, as their squared parts.
inline four_floats windowed_squares(const kiss_fft_cpx *z)
{
    const four_floats w = 0.5f * load_four(z) - 0.25f * (load_four(z - 1) + load_four(z + 1));
    return w * w;
}
#endif

// Adds to power[k], for k from `from` to `to` (at least 2, at most
// n / 2 - 1), the powers of bins k and n - k of the transform `z`, each
// windowed (periodic Hann, on the bins).
void add_windowed_powers(const kiss_fft_cpx *z, unsigned n, unsigned from, unsigned to,
                         float *power)
{
    unsigned k = from;
#ifdef TARSELALSA_FOUR_FLOATS
    // Two bins at a time, and their mirrors n - k - 1 and n - k, which
    // come the other way round.
    for (; k + 1 <= to; k += 2) {
        const four_floats up = windowed_squares(z + k);
        const four_floats down = windowed_squares(z + n - k - 1);
        power[k] += up[0] + up[1] + down[2] + down[3];
        power[k + 1] += up[2] + up[3] + down[0] + down[1];
    }
#endif
    for (; k <= to; ++k)
        power[k] += windowed_power(z[k - 1], z[k], z[k + 1]) +
                    windowed_power(z[n - k - 1], z[n - k], z[n - k + 1]);
}

// Moves the sliding bins of `rs` on from where it last read to the block
// that ends `back` samples before the newest (blocks come oldest first),
// or starts them there before its first analysis, and adds their powers.
void read_sliding(const level_ring &ring, reader_state &rs, unsigned n, unsigned back)
{
    spectrum_sliding &s = rs.sliding;
    if (!rs.valid) {
        spectrum_sliding_start(&s, ring.block(n, back));
    } else if (const auto count = static_cast<unsigned>(ring.count - back - rs.seen)) {
        spectrum_sliding_move(&s, ring.block(count, back), ring.block(count, back + n), count,
                              ring.block(n, back));
    }
    add_windowed_powers(s.bins, n, rs.first, rs.last, rs.power);
}

// Adds the powers of the bins `rs` reads in the transform of the block
// `x`, both channels together.
void read_transformed(spectrum_analysis *a, reader_state &rs, unsigned n, const kiss_fft_cpx *x)
{
    kiss_fft(rs.transform, x, a->bins);
    // Periodic Hann applied to the bins: w(m) = 1/2 - (e^(2 pi i m / n)
    // + e^(-2 pi i m / n)) / 4 at sample m makes bin k of the windowed block
    // Z(k) / 2 - (Z(k - 1) + Z(k + 1)) / 4, exactly, so only the bins
    // read are windowed; a constant (DC) lands in bins 0 and 1 alone,
    // which no band reads. Left + i right: |Z(k)|^2 + |Z(n - k)|^2 is
    // twice the sum of the two channels' powers at bin k.
    const kiss_fft_cpx *z = a->bins;
    const unsigned half = n / 2, first = rs.first, last = rs.last;
    float *power = rs.power;
    auto windowed = [&](unsigned k) {
        return windowed_power(z[k == 0 ? n - 1 : k - 1], z[k], z[k + 1 == n ? 0 : k + 1]);
    };
    add_windowed_powers(z, n, std::max(first, 2u), std::min(last, half - 1), power);
    // Bins 0 and n / 2 pair with themselves; the neighbours of 1 and
    // n - 1 wrap round.
    if (first == 0)
        power[0] += windowed(0);
    if (first <= 1 && last >= 1)
        power[1] += windowed(1) + windowed(n - 1);
    if (last == half)
        power[half] += windowed(half);
}

// Adds the bin powers of the reader's block that ends `back` samples
// before the newest to those of the blocks read since the last analysis,
// and notes that the reader has read up to there.
void read_block(spectrum_analysis *a, unsigned r, unsigned back)
{
    const spectrum_reader_plan &rp = a->plan.reader[r];
    reader_state &rs = a->reader[r];
    const level_ring &ring = a->ring[rp.level];
    const unsigned n = rp.points;
    if (rs.blocks++ == 0 && rs.first <= rs.last)
        std::fill(rs.power + rs.first, rs.power + rs.last + 1, 0.0f);
    if (rs.slides)
        read_sliding(ring, rs, n, back);
    else if (!rs.transform)
        read_directly(a, rs, ring.block(n, back));
    else
        read_transformed(a, rs, n, ring.block(n, back));
    rs.seen = ring.count - back;
}

// Reads blocks that cover the samples that came since the reader last
// looked, so that each of them is read: one block ending at the newest
// sample, or several spread over them; before its first analysis, the
// newest block.
void read_blocks(spectrum_analysis *a, unsigned r)
{
    const unsigned n = a->plan.reader[r].points;
    reader_state &rs = a->reader[r];
    const level_ring &ring = a->ring[a->plan.reader[r].level];
    const unsigned long fresh =
        rs.valid ? std::min<unsigned long>(ring.count - rs.seen, ring.size - n) : n;
    const auto blocks = static_cast<unsigned>(std::max<unsigned long>(1, (fresh + n - 1) / n));
    for (unsigned j = blocks; j-- > 0;) // oldest first, the newest last
        read_block(a, r, static_cast<unsigned>(fresh * j / blocks));
}

// The mean of the blocks read since the last analysis, 1.0 for a
// full-scale sine.
void finish_blocks(spectrum_analysis *a, unsigned r)
{
    reader_state &rs = a->reader[r];
    const unsigned n = a->plan.reader[r].points;
    // A sine of amplitude A in both channels puts A^2 n energy / 4 into
    // each channel's positive bins, twice that into |Z|^2, twice again
    // into the pair: A^2 n energy in all, the energy (the sum of w(i)^2)
    // of a periodic Hann window of n points being 3 n / 8.
    const float window_energy = 0.375f * static_cast<float>(n);
    // The samples are fed as they come, full scale 32768: one scale for
    // the squares here instead of one for every sample.
    constexpr float full_scale = 32768.0f * 32768.0f;
    rs.scale = 1.0f / (static_cast<float>(rs.blocks) * static_cast<float>(n) * window_energy *
                       full_scale);
    rs.blocks = 0;
    rs.valid = true;
}

// Which reader of `level` is nearest to losing samples it has not read.
void guard_level(spectrum_analysis *a, unsigned level)
{
    level_ring &ring = a->ring[level];
    ring.guarded = false;
    for (unsigned r = 0; r < a->plan.readers; ++r)
        if (a->plan.reader[r].level == level && a->reader[r].valid)
            ring.guard(a->reader[r].seen, ring.size - a->plan.reader[r].points);
}

// Before `count` more samples come to `level`: a reader whose unread
// samples would no longer all be in the ring reads them now, so that an
// analysis long after the last (a meter updating a few times a second,
// or late) still reads every sample since. Before the first analysis
// there is nothing to keep: it reads the newest.
void read_before_push(spectrum_analysis *a, unsigned level, size_t count)
{
    const level_ring &ring = a->ring[level];
    if (!ring.guarded || ring.count + count - ring.guard_seen <= ring.guard_room)
        return;
    for (unsigned r = 0; r < a->plan.readers; ++r) {
        const unsigned n = a->plan.reader[r].points;
        reader_state &rs = a->reader[r];
        if (a->plan.reader[r].level != level || !rs.valid)
            continue;
        // The oldest unread block at a time, or the newest when fewer are
        // left: the rest wait for the analysis.
        while (ring.count + count - rs.seen > ring.size - n) {
            const unsigned long unread = ring.count - rs.seen;
            read_block(a, r, static_cast<unsigned>(unread > n ? unread - n : 0));
        }
    }
    guard_level(a, level);
}

float bar_of(const spectrum_settings &s, float power)
{
    auto max = static_cast<float>(s.max);
    if (!s.log_y)
        return std::sqrt(power) * max;
    if (!(power > 0.0f))
        return 0.0f;
    float db = 10.0f * std::log10(power);
    return std::max(0.0f, (db - static_cast<float>(spectrum_floor_db)) /
                              static_cast<float>(-spectrum_floor_db) * max);
}

} // namespace

spectrum_analysis *spectrum_analysis_create(const spectrum_settings &settings, unsigned rate)
{
    auto *a = static_cast<spectrum_analysis *>(std::calloc(1, sizeof(spectrum_analysis)));
    if (!a)
        return nullptr;
    a->settings = settings;
    a->settings.bands = std::min(settings.bands, spectrum_max_bands);
    a->settings.max = std::clamp(settings.max, 0, static_cast<int>(spectrum_largest_max));
    a->settings.s_factor = std::clamp(settings.s_factor, 0, 100);
    a->settings.extra_bands = std::min(settings.extra_bands, spectrum_max_extra_bands);
    a->rate = rate;
    a->valid = spectrum_make_plan(a->settings.bands, a->settings.log_f, rate, &a->plan,
                                  a->settings.extra_bands);
    if (a->valid && !allocate(a)) {
        spectrum_analysis_destroy(a);
        return nullptr;
    }
    return a;
}

void spectrum_analysis_destroy(spectrum_analysis *a)
{
    if (!a)
        return;
    for (reader_state &rs : a->reader) {
        kiss_fft_free(rs.transform);
        std::free(rs.window);
        spectrum_sliding_free(&rs.sliding);
        std::free(rs.power);
    }
    for (level_ring &ring : a->ring)
        std::free(ring.samples);
    std::free(a->bins);
    std::free(a);
}

unsigned spectrum_analysis_bands(const spectrum_analysis *a) { return a->settings.bands; }

unsigned spectrum_analysis_rate(const spectrum_analysis *a) { return a->rate; }

unsigned spectrum_analysis_extra_bands(const spectrum_analysis *a)
{
    return a->settings.extra_bands;
}

void spectrum_analysis_clear(spectrum_analysis *a)
{
    for (unsigned level = 0; level < spectrum_max_levels; ++level) {
        level_ring &ring = a->ring[level];
        if (ring.samples)
            std::memset(ring.samples, 0, 2 * ring.size * sizeof(kiss_fft_cpx));
        ring.position = 0;
        ring.count = 0;
        ring.guarded = false;
        if (level > 0 && level < a->plan.levels)
            spectrum_decimator_clear(&a->stage[level]);
    }
    for (reader_state &rs : a->reader) {
        rs.seen = 0;
        rs.blocks = 0;
        rs.valid = false;
    }
    std::fill_n(a->powers, spectrum_max_bands + spectrum_max_extra_bands, 0.0f);
    spectrum_analysis_rest_bars(a);
}

void spectrum_analysis_rest_bars(spectrum_analysis *a)
{
    std::fill_n(a->bars, spectrum_max_bands, 0.0f);
}

void spectrum_analysis_feed(spectrum_analysis *a, const int16_t *left, const int16_t *right,
                            size_t count)
{
    if (!a->valid)
        return;
    constexpr size_t chunk = spectrum_decimator_chunk;
    kiss_fft_cpx in[chunk], out[chunk / 2 + 1];
    // A mono stream's one channel stands for both.
    if (!right)
        right = left;
    while (count > 0) {
        size_t n = std::min(count, chunk);
        for (size_t i = 0; i < n; ++i)
            in[i] = kiss_fft_cpx{static_cast<float>(left[i]), static_cast<float>(right[i])};
        read_before_push(a, 0, n);
        a->ring[0].push(in, n);
        size_t m = n;
        for (unsigned level = 1; level < a->plan.levels && m > 0; ++level) {
            kiss_fft_cpx *from = level % 2 ? in : out;
            kiss_fft_cpx *to = level % 2 ? out : in;
            m = spectrum_decimator_push(&a->stage[level], from, m, to);
            read_before_push(a, level, m);
            a->ring[level].push(to, m);
        }
        left += n;
        right += n;
        count -= n;
    }
}

void spectrum_analyse(spectrum_analysis *a, unsigned long elapsed_frames, uint16_t *values)
{
    const spectrum_settings &s = a->settings;
    if (!a->valid) {
        std::fill_n(values, s.bands, uint16_t{0});
        return;
    }
    const spectrum_plan &p = a->plan;
    for (unsigned r = 0; r < p.readers; ++r) {
        const reader_state &rs = a->reader[r];
        // A long block moved on by less than a 32nd of itself reads as it
        // did: no need to read it yet. At 50 updates a second every block
        // has moved on further, so that a step late in an update settles
        // as soon as one early in it.
        unsigned long fresh = a->ring[p.reader[r].level].count - rs.seen;
        if (!rs.valid || fresh >= std::max(1u, p.reader[r].points / 32))
            read_blocks(a, r);
        else if (rs.blocks > 0 && fresh > 0)
            read_blocks(a, r); // the rest of what came since
        if (rs.blocks > 0)
            finish_blocks(a, r);
    }
    for (unsigned level = 0; level < p.levels; ++level)
        a->ring[level].guarded = false;
    for (unsigned r = 0; r < p.readers; ++r) {
        level_ring &ring = a->ring[p.reader[r].level];
        ring.guard(a->reader[r].seen, ring.size - p.reader[r].points);
    }
    std::fill_n(a->powers, s.bands + s.extra_bands, 0.0f);
    for (unsigned i = 0; i < p.pieces; ++i) {
        const spectrum_piece &piece = p.piece[i];
        const reader_state &rs = a->reader[piece.reader];
        const float *power = rs.power;
        float sum = piece.first_weight * power[piece.first];
        if (piece.last > piece.first) {
            for (unsigned k = piece.first + 1; k < piece.last; ++k)
                sum += power[k];
            sum += piece.last_weight * power[piece.last];
        }
        a->powers[piece.band] += sum * rs.scale;
    }

    // Release from the frames played, not the number of calls, so the bars
    // fall alike whatever the meter's update frequency.
    float keep = 0.0f;
    if (s.s_factor > 0) {
        double tau_frames = s.s_factor * 0.005 * a->rate;
        keep = static_cast<float>(std::exp(-static_cast<double>(elapsed_frames) / tau_frames));
    }
    auto top = static_cast<float>(s.max);
    for (unsigned i = 0; i < s.bands; ++i) {
        float bar = bar_of(s, a->powers[i]);
        bar = std::min(std::max(bar, a->bars[i] * keep), top);
        a->bars[i] = bar;
        values[i] = static_cast<uint16_t>(std::lround(bar));
    }
}

const float *spectrum_analysis_band_powers(const spectrum_analysis *a) { return a->powers; }

void spectrum_analysis_extra_values(const spectrum_analysis *a, uint16_t *values)
{
    spectrum_settings coded{};
    coded.max = static_cast<int>(spectrum_largest_max);
    coded.log_y = true;
    const auto top = static_cast<float>(coded.max);
    const float *powers = a->powers + a->settings.bands;
    for (unsigned i = 0; i < a->settings.extra_bands; ++i)
        values[i] = static_cast<uint16_t>(std::lround(std::min(bar_of(coded, powers[i]), top)));
}
